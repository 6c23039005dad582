#include "export/sqlite/SqliteExport.h"

#include <sqlite3.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "export/Chunks.h"
#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "export/sqlite/SqliteSink.h"
#include "host/TextCodec.h"

namespace dez {

namespace {

// MissingColumn: the first of `columns` that the existing table `name` lacks (SQLite compares names
// without regard to ASCII case), or nothing.
std::optional<std::string> MissingColumn(sqlite3 *db, const std::string &name,
                                         const std::vector<std::string> &columns) {
  std::vector<std::string> present;
  sqlite3_stmt *info = nullptr;
  if (sqlite3_prepare_v2(db, ("PRAGMA main.table_info(" + QuoteIdentifier(name) + ")").c_str(), -1, &info, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(info) == SQLITE_ROW) {
      present.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(info, 1)));
    }
  }
  sqlite3_finalize(info);
  for (const std::string &column : columns) {
    const bool there = std::any_of(present.begin(), present.end(), [&](const std::string &p) {
      return p.size() == column.size() && strncasecmp(p.c_str(), column.c_str(), p.size()) == 0;
    });
    if (!there) return column;
  }
  return std::nullopt;
}

}  // namespace

void ConvertSqlite(Job &job, const std::string &encoding, bool replace, bool truncate, bool numeric,
                   const Selection &selection, SqliteDatabase &database, unsigned workers) {
  // The transaction can create the table again: with one thread, the guessed kinds are checked as the
  // records go in.
  job.restartable = true;
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  // Named references, not a structured binding: clang before 16 (the WebAssembly build's) cannot capture
  // those in the lambdas below.
  auto &table = opened->table;
  auto &codec = opened->codec;
  auto &columns = opened->columns;
  auto &fields = opened->fields;
  auto &names = opened->names;
  std::string error;
  const std::string name = job.name;
  const std::string quoted = QuoteIdentifier(name);

  // Every way out of the transaction but its COMMIT: the statements finalized, then a rollback whose
  // result is checked, so that the database is left as it was.
  sqlite3_stmt *statement = nullptr;
  std::unique_ptr<SqliteSink> sink;
  auto abandon = [&](const std::string where, const std::string why) {
    sink.reset();
    sqlite3_finalize(statement);
    statement = nullptr;
    if (!why.empty()) Fail(job, where, why);
    std::string rollback;
    if (!database.Rollback(&rollback)) Fail(job, database.path(), rollback);
  };
  // Everything below happens in one transaction: the table appears whole or not at all.
  if (!database.Exec("BEGIN IMMEDIATE", &error)) return Fail(job, database.path(), database.LastError());
  // --truncate: the existing table is kept (its indexes, triggers, views) and emptied in this
  // transaction; the records go into its columns by name.
  const std::vector<std::string> columnNames = ColumnNames(Dialect::kSqlite, names, false);
  DdlOptions ddl;
  ddl.numeric = numeric;
  bool keep = false;
  if (database.HasTable(name)) {
    if (truncate) {
      if (const std::optional<std::string> missing = MissingColumn(database.db(), name, columnNames)) {
        return abandon(job.table, "cannot truncate and load: table " + quoted + " in " + database.path() +
                                      " has no column " + QuoteIdentifier(*missing));
      }
      keep = true;
      if (!database.Exec("DELETE FROM " + quoted, &error)) return abandon(database.path(), error);
    } else if (!replace) {
      return abandon(job.table,
                     "table " + quoted + " already exists in " + database.path() + " (use --replace or --truncate)");
    } else if (!database.Exec("DROP TABLE " + quoted, &error)) {
      return abandon(database.path(), error);
    }
  }
  // Created twice only when the date and time columns guessed from the first records did not hold.
  for (int attempt = 0;; ++attempt) {
    if (!keep && !database.Exec(CreateTableSql(Dialect::kSqlite, name, names, fields, ddl), &error)) {
      return abandon(database.path(), error);
    }
    std::string insert = "INSERT INTO " + quoted + " (";
    for (size_t i = 0; i < columnNames.size(); ++i) insert += (i == 0 ? "" : ",") + QuoteIdentifier(columnNames[i]);
    insert += ") VALUES (";
    for (size_t i = 0; i < names.size(); ++i) insert += i == 0 ? "?" : ",?";
    insert += ")";
    if (sqlite3_prepare_v2(database.db(), insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return abandon(database.path(), sqlite3_errmsg(database.db()));
    }
    sink = std::make_unique<SqliteSink>(database.db(), statement, fields, *codec, &job.tap, numeric, job.stop);
    // Several threads decode the chunks; this one inserts them, in order.
    const size_t fieldCount = table->fields().size();
    const Whole whole = ReadWhole(
        job, *opened, *sink, workers, selection,
        [&](std::string *why) {
          return SinkChunks<SqliteRowEncoder>::Make(
              *table, encoding, fieldCount, columns, &job.replaced,
              [numeric, &job](const std::vector<dezhost::Field> &chunkFields, TextCodec &chunkCodec,
                              OutBuffer &unused) {
                return std::make_unique<SqliteRowEncoder>(chunkFields, chunkCodec, unused, numeric, job.stop);
              },
              why);
        },
        [&](std::string_view records) { return sink->InsertRows(records); });
    const dezhost::ReadResult &result = whole.result;
    if (!whole.failed && !Stopped(job.stop)) sink->Finish();
    job.tap.table = nullptr;
    if (whole.failed) return abandon(job.table, whole.error);
    if (Stopped(job.stop)) {
      abandon("", "");
      job.outcome = Outcome::kInterrupted;
      return;
    }
    if (!sink->error().empty()) return abandon(database.path(), sink->error());
    const uint64_t replaced = sink->replaced();
    sink.reset();
    sqlite3_finalize(statement);
    statement = nullptr;
    if (attempt == 0 && !KindsHeld(job, *opened, whole)) {
      if (!database.Exec((keep ? "DELETE FROM " : "DROP TABLE ") + quoted, &error)) {
        return abandon(database.path(), error);
      }
      job.tap.table = table.get();
      continue;
    }
    if (!database.Exec("COMMIT", &error)) return abandon(database.path(), database.LastError());
    database.NoteCommitted(name, replace);
    job.replaced += replaced;
    WarnReplaced(job, encoding);
    FinishReading(job, result.accounting, database.path());
    return;
  }
}

namespace {

class SqliteOutput final : public Output {
 public:
  explicit SqliteOutput(const ExportRequest &request) : request_(request) {}
  bool Open(std::string *error) {
    return database_.Open(*request_.output, request_.busyTimeoutMs.value_or(5000), error);
  }
  const SqliteDatabase &database() const { return database_; }
  void Convert(Job &job, unsigned threads) override {
    ConvertSqlite(job, request_.encoding, request_.replace, request_.truncate, request_.numeric, request_.selection,
                  database_, threads);
  }
  int Finish(int status, ExportReporter &reporter) override {
    database_.OnReport([&](const std::string &reason) {
      reporter.Message({ExportMessage::Severity::kError, database_.path(), reason});
    });
    const int finished = database_.Finish(status);
    database_.OnReport(nullptr);
    return finished;
  }

 private:
  const ExportRequest &request_;
  SqliteDatabase database_;
};

std::unique_ptr<Output> OpenSqlite(const ExportPlan &plan, ExportReporter &reporter) {
  auto output = std::make_unique<SqliteOutput>(*plan.request);
  std::string error;
  const bool opened = output->Open(&error);
  const std::string &path = *plan.request->output;
  for (const std::string &reason : NoteReasons(path, output->database().notes())) {
    reporter.Message({ExportMessage::Severity::kNote, path, reason});
  }
  if (!opened) throw Refused(Refusal::kOutputFailed, {path, error});
  return output;
}

}  // namespace

const Writer kSqliteWriter = {nullptr, OpenSqlite, [] { return std::string(sqlite3_libversion()); }};

}  // namespace dez
