// dez: converts DataEase 4.x tables to the formats of export/Format.h's table, and describes them. Data goes to stdout
// or -o; diagnostics to stderr as "dez: PATH: reason". Exit 0 when everything converted exactly, 1 when a table failed,
// 2 for a usage error, 3 when everything converted but with a warning.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "export/Export.h"
#include "export/Format.h"
#include "export/Interrupt.h"
#include "export/Refusals.h"
#include "export/postgres/Uri.h"
#include "export/text/TextOptions.h"
#include "tools/dez/DateOptions.h"
#include "tools/dez/ExportCommand.h"
#include "tools/dez/Info.h"
#include "tools/dez/Report.h"
#include "tools/dez/Schema.h"
#include "tools/dez/Tables.h"
#include "tools/dez/Versions.h"

namespace {

// Only the suggestions for a mistyped command use this list, so a new subcommand has to be added
// here as well. help is no CLI11 subcommand: main rewrites it before parsing.
constexpr const char *kCommands[] = {"export", "schema", "info", "tables", "help"};

// The footer of the main help and of every command's help, so the text has to hold for all of
// them.
constexpr char kExitStatus[] =
    "Exit status: 0 every table converted exactly; 1 a table failed (the others are still converted); 2 "
    "usage error; 3 every table converted, but with a warning (data ending inside a record, records after "
    "an end mark or past 4 GiB, characters that had to be replaced); 130 interrupted.";

// HidePassword: the password of a connection string given as -o overwritten in dez's own arguments,
// which every local user can read (ps, /proc/PID/cmdline), now that the options hold their copy.
void HidePassword(int argc, char **argv, const std::string &output) {
  // An output that is a file or directory name, or was not given, has nothing to hide.
  if (output.empty() || !dezpg::IsConnectionString(output)) return;
  // Each span is an offset into the connection string and a length. The offsets hold in an
  // argument as well, once the place where the value begins there is known.
  const std::vector<std::pair<size_t, size_t>> spans = dezpg::PasswordSpans(output);
  if (spans.empty()) return;
  for (int i = 1; i < argc; ++i) {
    // -o URI, -oURI, --output URI, --output=URI: the value is the argument's end.
    const std::string_view arg(argv[i]);
    // Matching the end covers all four spellings with one test. The size test comes first because
    // the subtraction would wrap for an argument shorter than the value.
    if (arg.size() < output.size() || arg.substr(arg.size() - output.size()) != output) continue;
    char *value = argv[i] + (arg.size() - output.size());
    // Overwrites in place with the same number of bytes, so the argument keeps its length and its
    // terminating zero, and the rest of the string stays readable.
    for (const auto &[offset, length] : spans) std::memset(value + offset, 'x', length);
  }
}

// UsageFailure: "dez CMD: reason; see dez CMD --help", one line, and exit status 2.
int UsageFailure(const std::string &command, const std::string &reason) {
  // With the command export this gives "dez export: REASON; see dez export --help"; without a
  // command both places say just dez.
  const std::string who = command.empty() ? "dez" : "dez " + command;
  std::fprintf(stderr, "%s: %s; see %s --help\n", who.c_str(), reason.c_str(), who.c_str());
  return 2;
}

// PlainPlaceholders: each option's value shown in the help as one word (N, NAME) or its choices
// ({csv,tsv}), without CLI11's type and check tags (UINT:COUNT, TEXT:{...}).
void PlainPlaceholders(CLI::App &app) {
  // The filter is needed: without one, CLI11 returns only the subcommands that were parsed, and
  // nothing has been parsed yet.
  std::vector<CLI::App *> commands = app.get_subcommands([](CLI::App *) { return true; });
  commands.push_back(&app);
  for (CLI::App *command : commands) {
    for (CLI::Option *option : command->get_options([](CLI::Option *) { return true; })) {
      // A type size of 0 means a flag, which takes no value and needs no placeholder. An option
      // that already has a text of its own keeps it.
      if (option->get_type_size() == 0 || !option->get_option_text().empty()) continue;
      if (option->get_positional()) {
        option->option_text("... REQUIRED");
        continue;
      }
      const std::string tags = option->get_type_name();
      // The part before the first colon is the type: UINT:COUNT gives UINT. A name set by
      // type_name, such as SECONDS, has no rule below and is shown as it is.
      std::string word = tags.substr(0, tags.find(':'));
      static const std::pair<const char *, const char *> kWords[] = {
          {"--output", "FILE|DIR|URI"}, {"--encoding", "NAME"},    {"--delimiter", "CHAR"},  {"--schema", "NAME"},
          {"--table", "NAME"},          {"--columns", "NAME,..."}, {"--busy-timeout", "MS"},
      };
      const auto named = std::find_if(std::begin(kWords), std::end(kWords),
                                      [&](const auto &entry) { return option->check_lname(entry.first + 2); });
      if (named != std::end(kWords)) {
        word = named->second;
      } else if (const size_t open = tags.find('{'); open != std::string::npos) {
        // Cuts out the braces and what is between them: in TEXT:{csv,tsv} the braces are at 5 and
        // 13, so 9 characters are taken, {csv,tsv}.
        word = tags.substr(open, tags.find('}', open) + 1 - open);
      } else if (word == "UINT" || word == "INT") {
        word = "N";
      }
      option->option_text(word);
    }
  }
}

// Distance: the edits (insert, delete, change, swap of neighbours) that turn `a` into `b`.
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. Row 0 and
  // column 0 are pure insertions and deletions, and the last cell is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two swapped neighbours cost one edit instead of two: for tabels and tables, the cell at 5,
      // 5 takes d[3][3] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Nearest: the one of `known` a slip of the keyboard away from `typed` (a third of its letters at most), or "".
std::string Nearest(const std::string &typed, const std::vector<std::string> &known) {
  std::string best;
  // One more than the greatest distance allowed, because the test below is strict. exprot has 6
  // letters, so 2 edits are allowed and the search starts at 3; names of up to 5 letters are
  // allowed one edit.
  size_t bestDistance = std::max<size_t>(1, typed.size() / 3) + 1;
  for (const std::string &name : known) {
    const size_t distance = Distance(typed, name);
    // Strictly smaller, so the first of several equally near names wins and the order of known
    // decides ties.
    if (distance < bestDistance) bestDistance = distance, best = name;
  }
  return best;
}

// UnknownCommand: the usage failure for a command dez does not have.
int UnknownCommand(const std::string &typed) {
  // Nearest gives an empty string when no command is close enough, and then the message points to
  // the general help instead of guessing.
  const std::string near = Nearest(typed, {std::begin(kCommands), std::end(kCommands)});
  if (near.empty()) return UsageFailure("", "unknown command " + typed);
  std::fprintf(stderr, "dez: unknown command %s; did you mean %s?\n", typed.c_str(), near.c_str());
  return 2;
}

// OptionNames: the names `command` takes, "--format" and "-f" alike.
std::vector<std::string> OptionNames(const CLI::App &command) {
  // The help names are put in by hand, so they count as known whatever get_options returns. A name
  // listed twice changes neither a search nor the nearest match.
  std::vector<std::string> names = {"--help", "-h"};
  for (const CLI::Option *option : command.get_options()) {
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string &name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// UnknownOption: the first argument after the command's name that looks like an option and is none of
// `command`'s, as it was typed (without "=value"), or "".
std::string UnknownOption(const CLI::App &command, const std::vector<char *> &args) {
  const std::vector<std::string> names = OptionNames(command);
  // Starts at 2 because 0 is the program and 1 the command: the caller passes the rewritten
  // arguments and only asks when the command was the first of them.
  for (size_t i = 2; i < args.size(); ++i) {
    std::string arg = args[i];
    // What follows a bare -- is positional, even when it begins with a dash.
    if (arg == "--") break;
    // A lone - is a value, standard output for -o, and not an option.
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (arg[1] == '-') {
      // Drops the value, so that --formt=csv is reported as --formt; without an equals sign the
      // whole argument stays.
      arg = arg.substr(0, arg.find('='));
    } else {
      arg = arg.substr(0, 2);  // -fcsv, -qv
    }
    if (std::find(names.begin(), names.end(), arg) == names.end()) return arg;
  }
  return "";
}

}  // namespace

// A count of records: decimal digits that fit 64 bits, never a sign (which strtoull would wrap).
const CLI::Validator kRecordCount(
    [](std::string &text) -> std::string {
      // An empty result from a validator means accepted; any other text is CLI11's reason for
      // refusing the value.
      const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return "a count of records: 0 or more, digits only";
      // Two strings of 20 digits compare as text in the same order as the numbers they spell, so
      // the largest 64-bit value can be tested without converting and overflowing.
      if (text.size() > 20 || (text.size() == 20 && text > "18446744073709551615")) return "more than any table holds";
      return "";
    },
    "COUNT");

int main(int argc, char **argv) {
  dez::InstallSignals();
  CLI::App app{"dez: DataEase 4.x tables to " + dez::FormatTitles(), "dez"};
  // VersionText is handed over as a function, so it runs, and asks for the filter, only when the
  // flag is given.
  app.set_version_flag("-V,--version", dez::VersionText,
                       "dez's version, the filter's id and path, and the versions of the libraries it runs with");
  // Exactly one command has to be given; without one, parse throws and the handler below words the
  // message.
  app.require_subcommand(1);
  app.footer(kExitStatus);

  // CLI11 keeps references to these variables and fills them during parse, so they have to live as
  // long as app. Some options write straight into the request; others go through a local that is
  // copied after parsing.
  dez::ExportRequest exportOptions;
  bool quiet = false;
  bool verbose = false;
  exportOptions.jobs = dezhost::UsableCpus();
  exportOptions.stop = &dez::gInterrupted;  // Ctrl-C and SIGTERM stop the one export of the run
  std::string format;
  std::string output;
  std::string delimiter = ",";
  std::string nullText;
  std::string compression;
  bool crlf = false;
  bool bom = false;
  uint64_t rowGroupRecords = 0;
  bool noHeader = false;
  uint64_t limit = 0;
  CLI::App *exportCommand = app.add_subcommand("export", "convert tables");
  exportCommand->footer(kExitStatus);
  exportCommand
      ->add_option("TABLE.DBD", exportOptions.tables,
                   "definition files of the tables; a directory stands for the tables in it (NAME.DBD, any "
                   "letter case), sorted by name")
      ->required();
  // check only tests the value: with ignore_case CSV is accepted, and format keeps the spelling
  // that was typed and is passed on that way.
  exportCommand->add_option("-f,--format", format, dez::FormatHelp())
      ->check(CLI::IsMember(dez::FormatNames(), CLI::ignore_case));
  exportCommand->add_option(
      "-o,--output", output,
      "output file (default: stdout; - is stdout too); a directory (for several tables, "
      "or a name ending in /, or one that exists) for text formats; required for sqlite; xlsx: "
      "one workbook for every table; postgresql://[user@][host][:port][/dbname][?param=value...] "
      "(or postgres://, or libpq's key=value form 'host=/run/pg dbname=sales') loads the tables into a "
      "PostgreSQL server; a password is best given by PGPASSWORD, ~/.pgpass or a service file "
      "(PGSERVICE, ?service=NAME): one in the URI is visible to other users until dez has "
      "started");
  exportCommand->add_option("--encoding", exportOptions.encoding,
                            "text encoding of the table: cp437 (default), utf-8, raw (bytes unchanged; not "
                            "for json, jsonl) or any iconv name (cp850, cp1252 ...); what is not valid in it "
                            "becomes U+FFFD, counted in a warning (exit 3)");
  exportCommand->add_flag("--no-header", noHeader, "csv, tsv: no header line (default: a header line)");
  // The pointer is kept so that count() can later tell a delimiter that was typed from the
  // default, even when both are a comma. The other kept options work the same way.
  CLI::Option *delimiterOption = exportCommand->add_option(
      "--delimiter", delimiter,
      "csv: the one-character delimiter, \\t for a tab, \\\\ for a backslash; not a quote, CR, LF or a "
      "non-ASCII byte (default: ,)");
  CLI::Option *nullOption = exportCommand->add_option(
      "--null", nullText, "csv, tsv: the text of a missing value (default: empty for csv, \\N for tsv)");
  CLI::Option *compressionOption =
      exportCommand
          ->add_option("--compression", compression,
                       "parquet: the codec of the pages: zstd, snappy, gzip or none (default: zstd)")
          ->check(CLI::IsMember({"zstd", "snappy", "gzip", "none"}, CLI::ignore_case));
  CLI::Option *rowGroupOption =
      exportCommand
          ->add_option("--row-group-size", rowGroupRecords,
                       "parquet: records per row group, at least 1 (default: 131072, fewer for wide records, "
                       "so that a row group holds about 64 MB)")
          ->check(CLI::Validator(
              [](std::string &value) {
                const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
                // Digits with at least one that is not 0: 007 passes, while 0, 000 and an empty
                // value are refused.
                return digits && value.find_first_not_of('0') != std::string::npos ? std::string()
                                                                                   : std::string("at least 1");
              },
              "COUNT"));
  exportCommand->add_flag("--crlf", crlf, "csv: lines end with CR LF, as RFC 4180 and Excel have them (default: LF)");
  exportCommand->add_flag("--bom", bom,
                          "csv: a UTF-8 byte order mark first, so that Excel reads the file as UTF-8 (default: none)");
  std::string quote = "minimal";
  CLI::Option *quoteOption =
      exportCommand
          ->add_option("--quote", quote,
                       "csv: all puts every value and name in quotes, a missing value excepted; minimal only "
                       "those that hold the delimiter, a quote, CR or LF (default: minimal)")
          ->check(CLI::IsMember({"all", "minimal"}));
  exportCommand->add_flag("--replace", exportOptions.replace,
                          "sqlite, postgresql: replace a table of the same name (default: error, database "
                          "unchanged)");
  int busyTimeoutMs = 5000;
  CLI::Option *busyTimeoutOption =
      exportCommand
          ->add_option("--busy-timeout", busyTimeoutMs,
                       "sqlite: milliseconds to wait while another program writes to the database (default: "
                       "5000)")
          ->check(CLI::NonNegativeNumber);
  exportCommand->add_flag(
      "--truncate", exportOptions.truncate,
      "sqlite, postgresql: keep an existing table of the same name (its indexes, grants, triggers, views) and "
      "replace its rows by the new ones, in one transaction; it must have the export's columns, as for --append");
  exportCommand->add_flag(
      "--numeric", exportOptions.numeric,
      "sqlite, postgresql: real fields with decimal places as NUMERIC(width,places) columns, each value the "
      "decimal dez prints, rounded to the places (sums add up in decimal; default: exact double precision)");
  std::string exportDialect;
  CLI::Option *exportDialectOption =
      exportCommand
          ->add_option("--dialect", exportDialect,
                       "sql: the script's dialect, sqlite, postgres or mysql (default: sqlite): CREATE TABLE, then "
                       "the records (COPY ... FROM stdin for postgres, INSERTs otherwise) in one transaction, for "
                       "psql -f, sqlite3 or mysql")
          ->transform(CLI::IsMember({"sqlite", "postgres", "postgresql", "mysql"}, CLI::ignore_case));
  exportCommand->add_flag("--append", exportOptions.append,
                          "postgresql: add the records to an existing table that has the export's columns (by "
                          "name; the server converts values to other types, by text COPY)");
  std::string schema;
  CLI::Option *schemaOption = exportCommand->add_option(
      "--schema", schema, "postgresql: the schema the tables go to (default: the first of the search_path)");
  exportCommand->add_flag("--create-schema", exportOptions.createSchema,
                          "postgresql: create the --schema when it does not exist (default: error)");
  double lockTimeout = 0;
  CLI::Option *lockTimeoutOption =
      exportCommand
          ->add_option("--lock-timeout", lockTimeout,
                       "postgresql: give up on a table when a lock it needs (a table another session uses) is not "
                       "granted within SECONDS (default: wait; after a second dez says who holds it)")
          ->type_name("SECONDS")
          ->check(CLI::Validator(
              [](std::string &text) -> std::string {
                char *end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                // The server counts the timeout in milliseconds of a 32-bit integer.
                const bool number = !text.empty() && end == text.c_str() + text.size();
                // The whole text must be a number, so 1.5x fails, and NaN and infinity fail the
                // range. 2147483 seconds are 2147483000 ms, which fits below 2147483647; one
                // second more would not.
                return number && seconds > 0 && seconds <= 2147483 ? "" : "seconds, more than 0 and at most 2147483";
              },
              "", ""));
  exportCommand->add_flag("--keep-case", exportOptions.keepCase,
                          "postgresql: table and column names as stored (default: folded to lower case)");
  exportCommand
      ->add_option("-j,--jobs", exportOptions.jobs,
                   "tables converted in parallel, a table split across the jobs left, at least 1 (default: "
                   "the CPUs dez may run on)")
      ->check(CLI::Validator(
          [](std::string &value) { return value == "0" ? std::string("at least 1") : std::string(); }, "", ""));
  exportCommand->add_flag("-q,--quiet", quiet,
                          "no progress line and no summary lines (default: both when stderr is a terminal)");
  exportCommand->add_flag("--name-by-folder", exportOptions.nameByFolder,
                          "name each table FOLDER_NAME after the folder that holds it, so that tables of the "
                          "same name from different folders can share one output");
  std::string tableName;
  CLI::Option *tableNameOption = exportCommand->add_option(
      "--table", tableName,
      "the name of the only table in the output, a plain name without / (default: its file's name)");
  exportCommand->add_flag("-v,--verbose", verbose,
                          "a summary line for each table, \"PATH: N records (K skipped) -> OUTPUT\", also "
                          "when stderr is no terminal");
  // TakeAll together with the comma delimiter lets the option be repeated: --columns A,B --columns
  // C selects A, B and C in that order.
  exportCommand
      ->add_option("--columns", exportOptions.selection.columns,
                   "only these fields, in this order: names as dez schema prints them, any case, separated by "
                   "commas (default: every field)")
      ->delimiter(',')
      ->expected(1)  // one word per --columns, so that the tables after it stay tables
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  exportCommand->add_option("--offset", exportOptions.selection.offset, "skip this many records first (default: 0)")
      ->check(kRecordCount)
      ->type_name("N");
  // Goes through a local because 0 is a real limit that differs from none given; --offset can
  // write directly, since its 0 means the same as leaving it out.
  CLI::Option *limitOption =
      exportCommand->add_option("--limit", limit, "write at most this many records (default: all)")
          ->check(kRecordCount)
          ->type_name("N");
  dez::DateOptions exportDates;
  dez::AddDateOptions(*exportCommand, exportDates);

  std::string schemaFormat = "text";
  std::vector<std::string> schemaTables;
  std::string schemaEncoding = "cp437";
  CLI::App *schemaCommand = app.add_subcommand("schema", "the field lists of tables");
  schemaCommand->footer(kExitStatus);
  schemaCommand->add_option("TABLE.DBD", schemaTables, "definition files of the tables, or directories of them")
      ->required();
  schemaCommand
      ->add_option("-f,--format", schemaFormat,
                   "text, json, sql or parquet (the message type of the file dez export -f parquet writes), in any "
                   "case (default: text)")
      ->check(CLI::IsMember({"text", "json", "sql", "parquet"}, CLI::ignore_case));
  schemaCommand->add_option("--encoding", schemaEncoding, "text encoding of the field names (default: cp437)");
  dez::SchemaOptions schemaOptions;
  std::string dialect = "sqlite";
  CLI::Option *schemaDialectOption =
      schemaCommand
          ->add_option("--dialect", dialect, "sql: sqlite, postgres or mysql (default: sqlite); only with --format sql")
          ->transform(CLI::IsMember({"sqlite", "postgres", "postgresql", "mysql"}, CLI::ignore_case));
  schemaCommand->add_flag("--numeric", schemaOptions.numeric,
                          "sql: real fields with decimal places as NUMERIC(width,places), as export --numeric "
                          "declares them");
  schemaCommand->add_flag("--keep-case", schemaOptions.keepCase,
                          "sql --dialect postgres: names as stored, quoted (default: folded to lower case)");
  dez::DateOptions schemaDates;
  dez::AddDateOptions(*schemaCommand, schemaDates);

  std::vector<std::string> infoTables;
  std::string infoFormat = "text";
  CLI::App *infoCommand =
      app.add_subcommand("info",
                         "format name, filter id, fields, the records delivered and skipped, where the data ends, the "
                         "data file and its size, of each table");
  infoCommand->footer(kExitStatus);
  infoCommand->add_option("TABLE.DBD", infoTables, "definition files of the tables, or directories of them")
      ->required();
  // The descriptions of tables come as text for people or JSON for scripts.
  auto addTextOrJson = [](CLI::App *command, std::string &chosen) {
    command->add_option("-f,--format", chosen, "text or json, in any case (default: text)")
        ->check(CLI::IsMember({"text", "json"}, CLI::ignore_case));
  };
  addTextOrJson(infoCommand, infoFormat);

  std::vector<std::string> listed;
  std::string tablesFormat = "text";
  CLI::App *tablesCommand =
      app.add_subcommand("tables",
                         "list the tables of directories, one line each: name, fields, records, data file (or why the "
                         "table cannot be opened)");
  tablesCommand->footer(kExitStatus);
  tablesCommand->add_option("DIR", listed, "directories of tables, or definition files")->required();
  addTextOrJson(tablesCommand, tablesFormat);

  // Has to come after the last option is added, since it rewrites the texts of those that exist
  // now, and before parse, which may print the help.
  PlainPlaceholders(app);

  // `dez help` is `dez --help`, and `dez help CMD` is `dez CMD --help`.
  std::vector<char *> args(argv, argv + argc);
  // An array and not a literal, because args holds pointers to writable char.
  char helpFlag[] = "--help";
  if (args.size() >= 2 && std::string(args[1]) == "help") {
    if (args.size() > 3) return UsageFailure("", "help takes one command");
    if (args.size() == 3) {
      // Checked before the rewrite, so that a mistyped command gets a suggestion;
      // get_subcommand_ptr throws for a name it does not know.
      try {
        app.get_subcommand_ptr(args[2]);
      } catch (const CLI::OptionNotFound &) {
        return UnknownCommand(args[2]);
      }
    }
    // dez help export becomes dez export --help, and dez help alone becomes dez --help.
    args.erase(args.begin() + 1);
    args.push_back(helpFlag);
  }

  // The command the arguments name, for the messages: "dez export: ...".
  const std::string first = args.size() > 1 ? args[1] : "";
  // Stays null when the first argument is no command, also when an option stands before the
  // command; the messages then begin with plain dez.
  CLI::App *named = nullptr;
  for (CLI::App *command : {exportCommand, schemaCommand, infoCommand, tablesCommand}) {
    if (command->get_name() == first) named = command;
  }
  const std::string commandName = named != nullptr ? first : "";
  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::ParseError &e) {
    // CLI11 reports --help and --version as exceptions too, with a success code; exit prints their
    // text and returns 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    // The order of these tests matters: a first word that is no command is reported as such before
    // anything else, and a first argument with a dash, or none at all, falls to the message that a
    // command is required.
    if (named == nullptr && !first.empty() && first[0] != '-') return UnknownCommand(first);
    if (named == nullptr) return UsageFailure("", "a command is required: export, schema, info or tables");
    // ExtrasError means that arguments were left over. Only then is the option looked up by name;
    // other errors, such as a value that is refused, keep CLI11's own message.
    const std::string unknown =
        dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr ? UnknownOption(*named, args) : "";
    if (!unknown.empty()) {
      // One letter is a slip from most others: only long names are suggested.
      const std::string near = unknown.size() > 2 ? Nearest(unknown, OptionNames(*named)) : "";
      if (near.empty()) return UsageFailure(commandName, "unknown option " + unknown);
      std::fprintf(stderr, "dez%s%s: unknown option %s; did you mean %s?\n", commandName.empty() ? "" : " ",
                   commandName.c_str(), unknown.c_str(), near.c_str());
      return 2;
    }
    return UsageFailure(commandName, e.what());
  }
  // Only after a parse that succeeded, since parse reads these same arguments. For commands other
  // than export, output is empty and nothing happens.
  HidePassword(argc, argv, output);

  // One set of handlers for all four commands, so an exception from any of them ends as one line
  // on stderr and an exit status.
  try {
    // check accepted any letter case but left the text as typed; JSON becomes json here, before
    // the formats are compared or passed on. Only ASCII letters change, whatever the locale.
    for (std::string *name : {&schemaFormat, &infoFormat, &tablesFormat}) {
      for (char &c : *name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // A CLI11 command converts to true when it was parsed, and since exactly one is required, what
    // is left after the three tests is export.
    if (*schemaCommand) {
      // Counts what was typed, so the default sqlite does not disturb the other formats. The
      // format is already in lower case, so --format SQL passes.
      if (schemaDialectOption->count() > 0 && schemaFormat != "sql") {
        return UsageFailure(commandName, "--dialect applies to --format sql");
      }
      dez::ApplyDateOptions(schemaDates, schemaOptions.tableOptions);
      // The result is dereferenced without a test, so DialectNamed has to know every name in the
      // option's list; transform has already put the value in the list's spelling.
      schemaOptions.dialect = *dez::DialectNamed(dialect);
      schemaOptions.threads = dezhost::UsableCpus();
      return dez::RunSchema(schemaTables, schemaFormat, schemaEncoding, schemaOptions);
    }
    if (*infoCommand) return dez::RunInfo(infoTables, infoFormat);
    if (*tablesCommand) return dez::RunTables(listed, tablesFormat);
    if (tableNameOption->count() > 0) {
      // The name becomes a file name under -o DIR: one name, never a path out of it.
      if (tableName.empty() || tableName == "." || tableName == ".." || tableName.find('/') != std::string::npos ||
          tableName.find('\0') != std::string::npos) {
        return UsageFailure(commandName, "--table " + tableName + ": a table name is a plain name, without / or ..");
      }
      exportOptions.tableName = tableName;
    }

    dez::ApplyDateOptions(exportDates, exportOptions.tableOptions);
    exportOptions.format = format;
    // A missing -o and a lone - both leave the request's output as it was, which stands for
    // standard output.
    if (!output.empty() && output != "-") exportOptions.output = output;
    if (schemaOption->count() > 0) exportOptions.schema = schema;
    std::string reason;
    // The default comma is parsed as well, but the request gets the result only when the option
    // was given; a bad delimiter ends here with status 2.
    const std::optional<char> parsedDelimiter = dez::ParseDelimiter(delimiter, &reason);
    if (!parsedDelimiter) return UsageFailure(commandName, reason);
    if (delimiterOption->count() > 0) exportOptions.delimiter = *parsedDelimiter;
    // From here on, an option that was not typed leaves its field as ExportRequest set it, so the
    // defaults of the locals above do not reach the export.
    if (compressionOption->count() > 0) exportOptions.compression = compression;
    if (rowGroupOption->count() > 0) exportOptions.rowGroupRecords = rowGroupRecords;
    exportOptions.crlf = crlf;
    exportOptions.bom = bom;
    if (quoteOption->count() > 0) exportOptions.quoteAll = quote == "all";
    if (lockTimeoutOption->count() > 0) exportOptions.lockTimeout = lockTimeout;
    if (exportDialectOption->count() > 0) exportOptions.dialect = exportDialect;
    if (busyTimeoutOption->count() > 0) exportOptions.busyTimeoutMs = busyTimeoutMs;
    exportOptions.header = !noHeader;
    if (nullOption->count() > 0) exportOptions.nullText = nullText;
    if (limitOption->count() > 0) exportOptions.selection.limit = limit;
    return dez::RunExport(exportOptions, quiet, verbose);
  } catch (const dez::UsageError &e) {
    return UsageFailure(commandName, e.what());
  } catch (const dez::Refused &e) {
    // A refusal carries its own exit status. Status 2 gets the usage form that points to the help;
    // any other is printed as a plain reason and its status returned.
    if (e.status() == 2) return UsageFailure(commandName, e.what());
    std::fprintf(stderr, "dez: %s\n", e.what());
    return e.status();
  } catch (const std::exception &e) {
    // The last resort, for instance when memory runs out: the message and status 1, instead of an
    // uncaught exception ending the process.
    std::fprintf(stderr, "dez: %s\n", e.what());
    return 1;
  }
}
