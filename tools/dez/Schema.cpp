#include "tools/dez/Schema.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/DezHost.h"
#include "host/Render.h"
#include "tools/dez/FieldNames.h"
#include "tools/dez/Report.h"
#include "host/TextCodec.h"

namespace dez {

namespace {

// The number of characters of UTF-8 text, for the alignment of the text schema.
size_t Columns(const std::string &text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// JsonString: `text` as a JSON string, escaped as JSON Lines exports escape it.
std::string JsonString(std::string_view text) {
  std::string out(dezhost::JsonRoom(text.size()), '\0');
  out.resize(static_cast<size_t>(dezhost::RenderJsonString(out.data(), text) - out.data()));
  return out;
}

}  // namespace

int RunSchema(const std::string &path, const std::string &format, const std::string &encoding) {
  std::string error;
  auto codec = TextCodec::Create(encoding, &error);
  if (!codec) throw UsageError(error);
  auto table = OpenOrReport(path);
  if (!table) return 1;
  const auto &fields = table->fields();
  const std::vector<std::string> names = UniqueNames(fields, *codec);
  const std::string name = TableNameOf(path);
  std::string out;
  if (format == "sql") {
    out = CreateTableSql(name, names, fields);
  } else if (format == "json") {
    out = "{\"table\":" + JsonString(name) + ",\"fields\":[\n";
    for (size_t i = 0; i < fields.size(); ++i) {
      out += "  {\"name\":" + JsonString(names[i]) + ",\"type\":\"" + dezhost::ValueTypeName(fields[i].type) +
             "\",\"width\":" + std::to_string(fields[i].width) + ",\"sql\":\"" +
             dezhost::SqlTypeName(fields[i].sqlType) + "\"}" + (i + 1 < fields.size() ? ",\n" : "\n");
    }
    out += "]}\n";
  } else {
    size_t nameColumns = 4;
    for (const std::string &n : names) nameColumns = std::max(nameColumns, Columns(n));
    auto row = [&](const std::string &index, const std::string &fieldName, const std::string &type,
                   const std::string &width, const std::string &sql) {
      std::string line(index.size() < 3 ? 3 - index.size() : 0, ' ');
      line += index + "  " + fieldName + std::string(nameColumns - Columns(fieldName) + 2, ' ');
      line += type + std::string(type.size() < 8 ? 8 - type.size() : 0, ' ');
      line += std::string(width.size() < 5 ? 5 - width.size() : 0, ' ') + width + "  " + sql + "\n";
      return line;
    };
    out = name + ": " + std::to_string(fields.size()) + (fields.size() == 1 ? " field\n" : " fields\n");
    out += row("#", "name", "type", "width", "sql");
    for (size_t i = 0; i < fields.size(); ++i) {
      out += row(std::to_string(i + 1), names[i], dezhost::ValueTypeName(fields[i].type),
                 std::to_string(fields[i].width), dezhost::SqlTypeName(fields[i].sqlType));
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace dez
