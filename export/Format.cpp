#include "export/Format.h"

#include <strings.h>

#include "host/Path.h"

namespace dez {

const std::vector<FormatRow> &Formats() {
  static const std::vector<FormatRow> kFormats = {
      {Format::kCsv, "csv", {".csv"}, {"--delimiter", "--null", "--no-header", "--crlf", "--bom", "--quote"}},
      {Format::kTsv, "tsv", {".tsv"}, {"--null", "--no-header"}},
      {Format::kJsonl, "jsonl", {".jsonl", ".ndjson"}, {}},
      {Format::kJson, "json", {".json"}, {}},
      {Format::kSqlite, "sqlite", {".db", ".sqlite", ".sqlite3"}, {"--replace", "--truncate", "--busy-timeout"}},
      {Format::kPostgres,
       "postgresql",
       {},
       {"--replace", "--append", "--truncate", "--schema", "--create-schema", "--keep-case", "--lock-timeout"}},
      {Format::kXlsx, "xlsx", {".xlsx"}, {}},
      {Format::kParquet, "parquet", {".parquet"}, {"--compression", "--row-group-size"}},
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
    if (name.size() == row.name.size() && strncasecmp(name.data(), row.name.data(), name.size()) == 0) {
      return row.format;
    }
  }
  return std::nullopt;
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const FormatRow &row : Formats()) names.emplace_back(row.name);
  return names;
}

namespace {

// Phrase: "a", "a and b", "a, b and c" (`last` joins the last two).
std::string Phrase(const std::vector<std::string> &names, const char *last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::string FormatsTaking(const std::string &option) {
  std::vector<std::string> names;
  for (const FormatRow &row : Formats()) {
    for (const std::string &o : row.options) {
      if (o == option) names.push_back(row.name);
    }
  }
  return Phrase(names, " and ");
}

std::string FormatList() { return Phrase(FormatNames(), " or "); }

std::string FormatHelp() {
  const std::vector<FormatRow> &rows = Formats();
  std::string help = FormatList() + ", in any case";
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
      if (strcasecmp(ext.c_str(), e.c_str()) == 0) return row.format;
    }
  }
  return std::nullopt;
}

const std::string &ExtensionOf(Format format) {
  static const std::string kNone;
  const FormatRow &row = RowOf(format);
  return row.extensions.empty() ? kNone : row.extensions.front();
}

}  // namespace dez
