// Planning the outputs, running the jobs and reporting in table order.
#include "tools/dez/Export.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "host/DezHost.h"
#include "tools/dez/Chunks.h"
#include "tools/dez/FieldNames.h"
#include "tools/dez/OutBuffer.h"
#include "tools/dez/Progress.h"
#include "tools/dez/SqliteSink.h"
#include "tools/dez/TextSink.h"
#include "tools/dez/TextCodec.h"

namespace dez {

namespace {

// How a job ended, which decides the exit status: kFailed raises it to 1 and kInterrupted sets
// 130. kPipeClosed leaves it alone and adds no message, so a reader that stops early is not an
// error.
enum class Outcome { kConverted, kFailed, kPipeClosed, kInterrupted };

// One table's work and its report. The worker that took the job fills in diag and outcome;
// RunExport reads them once it has seen done under the mutex. The tap is the part meant to be read
// while the conversion still runs.
struct Job {
  std::string table;   // the definition file, as given
  std::string target;  // text formats: the output file, or empty for stdout
  std::string diag;    // what goes to stderr for this table, whole lines
  Outcome outcome = Outcome::kConverted;
  bool done = false;
  ProgressTap tap;
};

// RunExport asks for an extension just when it builds file names for the text formats, so kSqlite
// does not reach the default case.
const char *ExtensionOf(Format format) {
  switch (format) {
    case Format::kTsv:
      return ".tsv";
    case Format::kJsonl:
      return ".jsonl";
    default:
      return ".csv";
  }
}

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Collects the message in the job instead of printing it: jobs finish in any order, and RunExport
// prints their messages in table order.
void Fail(Job &job, const std::string &path, const std::string &reason) {
  job.diag += "dez: " + path + ": " + reason + "\n";
  job.outcome = Outcome::kFailed;
}

// Called once the output is committed, so the records before the cut are kept while the job still
// counts as failed. With 41 whole records read, the message names record 42.
void WarnCut(Job &job, const dezhost::ReadResult &result) {
  Fail(job, job.table, "data ends inside record " + std::to_string(result.records + 1));
}

// On null the failure is already recorded in the job, so the caller just returns. The tap gets a
// plain pointer; the caller owns the Table.
std::unique_ptr<dezhost::Table> OpenTable(Job &job) {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(job.table, &error);
  if (!table) {
    Fail(job, job.table, error.reason);
    return nullptr;
  }
  job.tap.table = table.get();
  job.tap.dataSize.store(table->dataSize(), std::memory_order_relaxed);
  return table;
}

// OpenTwin: another Table of the table a job converts, for one worker of a split table. It must have
// the fields the job's own Table has.
std::unique_ptr<dezhost::Table> OpenTwin(const std::string &path, size_t fieldCount, std::string *error) {
  dezhost::OpenError openError;
  auto table = dezhost::Table::Open(path, &openError);
  if (!table) {
    *error = openError.reason;
    return nullptr;
  }
  // The path is opened a second time, so the file may no longer be the one the job opened. The
  // header or the INSERT statement was already made for fieldCount columns.
  if (table->fields().size() != fieldCount) {
    *error = "the table changed while it was read";
    return nullptr;
  }
  return table;
}

// TextChunks: one worker's Table, codec and TextSink for the chunks of a text export.
class TextChunks final : public ChunkConverter {
 public:
  static std::unique_ptr<ChunkConverter> Make(const std::string &path, const std::string &encoding,
                                              const std::vector<std::string> &names, const TextStyle &style,
                                              std::string *error) {
    auto chunks = std::unique_ptr<TextChunks>(new TextChunks);
    chunks->table_ = OpenTwin(path, names.size(), error);
    if (!chunks->table_) return nullptr;
    chunks->codec_ = TextCodec::Create(encoding, error);
    if (!chunks->codec_) return nullptr;
    // No tap is passed: ReadWhole updates the job's progress as it takes the chunks. The converter
    // writes no header either, so a chunk holds nothing but records.
    chunks->sink_ = std::make_unique<TextSink>(chunks->table_->fields(), names, *chunks->codec_, chunks->unused_,
                                               style, nullptr);
    return chunks;
  }
  dezhost::ReadResult Convert(const dezhost::RecordRange &range, OutBuffer &out) override {
    sink_->SetOutput(out);
    return table_->ReadRange(*sink_, range);
  }

 private:
  TextChunks() = default;
  // Members are destroyed in reverse order, so sink_, built on the table's fields, the codec and
  // unused_, has to stay the last one declared.
  std::unique_ptr<dezhost::Table> table_;
  std::unique_ptr<TextCodec> codec_;
  OutBuffer unused_{OutBuffer::kInMemory, 1};  // the sink's output until the first chunk
  std::unique_ptr<TextSink> sink_;
};

// SqliteChunks: one worker's Table, codec and row encoder for the chunks of an SQLite export.
class SqliteChunks final : public ChunkConverter {
 public:
  static std::unique_ptr<ChunkConverter> Make(const std::string &path, const std::string &encoding,
                                              size_t fieldCount, std::string *error) {
    auto chunks = std::unique_ptr<SqliteChunks>(new SqliteChunks);
    chunks->table_ = OpenTwin(path, fieldCount, error);
    if (!chunks->table_) return nullptr;
    chunks->codec_ = TextCodec::Create(encoding, error);
    if (!chunks->codec_) return nullptr;
    // The encoder gets no database handle: workers only turn records into row data, and the thread
    // that runs ConvertSqlite inserts it through SqliteSink.
    chunks->encoder_ = std::make_unique<SqliteRowEncoder>(chunks->table_->fields(), *chunks->codec_, chunks->unused_);
    return chunks;
  }
  dezhost::ReadResult Convert(const dezhost::RecordRange &range, OutBuffer &out) override {
    // Each chunk comes with its own buffer, so the encoder is pointed at it before any record is
    // read.
    encoder_->SetOutput(out);
    return table_->ReadRange(*encoder_, range);
  }

 private:
  SqliteChunks() = default;
  std::unique_ptr<dezhost::Table> table_;
  std::unique_ptr<TextCodec> codec_;
  OutBuffer unused_{OutBuffer::kInMemory, 1};
  std::unique_ptr<SqliteRowEncoder> encoder_;
};

// Whole: how the reading of a whole table went.
struct Whole {
  dezhost::ReadResult result;
  bool failed = false;  // a worker failed; `error` says why
  std::string error;
};

// ReadWhole: every record of the job's table. With more than one worker and a table that PlanChunks
// splits, the chunks are made by converters from `make` and handed to `consume` in table order;
// otherwise `sink` reads the table in one piece. The result counts the records of all chunks, and
// the last chunk's end of the data decides the cut record, as one Read would.
Whole ReadWhole(Job &job, dezhost::Table &table, dezhost::RecordSink &sink, unsigned workers,
                const MakeConverter &make, const std::function<bool(std::string_view)> &consume) {
  Whole whole;
  const std::optional<ChunkPlan> plan = PlanChunks(table, workers);
  if (!plan) {
    whole.result = table.Read(sink);
    return whole;
  }
  // The progress comes from the chunks taken, not from this Table's cursor.
  job.tap.table = nullptr;
  const uint64_t size = static_cast<uint64_t>(table.dataSize());
  // Called for the chunks in table order. It returns false when consume refuses the records or the
  // run was interrupted.
  const TakeChunk take = [&](std::string_view records, const dezhost::ReadResult &r,
                             const dezhost::RecordRange &range) {
    const bool more = consume(records);
    // The count so far is saved before r overwrites the result. Chunks of 1000, 1000 and 250
    // records end with 2250, while cutRecord is that of the third chunk alone.
    const uint64_t before = whole.result.records;
    whole.result = r;
    whole.result.records += before;
    job.tap.records.store(whole.result.records, std::memory_order_relaxed);
    // A range may end past the data: an end of 5000 in a table of 4800 bytes is stored as 4800, so
    // the position does not pass the tap's dataSize.
    job.tap.position.store(std::min(range.end, size), std::memory_order_relaxed);
    return more && !gInterrupted.load(std::memory_order_relaxed);
  };
  whole.failed = !RunChunks(*plan, workers, make, take, &whole.error);
  return whole;
}

// Converts one table to a text file or stdout. The target is committed as the last step of a full
// write, so a failure, an interrupt or a closed pipe returns before Commit. Exceptions are left to
// Run.
void ConvertText(Job &job, const ExportOptions &options, const TextStyle &style, unsigned workers) {
  auto table = OpenTable(job);
  if (!table) return;
  std::string error;
  auto codec = TextCodec::Create(options.encoding, &error);
  if (!codec) return Fail(job, job.table, error);
  // The job's own sink and the sinks of all chunk converters share these names, so they are made
  // once here.
  const std::vector<std::string> names = UniqueNames(table->fields(), *codec);

  AtomicFile file;
  int fd = STDOUT_FILENO;
  if (!job.target.empty()) {
    if (!file.Create(job.target, &error)) return Fail(job, job.target, error);
    fd = file.fd();
  }
  OutBuffer out(fd);
  TextSink sink(table->fields(), names, *codec, out, style, &job.tap);
  // The header goes out once, ahead of any record, whether the table is then read in one piece or
  // in chunks.
  sink.WriteHeader();
  const Whole whole = ReadWhole(
      job, *table, sink, workers,
      [&](std::string *why) { return TextChunks::Make(job.table, options.encoding, names, style, why); },
      [&](std::string_view records) { return out.WriteThrough(records); });
  const dezhost::ReadResult &result = whole.result;
  job.tap.table = nullptr;
  if (whole.failed) return Fail(job, job.table, whole.error);
  const bool written = out.Finish();
  // Tested before the write result, so an interrupted job is reported as interrupted even if its
  // last write failed too, and its file is not committed.
  if (gInterrupted) {
    job.outcome = Outcome::kInterrupted;
    return;
  }
  if (!written) {
    // EPIPE means that the reader of the output has gone, as with a pipe into head. The job ends
    // quietly, without a message.
    if (out.error() == EPIPE) {
      job.outcome = Outcome::kPipeClosed;
      return;
    }
    return Fail(job, job.target.empty() ? "stdout" : job.target, std::strerror(out.error()));
  }
  if (!job.target.empty() && !file.Commit(&error)) return Fail(job, job.target, error);
  if (result.cutRecord) WarnCut(job, result);
}

// The database of an sqlite export, opened once for all its tables.
class Database {
 public:
  ~Database() {
    // SQLite can hand out a connection even when opening fails, and that one needs closing too.
    // Closing comes before the unlink below, while the file is still in place.
    if (db_ != nullptr) sqlite3_close(db_);
    // A database this run created and left without any table is not left behind either.
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  bool Open(const std::string &path, std::string *error) {
    // One thread at a time uses the connection: the locks around every call and every allocation's
    // statistics cost more than a row's insert.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    path_ = path;
    // Has to be asked before the open, which may itself create the file.
    created_ = !Exists(path);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        !Exec("PRAGMA schema_version", error)) {
      *error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      return false;
    }
    return true;
  }
  // Runs SQL that needs no result rows. SQLite allocates the message, so it is copied into error
  // before it is freed; freeing a null one does nothing.
  bool Exec(const std::string &sql, std::string *error) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }
  // SQLite ignores case in table names, hence NOCASE: orders is found when Orders exists.
  // sqlite_master also lists views and indexes, so one of that name counts as well. SQLITE_STATIC
  // is enough because name outlives the query.
  bool HasTable(const std::string &name) {
    sqlite3_stmt *query = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &query, nullptr);
    sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(query) == SQLITE_ROW;
    sqlite3_finalize(query);
    return found;
  }
  // The error is dropped on purpose: after some failures SQLite has already rolled back by itself,
  // and ROLLBACK then fails with nothing left to undo. The caller's own error text stays as it
  // was.
  void Rollback() {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
  }
  sqlite3 *db() { return db_; }
  const std::string &path() const { return path_; }
  void NoteCommitted() { committed_ = true; }

 private:
  sqlite3 *db_ = nullptr;
  std::string path_;
  bool created_ = false;
  bool committed_ = false;
};

void ConvertSqlite(Job &job, const ExportOptions &options, Database &database, unsigned workers) {
  auto table = OpenTable(job);
  if (!table) return;
  std::string error;
  auto codec = TextCodec::Create(options.encoding, &error);
  if (!codec) return Fail(job, job.table, error);
  const std::vector<std::string> names = UniqueNames(table->fields(), *codec);
  const std::string name = TableNameOf(job.table);
  const std::string quoted = QuoteIdentifier(name);

  // Everything below happens in one transaction: the table appears whole or not at all.
  if (!database.Exec("BEGIN IMMEDIATE", &error)) return Fail(job, database.path(), error);
  if (database.HasTable(name)) {
    if (!options.replace) {
      database.Rollback();
      return Fail(job, job.table, "table " + quoted + " already exists in " + database.path() + " (use --replace)");
    }
    // The drop is part of the transaction, so a later failure brings the old table back.
    if (!database.Exec("DROP TABLE " + quoted, &error)) {
      database.Rollback();
      return Fail(job, database.path(), error);
    }
  }
  if (!database.Exec(CreateTableSql(name, names, table->fields()), &error)) {
    database.Rollback();
    return Fail(job, database.path(), error);
  }
  // One placeholder per column: three names give VALUES (?,?,?). No columns are listed, so values
  // are matched by position and must come in the order used for CREATE TABLE.
  std::string insert = "INSERT INTO " + quoted + " VALUES (";
  for (size_t i = 0; i < names.size(); ++i) insert += i == 0 ? "?" : ",?";
  insert += ")";
  sqlite3_stmt *statement = nullptr;
  // Can be prepared only now, since SQLite resolves the table while compiling and CREATE TABLE has
  // just made it.
  if (sqlite3_prepare_v2(database.db(), insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // Copied before the rollback, because the next call on the connection replaces its message.
    error = sqlite3_errmsg(database.db());
    database.Rollback();
    return Fail(job, database.path(), error);
  }
  SqliteSink sink(database.db(), statement, table->fields(), *codec, &job.tap);
  // Several threads decode the chunks; this one inserts them, in order.
  const size_t fieldCount = table->fields().size();
  const Whole whole = ReadWhole(
      job, *table, sink, workers,
      [&](std::string *why) { return SqliteChunks::Make(job.table, options.encoding, fieldCount, why); },
      [&](std::string_view records) { return sink.InsertRows(records); });
  const dezhost::ReadResult &result = whole.result;
  if (!whole.failed && !gInterrupted) sink.Finish();
  job.tap.table = nullptr;
  // Finalized ahead of all the returns below: sqlite3_close refuses to close a connection that
  // still has a statement.
  sqlite3_finalize(statement);
  if (whole.failed) {
    database.Rollback();
    return Fail(job, job.table, whole.error);
  }
  if (gInterrupted) {
    database.Rollback();
    job.outcome = Outcome::kInterrupted;
    return;
  }
  if (!sink.error().empty()) {
    database.Rollback();
    return Fail(job, database.path(), sink.error());
  }
  // COMMIT can fail and leave the transaction open, for example while another connection is
  // reading, so it needs a rollback as well.
  if (!database.Exec("COMMIT", &error)) {
    database.Rollback();
    return Fail(job, database.path(), error);
  }
  // From here on the destructor keeps a database this run created, even if later tables fail.
  database.NoteCommitted();
  if (result.cutRecord) WarnCut(job, result);
}

// An exception that left a thread's function would end the whole process. Here it becomes the
// failure of one job, and the worker goes on to mark it done and take the next.
void Run(Job &job, const std::function<void(Job &)> &convert) {
  try {
    convert(job);
  } catch (const std::exception &e) {
    Fail(job, job.table, e.what());
  } catch (...) {
    Fail(job, job.table, "unexpected failure");
  }
}

}  // namespace

std::optional<Format> FormatOfPath(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: out.d/data has no extension. Only the last
  // extension counts, so data.csv.gz gives no format, and RunExport then falls back to CSV.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  const std::string ext = path.substr(dot);
  struct {
    const char *ext;
    Format format;
  } constexpr kExtensions[] = {
      {".csv", Format::kCsv},    {".tsv", Format::kTsv},       {".jsonl", Format::kJsonl},
      {".ndjson", Format::kJsonl}, {".db", Format::kSqlite},   {".sqlite", Format::kSqlite},
      {".sqlite3", Format::kSqlite},
  };
  for (const auto &e : kExtensions) {
    if (strcasecmp(ext.c_str(), e.ext) == 0) return e.format;
  }
  return std::nullopt;
}

// Settles the format and the targets, starts the workers and reports from the calling thread.
// Returns the exit status 0, 1 or 130. Bad usage throws UsageError before any output is created.
// options.tables must not be empty, as jobs[0] and the division by workers rely on it.
int RunExport(const ExportOptions &options) {
  Format format = Format::kCsv;
  if (options.format) {
    format = *options.format;
  } else if (options.output) {
    format = FormatOfPath(*options.output).value_or(Format::kCsv);
  }
  std::string error;
  // This codec is thrown away; it lets a bad encoding fail once as a usage error instead of once
  // per table.
  if (!TextCodec::Create(options.encoding, &error)) throw UsageError(error);

  std::vector<std::unique_ptr<Job>> jobs;
  for (const std::string &table : options.tables) {
    // Jobs are held by pointer because their addresses must not change: the workers and the
    // progress display refer to them, and the atomics in the tap can't be moved.
    jobs.push_back(std::make_unique<Job>());
    jobs.back()->table = table;
  }
  const bool several = jobs.size() > 1;

  // Two tables of the same name would meet in one output.
  auto sameName = [&](const std::string &a, const std::string &b) {
    // ORDERS and orders would be one table in SQLite but are two names for the text formats.
    return format == Format::kSqlite ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (sameName(TableNameOf(jobs[i]->table), TableNameOf(jobs[j]->table))) {
        throw UsageError("two tables named " + TableNameOf(jobs[i]->table) + ": " + jobs[j]->table + " and " +
                         jobs[i]->table);
      }
    }
  }

  std::unique_ptr<Database> database;
  if (format == Format::kSqlite) {
    if (!options.output) throw UsageError("-f sqlite needs -o DATABASE");
  } else if (!options.output) {
    if (several) throw UsageError("several tables need -o DIRECTORY");
  } else if (several || IsDirectory(*options.output)) {
    const std::string &dir = *options.output;
    // Can fire only with several tables, since a single one gets into this branch only if the path
    // is a directory.
    if (Exists(dir) && !IsDirectory(dir)) throw UsageError("-o " + dir + ": not a directory (several tables)");
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    // With -o out, a table named orders goes to out/orders.tsv under TSV.
    for (auto &job : jobs) job->target = prefix + TableNameOf(job->table) + ExtensionOf(format);
  } else {
    jobs[0]->target = *options.output;
  }

  ProgressDisplay display(!options.quiet);
  // Makes the last directory of the path only; a missing parent is an error. This waits until all
  // usage checks are done, so bad usage leaves no directory behind.
  if (format != Format::kSqlite && several && !Exists(*options.output) && ::mkdir(options.output->c_str(), 0777) != 0) {
    std::fprintf(stderr, "dez: %s: %s\n", options.output->c_str(), std::strerror(errno));
    return 1;
  }
  if (format == Format::kSqlite) {
    database = std::make_unique<Database>();
    if (!database->Open(*options.output, &error)) {
      std::fprintf(stderr, "dez: %s: %s\n", options.output->c_str(), error.c_str());
      return 1;
    }
  }

  TextStyle style;
  style.format = format;
  style.delimiter = options.delimiter;
  style.header = options.header;
  // An empty text given by the user is kept, since value_or looks at whether a value is present,
  // not at what it is.
  style.nullText = options.nullText.value_or(format == Format::kTsv ? "\\N" : "");

  // Workers take tables in order; one database connection takes its tables one after another. The
  // jobs left over split each table across threads: all of them for a single table.
  const unsigned jobCount = std::max(options.jobs, 1u);
  const size_t workers = format == Format::kSqlite ? 1 : std::min<size_t>(jobCount, jobs.size());
  // Rounded down: 8 jobs for 3 tables give 3 workers with 2 threads' worth each, and 2 stay
  // unused. 8 jobs for one table give 1 worker and a split of 8; 2 jobs for 5 tables give 2
  // workers and a split of 1.
  const unsigned split = std::max(1u, jobCount / static_cast<unsigned>(workers));
  std::function<void(Job &)> convert;
  if (format == Format::kSqlite) {
    convert = [&](Job &job) { ConvertSqlite(job, options, *database, split); };
  } else {
    convert = [&](Job &job) { ConvertText(job, options, style, split); };
  }

  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> nextJob{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // fetch_add hands each index to one worker. A worker stops at its first index past the end.
      for (size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
        Job &job = *jobs[i];
        // After an interrupt the remaining jobs are skipped but still marked done below; otherwise
        // the reporting loop would wait for them forever.
        if (!gInterrupted) Run(job, convert);
        // Setting done under the lock also makes the diag and outcome written before it visible to
        // the reporting loop.
        std::lock_guard<std::mutex> lock(mutex);
        job.done = true;
        finished.notify_all();
      }
    });
  }

  std::vector<ProgressTap *> taps;
  for (auto &job : jobs) taps.push_back(&job->tap);
  const std::string label = several ? std::string() : jobs[0]->table;
  int status = 0;
  size_t reported = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < jobs.size()) {
      // Reports stop at the first unfinished job: if the second table is done before the first,
      // its messages wait.
      while (reported < jobs.size() && jobs[reported]->done) {
        Job &job = *jobs[reported++];
        if (!job.diag.empty()) {
          // The progress display is cleared first, so that a message does not run into it.
          display.Clear();
          std::fputs(job.diag.c_str(), stderr);
        }
        // std::max keeps an earlier 130, so an interrupt outranks a failure in either order.
        if (job.outcome == Outcome::kFailed) status = std::max(status, 1);
        if (job.outcome == Outcome::kInterrupted) status = 130;
      }
      if (reported == jobs.size()) break;
      // Wakes when a job is done, or after 200 ms to redraw the progress of long ones. A wake
      // without news is harmless, as the loop checks the done flags again. The lock is released
      // while waiting and held again while drawing.
      finished.wait_for(lock, std::chrono::milliseconds(200));
      size_t done = 0;
      for (auto &job : jobs) done += job->done ? 1 : 0;
      display.Draw(taps, done, label);
    }
  }
  display.Clear();
  for (std::thread &t : threads) t.join();
  // Skipped jobs keep the outcome kConverted, so the flag itself has to be checked for an
  // interrupted run to end with 130.
  if (gInterrupted) status = 130;
  return status;
}

}  // namespace dez
