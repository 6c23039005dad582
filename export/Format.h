// The output formats of an export: one row per format, from which the -f option's names, its help
// text, the format an output path's extension names, the rules the plan checks and the writer that
// converts the tables all come. A new format is a new row and a writer in a folder of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dez {

enum class Format { kCsv, kTsv, kJsonl, kJson, kSqlite, kPostgres, kXlsx, kParquet, kSql };

// Outputs: what a format writes its tables to.
enum class Outputs {
  kFilePerTable,  // a file each (standard output for one table, a directory for several)
  kOneFile,       // one file for every table (a database, a workbook)
  kServer,        // a database server, given by a connection string
};

// SameNames: when two tables' names are the same one in the output.
enum class SameNames {
  kExact,    // file names
  kAnyCase,  // SQLite's table names
  kFolded,   // PostgreSQL's: folded to lower case unless --keep-case
  kApart,    // never: every table gets a place of its own (workbook sheets)
};

struct Writer;  // export/Writer.h

struct FormatRow {
  Format format = Format::kCsv;
  std::string name = {};                     // as -f takes it
  std::string title = {};                    // as descriptions name it ("JSON Lines")
  std::vector<std::string> extensions = {};  // with the dot; the first one for the files dez names (none for a server)
  std::vector<std::string> options = {};     // the format-specific options of export that apply to it
  Outputs outputs = Outputs::kFilePerTable;
  SameNames sameNames = SameNames::kExact;
  std::string unicodeOnly = {};    // why --encoding raw is refused; empty: it is taken
  std::string oneFile = {};        // kOneFile: what it writes, as the refusal of a directory says it
  std::string needs = {};          // the -o it needs when there is none; empty: standard output will do
  bool toPipe = true;              // with `needs`: written to a standard output that is no terminal too
  bool addsToFile = false;         // adds its tables to an existing file (a database) rather than replacing it
  std::string library = {};        // what the writer is built with (dez --version lists its version)
  std::string buildOption = {};    // the build option that leaves the writer out (DEZ_WITH_SQLITE)
  const Writer *writer = nullptr;  // null: left out of this build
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

// FormatTitles: every format's title, as descriptions list them ("CSV, TSV, ... and SQL scripts").
std::string FormatTitles();

// ExtensionOf: the extension of the files dez names for a format (several tables to a directory).
const std::string &ExtensionOf(Format format);

}  // namespace dez
