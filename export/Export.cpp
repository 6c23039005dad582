// Planning the outputs of an export and handing each table to the writer of its format.
#include "export/Export.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "export/Format.h"
#include "export/Jobs.h"
#include "export/TableArguments.h"
#include "export/Writer.h"
#include "export/postgres/Uri.h"
#include "host/Path.h"
#include "host/TextCodec.h"

namespace dez {

namespace {

// IsSqliteDatabase: `path` is a regular file that begins as an SQLite database does. Only a regular
// file is read: opening a FIFO to look would wait for its writer.
bool IsSqliteDatabase(const std::string &path) {
  constexpr char kMagic[] = "SQLite format 3";  // with its NUL: the first 16 bytes of every database
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char head[sizeof kMagic] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// CheckColumns: every table that opens has the fields --columns names; else a refusal, before any
// output, that lists the fields of the first table without them.
void CheckColumns(const std::vector<std::string> &tables, const ExportRequest &request) {
  std::string error;
  for (const std::string &path : tables) {
    dezhost::OpenError ignored;  // the conversion reports a table that does not open
    auto table = dezhost::Table::Open(path, &ignored);
    auto codec = TextCodec::Create(request.encoding, &error);
    if (!table || !codec) continue;
    if (!SelectColumns(UniqueNames(table->fields(), *codec), request.selection.columns, &error)) {
      throw Refused(Refusal::kColumns, {path, error});
    }
  }
}

// ChosenFormat: the row of the format the request names, or the one its output implies.
const FormatRow &ChosenFormat(const ExportRequest &request, bool uri, bool directoryNamed, bool several,
                              bool anyDirectory) {
  if (!request.format.empty()) {
    const std::optional<Format> named = FormatNamed(request.format);
    if (!named) {
      std::string names;
      for (const std::string &name : FormatNames()) names += (names.empty() ? "" : ",") + name;
      throw Refused(Refusal::kUnknownFormat, {request.format, names});
    }
    return RowOf(*named);
  }
  if (uri) {
    for (const FormatRow &row : Formats()) {
      if (row.outputs == Outputs::kServer) return row;
    }
  }
  if (request.output) {
    const std::optional<Format> named = FormatOfPath(*request.output);
    // Never CSV under another name: an output file whose extension names no format needs -f.
    if (!named && !directoryNamed && !several && !anyDirectory) {
      const std::string &out = *request.output;
      const std::string extension(dezhost::ExtensionOf(out));
      if (!extension.empty()) throw Refused(Refusal::kUnknownExtension, {out, extension, FormatList()});
      throw Refused(Refusal::kNoExtension, {out, FormatList()});
    }
    if (named) return RowOf(*named);
  }
  return Formats().front();
}

// SameName: two tables called `a` and `b` would meet in one output of `format`.
bool SameName(const FormatRow &format, const ExportRequest &request, const std::string &a, const std::string &b) {
  switch (format.sameNames) {
    case SameNames::kExact:
      return a == b;
    case SameNames::kAnyCase:
      return strcasecmp(a.c_str(), b.c_str()) == 0;
    case SameNames::kFolded:
      return FoldName(Dialect::kPostgres, a, request.keepCase) == FoldName(Dialect::kPostgres, b, request.keepCase);
    case SameNames::kApart:
      return false;
  }
  return false;
}

// SerialReporter: the caller's reporter, called by one thread at a time.
class SerialReporter final : public ExportReporter {
 public:
  explicit SerialReporter(ExportReporter &inner) : inner_(inner) {}
  void Progress(const ProgressFigures &figures) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_.Progress(figures);
  }
  void Message(const ExportMessage &message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_.Message(message);
  }
  void TableDone(const TableSummary &table) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_.TableDone(table);
  }
  void Writing(const std::string &output, bool finished) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_.Writing(output, finished);
  }

 private:
  ExportReporter &inner_;
  std::mutex mutex_;
};

}  // namespace

ExportPlan PlanExport(const ExportRequest &request) {
  ExportPlan plan;
  plan.request = &request;
  const std::optional<std::string> &output = request.output;
  const bool uri = output && dezpg::IsConnectionString(*output);
  // A directory named for the output: with a trailing slash, or one that is there.
  const bool directoryNamed =
      output && !uri && !output->empty() && (output->back() == '/' || dezhost::IsDirectory(*output));
  bool anyDirectory = false;
  const std::vector<std::string> tables = TableArguments(request.tables, &anyDirectory);
  const bool several = tables.size() > 1;
  const FormatRow &format = ChosenFormat(request, uri, directoryNamed, several, anyDirectory);
  plan.format = &format;
  if (format.writer == nullptr) throw Refused(Refusal::kNotBuilt, {format.name, format.buildOption});
  if (format.writer->check != nullptr) format.writer->check(request);

  // Each option given must be one of the format's.
  const std::pair<const char *, bool> given[] = {
      {"--delimiter", request.delimiter.has_value()},
      {"--null", request.nullText.has_value()},
      {"--no-header", !request.header},
      {"--crlf", request.crlf},
      {"--bom", request.bom},
      {"--quote", request.quoteAll.has_value()},
      {"--replace", request.replace},
      {"--busy-timeout", request.busyTimeoutMs.has_value()},
      {"--append", request.append},
      {"--truncate", request.truncate},
      {"--numeric", request.numeric},
      {"--dialect", request.dialect.has_value()},
      {"--schema", request.schema.has_value()},
      {"--create-schema", request.createSchema},
      {"--keep-case", request.keepCase},
      {"--lock-timeout", request.lockTimeout.has_value()},
      {"--compression", request.compression.has_value()},
      {"--row-group-size", request.rowGroupRecords.has_value()},
  };
  for (const auto &[option, isGiven] : given) {
    if (isGiven && std::find(format.options.begin(), format.options.end(), option) == format.options.end()) {
      throw Refused(Refusal::kOptionNotForFormat, {option, FormatsTaking(option), format.name});
    }
  }
  if (strcasecmp(request.encoding.c_str(), "raw") == 0 && !format.unicodeOnly.empty()) {
    throw Refused(Refusal::kRawNotUnicode, {format.name, format.unicodeOnly});
  }
  if (format.outputs == Outputs::kOneFile && directoryNamed) {
    throw Refused(Refusal::kOneFileIsDirectory, {*output, format.name, format.oneFile});
  }
  const bool server = format.outputs == Outputs::kServer;
  if (server && !uri) throw Refused(Refusal::kServerNeedsUri, {format.name});
  if (!server && uri) throw Refused(Refusal::kUriNeedsServerFormat, {dezpg::RedactUri(*output)});
  if (request.replace + request.append + request.truncate > 1) throw Refused(Refusal::kReplaceAndAppend, {});
  if (request.createSchema && !request.schema) throw Refused(Refusal::kCreateSchemaNeedsName, {});
  std::string error;
  if (!TextCodec::Create(request.encoding, &error)) throw Refused(Refusal::kUnknownEncoding, {error});

  for (const std::string &table : tables) {
    plan.tables.push_back({table, request.nameByFolder ? TableNameByFolder(table) : TableNameOf(table), ""});
  }
  if (request.tableName) {
    if (request.nameByFolder) throw Refused(Refusal::kTableAndNameByFolder, {});
    if (request.tableName->empty()) throw Refused(Refusal::kTableNameEmpty, {});
    if (plan.tables.size() != 1) throw Refused(Refusal::kTableNameNotSingle, {std::to_string(plan.tables.size())});
    plan.tables[0].name = *request.tableName;
  }
  for (size_t i = 0; i < plan.tables.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const PlannedTable &a = plan.tables[j];
      const PlannedTable &b = plan.tables[i];
      if (SameName(format, request, b.name, a.name)) {
        throw Refused(request.nameByFolder ? Refusal::kSameNameByFolder : Refusal::kSameName,
                      {b.name, a.table, b.table});
      }
    }
  }

  // Text formats write one file per table into a directory: for several tables, for the tables of a
  // directory (however many it holds), or for one named so.
  plan.toDirectory =
      output && !uri && format.outputs == Outputs::kFilePerTable && (several || anyDirectory || directoryNamed);
  if (server) {
    // The server says at Open whether it takes the tables.
  } else if (!output) {
    if (!format.needs.empty() && (!format.toPipe || ::isatty(STDOUT_FILENO) == 1)) {
      throw Refused(Refusal::kNeedsOutput, {format.name, format.needs});
    }
    if (several && format.outputs == Outputs::kFilePerTable) throw Refused(Refusal::kSeveralToStdout, {});
  } else if (plan.toDirectory) {
    const std::string &dir = *output;
    if (dezhost::Exists(dir) && !dezhost::IsDirectory(dir)) {
      throw Refused(Refusal::kNotADirectory, {dir, several ? "several tables" : "a trailing slash"});
    }
    // A new directory named like a file of some format is a file name the user meant for one table.
    if (!directoryNamed && FormatOfPath(dir)) {
      throw Refused(Refusal::kDirectoryNamedAsFile,
                    {dir, several ? std::to_string(tables.size()) + " tables go" : "the tables of a directory go"});
    }
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (PlannedTable &t : plan.tables) t.target = prefix + t.name + ExtensionOf(format.format);
  } else {
    plan.tables[0].target = *output;
  }
  // A file written over a database would destroy it for no gain: the user meant -f sqlite.
  if (!server && !format.addsToFile) {
    for (const PlannedTable &t : plan.tables) {
      if (!t.target.empty() && IsSqliteDatabase(t.target)) throw Refused(Refusal::kOverDatabase, {t.target});
    }
  }
  if (!request.selection.columns.empty()) CheckColumns(tables, request);

  // Workers take tables in order; one output file takes its tables one after another, a server each
  // table over a connection of its own. The jobs left over split each table across threads: all of
  // them for a single table.
  const unsigned jobCount = std::max(request.jobs, 1u);
  plan.workers = format.outputs == Outputs::kOneFile ? 1 : std::min<size_t>(jobCount, plan.tables.size());
  plan.split = std::max(1u, jobCount / static_cast<unsigned>(std::max<size_t>(plan.workers, 1)));
  return plan;
}

ExportResult Export(const ExportRequest &request, ExportReporter &callerReporter) {
  SerialReporter reporter(callerReporter);
  ExportResult result;
  try {
    const ExportPlan plan = PlanExport(request);
    if (plan.toDirectory && !dezhost::Exists(*request.output) && ::mkdir(request.output->c_str(), 0777) != 0) {
      throw Refused(Refusal::kOutputFailed, {*request.output, std::strerror(errno)});
    }
    const std::unique_ptr<Output> output = plan.format->writer->open(plan, reporter);
    std::vector<std::unique_ptr<Job>> jobs;
    for (const PlannedTable &t : plan.tables) {
      jobs.push_back(std::make_unique<Job>());
      Job &job = *jobs.back();
      job.table = t.table;
      job.name = t.name;
      job.target = t.target;
      job.tableOptions = request.tableOptions;
      job.threads = plan.split;
      job.stop = request.stop;
    }
    const unsigned split = plan.split;
    const int status = RunJobs(
        jobs, plan.workers, [&](Job &job) { output->Convert(job, split); }, reporter, &result.tables, request.stop);
    result.status = output->Finish(status, reporter);
  } catch (const Refused &refused) {
    result.status = refused.status();
    result.refusal = refused.refusal;
    result.message = refused.what();
    result.tables.clear();
  }
  return result;
}

}  // namespace dez
