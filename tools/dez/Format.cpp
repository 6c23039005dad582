/*
 * Answers questions about output formats from one static table: by name, by path extension, and as
 * help text. Order carries meaning in it: the first row is the default that the help names and the
 * fallback of RowOf, and a row's first extension is the one ExtensionOf returns.
 */
#include "tools/dez/Format.h"

#include <strings.h>

#include "host/Path.h"

namespace dez {

const std::vector<FormatRow> &Formats() {
  static const std::vector<FormatRow> kFormats = {
      {Format::kCsv, "csv", {".csv"}},
      {Format::kTsv, "tsv", {".tsv"}},
      {Format::kJsonl, "jsonl", {".jsonl", ".ndjson"}},
      {Format::kJson, "json", {".json"}},
      {Format::kSqlite, "sqlite", {".db", ".sqlite", ".sqlite3"}},
      {Format::kPostgres, "postgresql", {}},
      {Format::kXlsx, "xlsx", {".xlsx"}},
  };
  return kFormats;
}

const FormatRow &RowOf(Format format) {
  for (const FormatRow &row : Formats()) {
    if (row.format == format) return row;
  }
  return Formats().front();
}

std::optional<Format> FormatNamed(std::string_view name) {
  for (const FormatRow &row : Formats()) {
    if (name == row.name) return row.format;
  }
  return std::nullopt;
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const FormatRow &row : Formats()) names.emplace_back(row.name);
  return names;
}

std::string FormatHelp() {
  const std::vector<FormatRow> &rows = Formats();
  std::string help;
  for (size_t i = 0; i < rows.size(); ++i) {
    // With seven rows, ", " goes before indexes 1 to 5 and " or " before 6: "csv, tsv, jsonl,
    // json, sqlite, postgresql or xlsx".
    if (i > 0) help += i + 1 == rows.size() ? " or " : ", ";
    help += rows[i].name;
  }
  help += " (default: from -o's extension";
  for (const FormatRow &row : rows) {
    for (const std::string &ext : row.extensions) help += " " + ext;
  }
  return help + ", postgresql from a postgresql:// or postgres:// URI, else " + rows.front().name + ")";
}

std::optional<Format> FormatOfPath(const std::string &path) {
  const std::string ext(dezhost::ExtensionOf(path));
  if (ext.empty()) return std::nullopt;
  for (const FormatRow &row : Formats()) {
    for (const std::string &e : row.extensions) {
      // Case is ignored here, so ".CSV" finds csv, while FormatNamed takes only the exact name.
      if (strcasecmp(ext.c_str(), e.c_str()) == 0) return row.format;
    }
  }
  return std::nullopt;
}

const std::string &ExtensionOf(Format format) {
  // Returned by reference for a row without extensions, such as postgresql, so it must outlive the
  // call.
  static const std::string kNone;
  const FormatRow &row = RowOf(format);
  return row.extensions.empty() ? kNone : row.extensions.front();
}

}  // namespace dez
