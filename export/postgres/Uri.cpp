/*
 * Recognizes libpq's two connection string forms, URI and key=value, and finds or leaves out the
 * passwords in them. Pairs splits the key=value form into offsets into the caller's text, while
 * the URI form is cut up by searching for its delimiters. PasswordSpans and RedactUri walk a URI
 * the same way, authority first and then the query's parameters, so a change to what counts as a
 * password in one belongs in the other too. Nothing here connects or keeps state.
 */
#include "export/postgres/Uri.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace dezpg {

namespace {

// The size test comes first because a string_view need not end in a null byte, and strncasecmp
// would otherwise read past a short text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// PercentDecoded: libpq decodes a parameter's name before it looks at it, and so must the redaction.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign; anything else is copied as written.
    // So "p%61ssword" gives "password", while "%zz" and a trailing "%4" stay as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char *end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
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

// Pair: one keyword = value of libpq's key=value form; the value as written (inside its quotes).
struct Pair {
  std::string keyword;
  size_t start = 0, end = 0;            // the whole pair, from the keyword to the end of the value
  size_t valueStart = 0, valueEnd = 0;  // the value's characters
};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Pairs: the pairs of `text` as libpq reads them; empty when it is not of that form.
std::vector<Pair> Pairs(std::string_view text) {
  std::vector<Pair> pairs;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) return pairs;
    Pair pair;
    pair.start = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
    pair.keyword = std::string(text.substr(pair.start, i - pair.start));
    while (i < text.size() && IsSpace(text[i])) ++i;
    // One word without an equals sign empties the whole result, not just that pair: "host=a foo"
    // has no pairs at all.
    if (pair.keyword.empty() || i == text.size() || text[i] != '=') return {};
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // A backslash is stepped over together with the character after it, so an escaped quote does
    // not end the value. The value's offsets exclude the quotes, while the pair's end lies after
    // the closing one.
    if (i < text.size() && text[i] == '\'') {
      pair.valueStart = ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
      if (i == text.size()) return {};  // no closing quote
      pair.valueEnd = i++;
    } else {
      pair.valueStart = i;
      while (i < text.size() && !IsSpace(text[i])) i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
      pair.valueEnd = i;
    }
    pair.end = i;
    pairs.push_back(std::move(pair));
  }
}

}  // namespace

bool IsKeywordConnection(std::string_view text) {
  if (IsPostgresUri(text)) return false;
  // A plain file name such as "out.db" yields no pairs, and "user=me" alone names neither server
  // nor database, so both give false.
  for (const Pair &pair : Pairs(text)) {
    if (pair.keyword == "dbname" || pair.keyword == "host" || pair.keyword == "hostaddr" || pair.keyword == "service")
      return true;
  }
  return false;
}

std::vector<std::pair<size_t, size_t>> PasswordSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  if (!IsPostgresUri(text)) {
    for (const Pair &pair : Pairs(text)) {
      if (pair.keyword == "password" && pair.valueEnd > pair.valueStart)
        spans.emplace_back(pair.valueStart, pair.valueEnd - pair.valueStart);
    }
    return spans;
  }
  const size_t start = text.find("://") + 3;
  size_t authorityEnd = text.find_first_of("/?", start);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  const std::string_view authority = text.substr(start, authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos && at > colon + 1) spans.emplace_back(start + colon + 1, at - colon - 1);
  }
  const size_t query = text.find('?', authorityEnd);
  if (query == std::string_view::npos) return spans;
  // Offsets refer to the undecoded text; only the parameter's name is decoded, for the comparison.
  // When no ampersand follows, p becomes size + 1, which ends the loop.
  for (size_t p = query + 1; p <= text.size();) {
    size_t end = text.find('&', p);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view param = text.substr(p, end - p);
    const size_t equals = param.find('=');
    if (equals != std::string_view::npos && end > p + equals + 1 &&
        strcasecmp(PercentDecoded(param.substr(0, equals)).c_str(), "password") == 0) {
      spans.emplace_back(p + equals + 1, end - p - equals - 1);
    }
    p = end + 1;
  }
  return spans;
}

bool IsPostgresUri(std::string_view text) {
  return StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://");
}

std::string RedactUri(std::string_view uri) {
  if (!IsPostgresUri(uri)) {
    // The key=value form without its password pairs.
    const std::vector<Pair> pairs = Pairs(uri);
    if (pairs.empty()) return std::string(uri);
    std::string out;
    // Pairs are copied as written, quotes included, and joined by one space whatever stood between
    // them.
    for (const Pair &pair : pairs) {
      if (pair.keyword == "password") continue;
      if (!out.empty()) out += ' ';
      out += uri.substr(pair.start, pair.end - pair.start);
    }
    return out;
  }
  const size_t scheme = uri.find("://");
  const size_t start = scheme + 3;
  std::string out(uri.substr(0, start));
  // The authority ends at the path or the query; user:password@ is its first part.
  size_t authorityEnd = uri.find_first_of("/?", start);
  if (authorityEnd == std::string_view::npos) authorityEnd = uri.size();
  std::string_view authority = uri.substr(start, authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // Without a colon, find gives npos and substr keeps the whole user name. "me:pw@host:5432"
    // becomes "me@host:5432".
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
  for (size_t p = query + 1; p <= uri.size();) {
    size_t end = uri.find('&', p);
    if (end == std::string_view::npos) end = uri.size();
    const std::string_view param = uri.substr(p, end - p);
    const std::string name = PercentDecoded(param.substr(0, param.find('=')));
    // The question mark is used up only by the first parameter kept, so
    // "?password=x&sslmode=require" becomes "?sslmode=require". A bare "password" without a value
    // is dropped as well.
    if (!param.empty() && strcasecmp(name.c_str(), "password") != 0) {
      out += separator;
      out += param;
      separator = '&';
    }
    p = end + 1;
  }
  return out;
}

}  // namespace dezpg
