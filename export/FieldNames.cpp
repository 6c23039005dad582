#include "export/FieldNames.h"

#include "host/Path.h"

namespace dez {

std::string TableNameOf(const std::string &path) {
  const std::string_view name = dezhost::LastComponent(path);
  return std::string(name.substr(0, name.size() - dezhost::ExtensionOf(name).size()));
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
