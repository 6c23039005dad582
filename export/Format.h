// The output formats of dez export: one row per format, from which the -f option's names, its help
// text and the format an output path's extension names all come. A new format is a new row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dez {

enum class Format { kCsv, kTsv, kJsonl, kJson, kSqlite, kPostgres, kXlsx, kParquet };

struct FormatRow {
  Format format;
  std::string name;                     // as -f takes it
  std::vector<std::string> extensions;  // with the dot; the first one for the files dez names (none for a server)
  std::vector<std::string> options;     // the format-specific options of export that apply to it
};

// Formats: every row, in the order the help text lists them; the first is the default.
const std::vector<FormatRow> &Formats();

// RowOf: the row of `format`.
const FormatRow &RowOf(Format format);

// FormatNamed: the format -f calls `name` (ASCII case ignored), if any.
std::optional<Format> FormatNamed(std::string_view name);

// FormatNames: the names -f takes, in table order.
std::vector<std::string> FormatNames();

// FormatHelp: the help text of -f: the names, and the extensions the default is inferred from.
std::string FormatHelp();

// FormatOfPath: the format that an output path's extension names (ASCII case ignored), if any.
std::optional<Format> FormatOfPath(const std::string &path);

// FormatsTaking: the names of the formats to which the format-specific `option` applies, as a phrase
// ("csv", "csv and tsv", "sqlite and postgresql").
std::string FormatsTaking(const std::string &option);

// FormatList: every format name, as a phrase ("csv, tsv, ... or postgresql").
std::string FormatList();

// ExtensionOf: the extension of the files dez names for a format (several tables to a directory).
const std::string &ExtensionOf(Format format);

}  // namespace dez
