/*
 * Recognises connection URIs by their scheme prefix and rebuilds them without passwords. The
 * rebuild copies the URI from left to right: scheme, authority, path, then the query parameters
 * one by one. Text without :// comes back unchanged.
 */
#include "postgres/Uri.h"

#include <strings.h>

#include <cstdlib>

namespace dezpg {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size test must come first: a string_view need not end in a null, so comparing a shorter
  // text could read past its end.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// PercentDecoded: libpq decodes a parameter's name before it looks at it, and so must the redaction.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char *end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // Both characters must have been consumed; otherwise the % is kept literally, so %zz stays
      // %zz while %70 becomes p.
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

bool IsPostgresUri(std::string_view text) {
  return StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://");
}

std::string RedactUri(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const size_t start = scheme + 3;
  std::string out(uri.substr(0, start));
  // The authority ends at the path or the query; user:password@ is its first part.
  size_t authorityEnd = uri.find_first_of("/?", start);
  if (authorityEnd == std::string_view::npos) authorityEnd = uri.size();
  std::string_view authority = uri.substr(start, authorityEnd - start);
  // The last @ separates the host, so an unescaped @ inside a password is dropped with it:
  // bob:a@b@host gives bob@host.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    out += user.substr(0, user.find(':'));
    out += authority.substr(at);
  } else {
    out += authority;
  }
  const size_t query = uri.find('?', authorityEnd);
  out += uri.substr(authorityEnd, (query == std::string_view::npos ? uri.size() : query) - authorityEnd);
  if (query == std::string_view::npos) return out;
  // Parameters other than the password, in their order.
  char separator = '?';
  // With <=, a trailing & yields one empty parameter, which is dropped; after the last parameter p
  // is size + 1 and the loop ends.
  for (size_t p = query + 1; p <= uri.size();) {
    size_t end = uri.find('&', p);
    if (end == std::string_view::npos) end = uri.size();
    const std::string_view param = uri.substr(p, end - p);
    const std::string name = PercentDecoded(param.substr(0, param.find('=')));
    if (!param.empty() && strcasecmp(name.c_str(), "password") != 0) {
      out += separator;
      out += param;
      // Changes only once a parameter is kept, so ?password=x&a=1 becomes ?a=1.
      separator = '&';
    }
    p = end + 1;
  }
  return out;
}

}  // namespace dezpg
