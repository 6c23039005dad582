// dez: converts DataEase 4.x tables to CSV, TSV, JSON Lines and SQLite, and describes them. Data goes
// to stdout or -o; diagnostics to stderr as "dez: PATH: reason". Exit 0 when everything converted,
// 1 when a table failed, 2 for a usage error.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/DezHost.h"
#include "tools/dez/Export.h"
#include "tools/dez/FieldNames.h"
#include "tools/dez/OutBuffer.h"
#include "tools/dez/TextCodec.h"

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

void OnSignal(int) { dez::gInterrupted = true; }

void InstallSignals() {
  // A reader that went away (| head) shows up as EPIPE on the next write, which ends the run quietly.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and the run winds down
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::unique_ptr<dezhost::Table> OpenOrReport(const std::string &path) {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(path, &error);
  if (!table) std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), error.reason.c_str());
  return table;
}

// The number of characters of UTF-8 text, for the alignment of the text schema.
size_t Columns(const std::string &text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int RunSchema(const std::string &path, const std::string &format, const std::string &encoding) {
  std::string error;
  auto codec = dez::TextCodec::Create(encoding, &error);
  if (!codec) return UsageFailure(error);
  auto table = OpenOrReport(path);
  if (!table) return 1;
  const auto &fields = table->fields();
  const std::vector<std::string> names = dez::UniqueNames(fields, *codec);
  const std::string name = dez::TableNameOf(path);
  std::string out;
  if (format == "sql") {
    out = dez::CreateTableSql(name, names, fields);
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

class CountingSink final : public dezhost::RecordSink {
 public:
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override { return !dez::gInterrupted; }
};

int RunInfo(const std::string &path) {
  auto table = OpenOrReport(path);
  if (!table) return 1;
  CountingSink sink;
  const dezhost::ReadResult result = table->Read(sink);
  if (dez::gInterrupted) return 130;
  std::printf("format:     %s\n", table->formatName().c_str());
  std::printf("filter id:  %u\n", table->filterId());
  std::printf("fields:     %zu\n", table->fields().size());
  std::printf("records:    %llu\n", static_cast<unsigned long long>(result.records));
  std::printf("data file:  %s\n", table->dataPath().c_str());
  std::fflush(stdout);
  if (result.cutRecord) {
    std::fprintf(stderr, "dez: %s: data ends inside record %llu\n", path.c_str(),
                 static_cast<unsigned long long>(result.records + 1));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  InstallSignals();
  CLI::App app{"dez: DataEase 4.x tables to CSV, TSV, JSON Lines and SQLite", "dez"};
  app.set_version_flag("--version", "dez " DEZ_VERSION);
  app.require_subcommand(1);

  dez::ExportOptions exportOptions;
  exportOptions.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string format;
  std::string output;
  std::string delimiter = ",";
  std::string nullText;
  bool noHeader = false;
  CLI::App *exportCommand = app.add_subcommand("export", "convert tables");
  exportCommand->add_option("TABLE.DBD", exportOptions.tables, "definition files of the tables")->required();
  exportCommand
      ->add_option("-f,--format", format,
                   "csv, tsv, jsonl or sqlite (default: from -o's extension .csv .tsv .jsonl .ndjson .db "
                   ".sqlite .sqlite3, else csv)")
      ->check(CLI::IsMember({"csv", "tsv", "jsonl", "sqlite"}));
  exportCommand->add_option("-o,--output", output,
                            "output file (default: stdout); a directory for several tables to text "
                            "formats; required for sqlite");
  exportCommand->add_option("--encoding", exportOptions.encoding,
                            "text encoding of the table: cp437 (default), raw (bytes unchanged) or any "
                            "iconv name (cp850, cp1252 ...)");
  exportCommand->add_flag("--no-header", noHeader, "csv, tsv: no header line (default: a header line)");
  exportCommand->add_option("--delimiter", delimiter, "csv: the one-character delimiter (default: ,)");
  CLI::Option *nullOption = exportCommand->add_option(
      "--null", nullText, "csv, tsv: the text of a missing value (default: empty for csv, \\N for tsv)");
  exportCommand->add_flag("--replace", exportOptions.replace,
                          "sqlite: replace a table of the same name (default: error, database unchanged)");
  exportCommand
      ->add_option("-j,--jobs", exportOptions.jobs,
                   "tables converted in parallel, a table split across the jobs left (default: number of cores)")
      ->check(CLI::PositiveNumber);
  exportCommand->add_flag("-q,--quiet", exportOptions.quiet,
                          "no progress display (default: shown when stderr is a terminal)");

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
    if (*schemaCommand) return RunSchema(schemaTable, schemaFormat, schemaEncoding);
    if (*infoCommand) return RunInfo(infoTable);

    if (!format.empty()) {
      exportOptions.format = format == "tsv"     ? dez::Format::kTsv
                             : format == "jsonl" ? dez::Format::kJsonl
                             : format == "sqlite" ? dez::Format::kSqlite
                                                  : dez::Format::kCsv;
    }
    if (!output.empty()) exportOptions.output = output;
    if (delimiter.size() != 1 || delimiter[0] == '"' || delimiter[0] == '\r' || delimiter[0] == '\n' ||
        static_cast<unsigned char>(delimiter[0]) >= 0x80) {
      return UsageFailure("--delimiter must be exactly one character other than a quote, CR or LF");
    }
    exportOptions.delimiter = delimiter[0];
    exportOptions.header = !noHeader;
    if (nullOption->count() > 0) exportOptions.nullText = nullText;
    return dez::RunExport(exportOptions);
  } catch (const dez::UsageError &e) {
    return UsageFailure(e.what());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dez: %s\n", e.what());
    return 1;
  }
}
