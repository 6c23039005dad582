// dez: converts DataEase 4.x tables to CSV, TSV, JSON Lines, SQLite and PostgreSQL, and describes
// them. Data goes to stdout or -o; diagnostics to stderr as "dez: PATH: reason". Exit 0 when everything converted,
// 1 when a table failed, 2 for a usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/dez/Export.h"
#include "tools/dez/Format.h"
#include "tools/dez/Info.h"
#include "tools/dez/Interrupt.h"
#include "tools/dez/Report.h"
#include "tools/dez/Schema.h"

namespace {

constexpr char kUsage[] =
    "usage: dez export [options] TABLE.DBD...\n"
    "       dez schema [--format text|json|sql] TABLE.DBD\n"
    "       dez info TABLE.DBD\n"
    "       dez --version | --help | CMD --help\n";

int UsageFailure(const std::string &reason) {
  std::fprintf(stderr, "dez: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  dez::InstallSignals();
  CLI::App app{"dez: DataEase 4.x tables to CSV, TSV, JSON Lines, SQLite and PostgreSQL", "dez"};
  app.set_version_flag("--version", "dez " DEZ_VERSION);
  app.require_subcommand(1);

  dez::ExportOptions exportOptions;
  exportOptions.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string format;
  std::string output;
  std::string delimiter = ",";
  std::string nullText;
  bool noHeader = false;
  uint64_t limit = 0;
  CLI::App *exportCommand = app.add_subcommand("export", "convert tables");
  exportCommand->add_option("TABLE.DBD", exportOptions.tables, "definition files of the tables")->required();
  exportCommand
      ->add_option("-f,--format", format, dez::FormatHelp())
      ->check(CLI::IsMember(dez::FormatNames()));
  exportCommand->add_option("-o,--output", output,
                            "output file (default: stdout); a directory for several tables to text "
                            "formats; required for sqlite; postgresql://[user@][host][:port][/dbname][?param=value...] "
                            "(or postgres://) loads the tables into a PostgreSQL server");
  exportCommand->add_option("--encoding", exportOptions.encoding,
                            "text encoding of the table: cp437 (default), raw (bytes unchanged) or any "
                            "iconv name (cp850, cp1252 ...)");
  exportCommand->add_flag("--no-header", noHeader, "csv, tsv: no header line (default: a header line)");
  exportCommand->add_option("--delimiter", delimiter, "csv: the one-character delimiter (default: ,)");
  CLI::Option *nullOption = exportCommand->add_option(
      "--null", nullText, "csv, tsv: the text of a missing value (default: empty for csv, \\N for tsv)");
  exportCommand->add_flag("--replace", exportOptions.replace,
                          "sqlite, postgresql: replace a table of the same name (default: error, database "
                          "unchanged)");
  exportCommand->add_flag("--append", exportOptions.append,
                          "postgresql: add the records to an existing table with the same columns (names and "
                          "types)");
  std::string schema;
  CLI::Option *schemaOption = exportCommand->add_option(
      "--schema", schema, "postgresql: the schema the tables go to (default: the first of the search_path)");
  exportCommand->add_flag("--create-schema", exportOptions.createSchema,
                          "postgresql: create the --schema when it does not exist (default: error)");
  exportCommand->add_flag("--keep-case", exportOptions.keepCase,
                          "postgresql: table and column names as stored (default: folded to lower case)");
  exportCommand
      ->add_option("-j,--jobs", exportOptions.jobs,
                   "tables converted in parallel, a table split across the jobs left (default: number of cores)")
      ->check(CLI::PositiveNumber);
  exportCommand->add_flag("-q,--quiet", exportOptions.quiet,
                          "no progress line and no summary lines (default: both when stderr is a terminal)");
  exportCommand->add_flag("-v,--verbose", exportOptions.verbose,
                          "a summary line for each table, \"PATH: N records (K skipped) -> OUTPUT\", also "
                          "when stderr is no terminal");
  exportCommand
      ->add_option("--columns", exportOptions.selection.columns,
                   "only these fields, in this order: names as dez schema prints them, any case, separated by "
                   "commas (default: every field)")
      ->delimiter(',');
  exportCommand->add_option("--offset", exportOptions.selection.offset,
                            "skip this many records first (default: 0)");
  CLI::Option *limitOption = exportCommand->add_option("--limit", limit, "write at most this many records (default: all)");

  std::string schemaFormat = "text";
  std::string schemaTable;
  std::string schemaEncoding = "cp437";
  CLI::App *schemaCommand = app.add_subcommand("schema", "the field list of a table");
  schemaCommand->add_option("TABLE.DBD", schemaTable, "definition file of the table")->required();
  schemaCommand->add_option("-f,--format", schemaFormat, "text, json or sql (default: text)")
      ->check(CLI::IsMember({"text", "json", "sql"}));
  schemaCommand->add_option("--encoding", schemaEncoding, "text encoding of the field names (default: cp437)");

  std::string infoTable;
  CLI::App *infoCommand = app.add_subcommand(
      "info", "format name, filter id, field count, record count and data file of a table");
  infoCommand->add_option("TABLE.DBD", infoTable, "definition file of the table")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "export" && first != "schema" && first != "info") {
      return UsageFailure("unknown command: " + first);
    }
    return UsageFailure(e.what());
  }

  try {
    if (*schemaCommand) return dez::RunSchema(schemaTable, schemaFormat, schemaEncoding);
    if (*infoCommand) return dez::RunInfo(infoTable);

    if (!format.empty()) exportOptions.format = dez::FormatNamed(format);
    if (!output.empty()) exportOptions.output = output;
    if (schemaOption->count() > 0) exportOptions.schema = schema;
    if (delimiter.size() != 1 || delimiter[0] == '"' || delimiter[0] == '\r' || delimiter[0] == '\n' ||
        static_cast<unsigned char>(delimiter[0]) >= 0x80) {
      return UsageFailure("--delimiter must be exactly one character other than a quote, CR or LF");
    }
    exportOptions.delimiter = delimiter[0];
    exportOptions.header = !noHeader;
    if (nullOption->count() > 0) exportOptions.nullText = nullText;
    if (limitOption->count() > 0) exportOptions.selection.limit = limit;
    return dez::RunExport(exportOptions);
  } catch (const dez::UsageError &e) {
    return UsageFailure(e.what());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dez: %s\n", e.what());
    return 1;
  }
}
