#include "tools/dez/Schema.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"
#ifdef DEZ_HAVE_PARQUET
#include "export/parquet/ColumnSink.h"
#endif
#include "tools/dez/Json.h"
#include "tools/dez/Report.h"
#include "tools/dez/Tables.h"

namespace dez {

namespace {

// The number of characters of UTF-8 text, for the alignment of the text schema.
size_t Columns(const std::string &text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Shown: a name for the text schema, its control characters and backslashes escaped as the JSON schema
// escapes them, so that a line break in a field name cannot break the table of fields.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

#ifdef DEZ_HAVE_PARQUET
// ParquetJson: the column dez export -f parquet writes for a field, as the JSON schema shows it.
std::string ParquetJson(const dezparquet::ColumnSpec &columnSpec) {
  using dezparquet::Kind;
  const char *physical = "BYTE_ARRAY";
  const char *logical = nullptr;
  switch (columnSpec.kind) {
    case Kind::kInt32:
      physical = "INT32";
      break;
    case Kind::kInt64:
      physical = "INT64";
      break;
    case Kind::kFloat:
      physical = "FLOAT";
      break;
    case Kind::kDouble:
      physical = "DOUBLE";
      break;
    case Kind::kString:
      logical = "STRING";
      break;
    case Kind::kBytes:
      break;
    case Kind::kDate:
      physical = "INT32";
      logical = "DATE";
      break;
    case Kind::kTime:
      physical = "INT64";
      logical = "TIME(MICROS,false)";
      break;
  }
  return "{\"name\":" + JsonQuoted(columnSpec.name) + ",\"type\":\"" + physical +
         "\",\"logical\":" + (logical != nullptr ? "\"" + std::string(logical) + "\"" : std::string("null")) +
         ",\"repetition\":\"OPTIONAL\"}";
}
#endif

// SchemaOf: the schema of one table in `format`.
std::string SchemaOf(const std::string &path, const dezhost::Table &table, const std::string &format, TextCodec &codec,
                     const SchemaOptions &options, bool raw) {
  const auto &fields = table.fields();
  const std::vector<std::string> names = UniqueNames(fields, codec);
  const std::string name = TableNameOf(path);
  // The type SQLite is given for each field, as dez export -f sqlite declares it.
  auto sqlite = [&](size_t i) { return std::string(ColumnTypeName(Dialect::kSqlite, fields[i].type)); };
  std::string out;
#ifdef DEZ_HAVE_PARQUET
  const std::vector<dezparquet::ColumnSpec> parquet = dezparquet::ColumnsOf(fields, names, raw);
#else
  (void)raw;
#endif
  if (format == "parquet") {
#ifdef DEZ_HAVE_PARQUET
    out = dezparquet::SchemaText(name, parquet);
#endif
  } else if (format == "sql") {
    DdlOptions ddl;
    ddl.keepCase = options.keepCase;
    ddl.numeric = options.numeric;
    out = CreateTableSql(options.dialect, name, names, fields, ddl);
  } else if (format == "json") {
    out = "{\"table\":" + JsonQuoted(name) + ",\"fields\":[\n";
    for (size_t i = 0; i < fields.size(); ++i) {
      // JSON is UTF-8: raw names are the code points of their bytes, as Python's raw gives them.
      const std::string fieldName = raw ? CodePointText(names[i]) : names[i];
      out += "  {\"name\":" + JsonQuoted(fieldName) + ",\"type\":\"" + dezhost::ValueTypeName(fields[i].type) +
             "\",\"width\":" + std::to_string(fields[i].width) + ",\"sql\":\"" + sqlite(i) + "\"";
      if (!fields[i].kindNote.empty()) out += ",\"note\":" + JsonQuoted(fields[i].kindNote);
#ifdef DEZ_HAVE_PARQUET
      out += ",\"parquet\":" + ParquetJson(parquet[i]);
#endif
      out += std::string("}") + (i + 1 < fields.size() ? ",\n" : "\n");
    }
    out += "]}";
  } else {
    size_t nameColumns = 4;
    std::vector<std::string> shown;
    for (const std::string &n : names) shown.push_back(Shown(n));
    for (const std::string &n : shown) nameColumns = std::max(nameColumns, Columns(n));
    const bool notes = std::any_of(fields.begin(), fields.end(), [](const auto &f) { return !f.kindNote.empty(); });
    auto row = [&](const std::string &index, const std::string &fieldName, const std::string &type,
                   const std::string &width, const std::string &sql, const std::string &note) {
      std::string line(index.size() < 3 ? 3 - index.size() : 0, ' ');
      line += index + "  " + fieldName + std::string(nameColumns - Columns(fieldName) + 2, ' ');
      line += type + std::string(type.size() < 8 ? 8 - type.size() : 0, ' ');
      line += std::string(width.size() < 5 ? 5 - width.size() : 0, ' ') + width + "  " + sql;
      // Why a column that looked like dates or times stayed text.
      if (!note.empty()) line += std::string(sql.size() < 7 ? 7 - sql.size() : 0, ' ') + "  " + note;
      return line + "\n";
    };
    out = Shown(name) + ": " + std::to_string(fields.size()) + (fields.size() == 1 ? " field\n" : " fields\n");
    out += row("#", "name", "type", "width", "sql", notes ? "note" : "");
    for (size_t i = 0; i < fields.size(); ++i) {
      out += row(std::to_string(i + 1), shown[i], dezhost::ValueTypeName(fields[i].type),
                 std::to_string(fields[i].width), sqlite(i), fields[i].kindNote);
    }
  }
  return out;
}

}  // namespace

int RunSchema(const std::vector<std::string> &arguments, const std::string &format, const std::string &encoding,
              const SchemaOptions &options) {
  std::string error;
  auto codec = TextCodec::Create(encoding, &error);
  if (!codec) throw UsageError(error);
#ifndef DEZ_HAVE_PARQUET
  if (format == "parquet") throw UsageError("--format parquet: this dez was built without the Parquet writer");
#endif
  const bool raw = strcasecmp(encoding.c_str(), "raw") == 0;
  bool anyDirectory = false;
  const std::vector<std::string> paths = TableArguments(arguments, &anyDirectory);
  const bool array = format == "json" && (arguments.size() > 1 || anyDirectory);
  int status = 0;
  bool warned = false;
  size_t shown = 0;
  if (array) std::fputs("[", stdout);
  for (const std::string &path : paths) {
    auto table = OpenOrReport(path, options.tableOptions);
    if (!table) {
      status = 1;
      continue;
    }
    if (!table->DetectKinds(options.threads)) {
      std::fprintf(stderr, "dez: %s: the records cannot be read\n", path.c_str());
      status = 1;
      continue;
    }
    std::string out = SchemaOf(path, *table, format, *codec, options, raw);
    // Names that are not valid in the encoding are shown with U+FFFD, and said so, as export does.
    if (const uint64_t replaced = codec->TakeReplaced(); replaced > 0) {
      std::fprintf(stderr, "dez: %s: %llu %s not valid in %s replaced by U+FFFD\n", path.c_str(),
                   static_cast<unsigned long long>(replaced), replaced == 1 ? "character" : "characters",
                   encoding.c_str());
      warned = true;
    }
    if (array) {
      out = (shown == 0 ? "\n" : ",\n") + out;
    } else {
      // Blocks of text and statements of SQL one blank line apart.
      if (shown > 0 && format != "json") out = "\n" + out;
      if (format == "json") out += "\n";
    }
    ++shown;
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (array) std::fputs(shown == 0 ? "]\n" : "\n]\n", stdout);
  return status == 0 && warned ? 3 : status;
}

}  // namespace dez
