/*
 * Holds the table of output formats and answers questions from it: which format a name or an
 * output path means, which formats take an option, and what the help text says. The lookups walk
 * the rows in table order and return the first match. The rows live in a function-local static
 * built on first use, so the references handed out stay valid while the program runs. A format
 * left out of the build has a null writer, yet its name and extensions are still recognised.
 */
#include "export/Format.h"

#include <strings.h>

#include "export/sql/SqlScript.h"
#include "export/text/TextExport.h"
#include "host/Path.h"
// The writers a build leaves out (DEZ_WITH_SQLITE=OFF, ...) keep their rows, without a writer: the
// plan then refuses them by name.
#if DEZ_WITH_SQLITE
#include "export/sqlite/SqliteExport.h"
#define DEZ_SQLITE_WRITER &kSqliteWriter
#else
#define DEZ_SQLITE_WRITER nullptr
#endif
#if DEZ_WITH_POSTGRES
#include "export/postgres/PostgresExport.h"
#define DEZ_POSTGRES_WRITER &kPostgresWriter
#else
#define DEZ_POSTGRES_WRITER nullptr
#endif
#if DEZ_WITH_PARQUET
#include "export/parquet/ParquetExport.h"
#define DEZ_PARQUET_WRITER &kParquetWriter
#else
#define DEZ_PARQUET_WRITER nullptr
#endif
#if DEZ_WITH_XLSX
#include "export/xlsx/XlsxExport.h"
#define DEZ_XLSX_WRITER &kXlsxWriter
#else
#define DEZ_XLSX_WRITER nullptr
#endif

namespace dez {

namespace {

constexpr char kJsonIsUtf8[] = "JSON text is UTF-8; give the tables' encoding (cp437, cp850, ...)";

}  // namespace

const std::vector<FormatRow> &Formats() {
  // Designated initializers must follow the order in which FormatRow declares its members, and a
  // member left out takes its default from there. The first row is also RowOf's fallback and the
  // default that FormatHelp prints, so moving csv changes both.
  static const std::vector<FormatRow> kFormats = {
      {.format = Format::kCsv,
       .name = "csv",
       .title = "CSV",
       .extensions = {".csv"},
       .options = {"--delimiter", "--null", "--no-header", "--crlf", "--bom", "--quote"},
       .writer = &kTextWriter},
      {.format = Format::kTsv,
       .name = "tsv",
       .title = "TSV",
       .extensions = {".tsv"},
       .options = {"--null", "--no-header"},
       .writer = &kTextWriter},
      {.format = Format::kJsonl,
       .name = "jsonl",
       .title = "JSON Lines",
       .extensions = {".jsonl", ".ndjson"},
       .unicodeOnly = kJsonIsUtf8,
       .writer = &kTextWriter},
      {.format = Format::kJson,
       .name = "json",
       .title = "JSON",
       .extensions = {".json"},
       .unicodeOnly = kJsonIsUtf8,
       .writer = &kTextWriter},
      {.format = Format::kSqlite,
       .name = "sqlite",
       .title = "SQLite",
       .extensions = {".db", ".sqlite", ".sqlite3"},
       .options = {"--replace", "--truncate", "--busy-timeout", "--numeric"},
       .outputs = Outputs::kOneFile,
       .sameNames = SameNames::kAnyCase,
       .oneFile = "one database file (-o NAME.db)",
       .needs = "-o DATABASE",
       .toPipe = false,
       .addsToFile = true,
       .library = "SQLite",
       .buildOption = "DEZ_WITH_SQLITE",
       .writer = DEZ_SQLITE_WRITER},
      {.format = Format::kPostgres,
       .name = "postgresql",
       .title = "PostgreSQL",
       .options = {"--replace", "--append", "--truncate", "--schema", "--create-schema", "--keep-case",
                   "--lock-timeout", "--numeric"},
       .outputs = Outputs::kServer,
       .sameNames = SameNames::kFolded,
       .library = "libpq",
       .buildOption = "DEZ_WITH_POSTGRES",
       .writer = DEZ_POSTGRES_WRITER},
      {.format = Format::kXlsx,
       .name = "xlsx",
       .title = "XLSX",
       .extensions = {".xlsx"},
       .outputs = Outputs::kOneFile,
       .sameNames = SameNames::kApart,
       .unicodeOnly = "a workbook holds only Unicode text",
       .oneFile = "one workbook (-o FILE.xlsx)",
       .needs = "-o FILE.xlsx or a redirected stdout",
       .library = "zlib",
       .buildOption = "DEZ_WITH_XLSX",
       .writer = DEZ_XLSX_WRITER},
      {.format = Format::kParquet,
       .name = "parquet",
       .title = "Parquet",
       .extensions = {".parquet"},
       .options = {"--compression", "--row-group-size"},
       .needs = "-o FILE.parquet or a redirected stdout",
       .library = "libzstd",
       .buildOption = "DEZ_WITH_PARQUET",
       .writer = DEZ_PARQUET_WRITER},
      {.format = Format::kSql,
       .name = "sql",
       .title = "SQL scripts",
       .extensions = {".sql"},
       .options = {"--dialect", "--numeric", "--keep-case"},
       .outputs = Outputs::kOneFile,
       .sameNames = SameNames::kAnyCase,
       .oneFile = "one script (-o FILE.sql)",
       .writer = &kSqlWriter},
  };
  return kFormats;
}

const FormatRow &RowOf(Format format) {
  for (const FormatRow &row : Formats()) {
    if (row.format == format) return row;
  }
  // Each enumerator of Format has a row above, so this is reached only when a new enumerator lacks
  // one or the value is none of them.
  return Formats().front();
}

std::optional<Format> FormatNamed(std::string_view name) {
  for (const FormatRow &row : Formats()) {
    // The sizes are compared first because strncasecmp looks at no more than name.size()
    // characters: without that check "js" would match "json". The length is passed along because a
    // string_view need not end in a null character.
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
    // The separator goes before each name but the first. With three names, i = 1 puts ", " and i =
    // 2 puts `last`, giving "a, b and c"; one name stands alone and an empty list gives an empty
    // string.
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
      // Options match exactly, case included and with their dashes: "--numeric" gives "sqlite,
      // postgresql and sql", in table order. An option that no row lists gives an empty phrase.
      if (o == option) names.push_back(row.name);
    }
  }
  return Phrase(names, " and ");
}

std::string FormatList() { return Phrase(FormatNames(), " or "); }

std::string FormatTitles() {
  std::vector<std::string> titles;
  for (const FormatRow &row : Formats()) titles.emplace_back(row.title);
  return Phrase(titles, " and ");
}

std::string FormatHelp() {
  const std::vector<FormatRow> &rows = Formats();
  std::string help = FormatList() + ", in any case";
  help += " (default: from -o's extension";
  for (const FormatRow &row : rows) {
    for (const std::string &ext : row.extensions) help += " " + ext;
  }
  // PostgreSQL has no extensions for the loop to print, so its rule about URIs is spelled out here
  // and has to be kept in step by hand.
  return help + ", postgresql from a postgresql:// or postgres:// URI, else " + rows.front().name + ")";
}

std::optional<Format> FormatOfPath(const std::string &path) {
  // Copied into a string because strcasecmp needs a terminating null, which a view into `path`
  // does not promise. Any of a row's extensions will do: "out.NDJSON" means JSON Lines.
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
  // The function returns a reference, so the empty result for a format without extensions
  // (postgresql) must outlive the call; a local string would dangle.
  static const std::string kNone;
  const FormatRow &row = RowOf(format);
  return row.extensions.empty() ? kNone : row.extensions.front();
}

}  // namespace dez
