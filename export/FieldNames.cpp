/*
 * Derives table names from file paths and rewrites bytes and names so that Unicode-only outputs
 * and SQL can hold them.
 */
#include "export/FieldNames.h"

#include "host/Path.h"

namespace dez {

std::string TableNameOf(const std::string &path) {
  const std::string_view name = dezhost::LastComponent(path);
  return std::string(name.substr(0, name.size() - dezhost::ExtensionOf(name).size()));
}

std::string CodePointText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Two UTF-8 bytes hold any value from 0x80 to 0xFF, top two bits first: 0xE9 becomes 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

}  // namespace dez
