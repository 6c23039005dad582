#include "export/sqlite/SqliteDatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/AtomicFile.h"
#include "export/FieldNames.h"
#include "host/Path.h"

namespace dez {

namespace {

// The rollback journal and synchronous stay SQLite's defaults (DELETE, FULL): a crash during the load
// leaves the database as it was before the transaction; the syncs of FULL come once per transaction,
// at its commit, and cost nothing next to the load. Existing databases keep their page size.
bool Run(sqlite3 *db, const std::string &sql, std::string *error) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

bool RollBack(sqlite3 *db, std::string *error) {
  std::string why;
  if (sqlite3_get_autocommit(db) == 0 && !Run(db, "ROLLBACK", &why)) {
    *error = "the rollback failed: " + why;
    return false;
  }
  // A read plays back a journal that an I/O error left (the transaction is then over already).
  if (!Run(db, "SELECT count(*) FROM sqlite_master", &why)) {
    *error = "the rollback could not be completed (" + why +
             "); the database's -journal file holds what undoes it: keep it, the next program that "
             "opens the database with write access rolls it back";
    return false;
  }
  return true;
}

bool TableExists(sqlite3 *db, const char *schema, const std::string &name) {
  const std::string sql = std::string("SELECT 1 FROM ") + schema + ".sqlite_master WHERE name = ?1 COLLATE NOCASE";
  sqlite3_stmt *query = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const bool found = sqlite3_step(query) == SQLITE_ROW;
  sqlite3_finalize(query);
  return found;
}

// CreateSql: the statement that created table `name` of the temporary database, or empty.
std::string CreateSql(sqlite3 *db, const std::string &name) {
  sqlite3_stmt *query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT sql FROM dez_new.sqlite_master WHERE type = 'table' AND name = ?1", -1, &query,
                         nullptr) != SQLITE_OK) {
    return {};
  }
  sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  std::string sql;
  if (sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr) {
    sql = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
  }
  sqlite3_finalize(query);
  return sql;
}

std::string QuoteLiteral(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// SyncDirectory: the directory of `path` flushed, so that a name just given stays after a crash.
void SyncDirectory(const std::string &path) {
  const int fd = ::open(dezhost::ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// PutInPlace: `temp` given the name `path` only while nothing has it; 0, or the errno (EEXIST: a
// file has that name).
int PutInPlace(const std::string &temp, const std::string &path) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A file system without that rename: a second name, then the first one removed.
  if (::link(temp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

SqliteDatabase::~SqliteDatabase() { Finish(0); }

void SqliteDatabase::Report(const std::string &reason) const {
  if (report_) {
    report_(reason);
  } else {
    std::fprintf(stderr, "dez: %s: %s\n", path_.c_str(), reason.c_str());
  }
}

bool SqliteDatabase::Open(const std::string &path, int busyTimeoutMs, std::string *error) {
  // One thread at a time uses the connection: the locks around every call and every allocation's
  // statistics cost more than a row's insert.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  path_ = path;
  busyTimeoutMs_ = busyTimeoutMs;
  notes_ = LeftoverNotes(path);
  if (dezhost::Exists(path)) return OpenConnection(path, false, error);
  std::string temp;
  holdFd_ = MakeTemporary(path, &temp, error);
  if (holdFd_ < 0) return false;
  temp_ = temp;
  return OpenConnection(temp_, true, error);
}

bool SqliteDatabase::OpenConnection(const std::string &file, bool created, std::string *error) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if ((created && !Exec(kSqliteNewDatabaseSettings, error)) || !Exec("PRAGMA schema_version", error)) {
    *error = LastError();
    return false;
  }
  return true;
}

std::string SqliteDatabase::LastError() const {
  std::string why = sqlite3_errmsg(db_);
  if (sqlite3_errcode(db_) == SQLITE_BUSY) {
    why += " (another program held it for longer than --busy-timeout " + std::to_string(busyTimeoutMs_) + " ms)";
  }
  return why;
}

bool SqliteDatabase::Exec(const std::string &sql, std::string *error) { return Run(db_, sql, error); }

bool SqliteDatabase::HasTable(const std::string &name) { return TableExists(db_, "main", name); }

bool SqliteDatabase::Rollback(std::string *error) { return RollBack(db_, error); }

void SqliteDatabase::NoteCommitted(const std::string &name, bool replace) { committed_.push_back({name, replace}); }

void SqliteDatabase::Close() {
  // Every statement is finalized by now; a connection that still had one would close when it is.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteDatabase::RemoveTemporary() {
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    ::unlink((temp_ + "-journal").c_str());
  }
  temp_.clear();
  if (holdFd_ >= 0) ::close(holdFd_);
  holdFd_ = -1;
}

int SqliteDatabase::Finish(int status) {
  if (finished_) return status;
  finished_ = true;
  Close();
  if (temp_.empty()) return status;
  if (committed_.empty()) {
    RemoveTemporary();
    return status;
  }
  // A journal that a failed rollback left must be played back before the database gets a name that
  // the journal's name does not match.
  if (dezhost::Exists(temp_ + "-journal")) {
    sqlite3 *db = nullptr;
    std::string ignored;
    if (sqlite3_open_v2(temp_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      Run(db, "SELECT count(*) FROM sqlite_master", &ignored);
    }
    sqlite3_close_v2(db);
    if (dezhost::Exists(temp_ + "-journal")) {
      Report("the new database cannot be rolled back to its last table; it is kept as " + temp_ +
             ", with its journal, which the next program that opens it plays back");
      temp_.clear();  // the user's now
      RemoveTemporary();
      return 1;
    }
  }
  const int placed = PutInPlace(temp_, path_);
  if (placed == 0) {
    SyncDirectory(path_);
    temp_.clear();
    RemoveTemporary();
    return status;
  }
  if (placed == EEXIST) return Merge() ? status : 1;
  Report(std::string("cannot give the new database its name: ") + std::strerror(placed) + "; its tables are kept in " +
         temp_);
  temp_.clear();  // the user's now
  RemoveTemporary();
  return 1;
}

bool SqliteDatabase::Merge() {
  sqlite3 *db = nullptr;
  std::string error;
  auto report = [&](const std::string &why) { Report(why); };
  bool ok = true;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    report(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") +
           " (the database appeared while this run converted its tables, which are not written)");
    ok = false;
  } else {
    sqlite3_busy_timeout(db, busyTimeoutMs_);
    if (!Run(db, "ATTACH DATABASE " + QuoteLiteral(temp_) + " AS dez_new", &error)) {
      report(error + " (the database appeared while this run converted its tables, which are not written)");
      ok = false;
    }
  }
  // The database appeared while this run converted its tables: each goes into it in a transaction of
  // its own, as if it had been there from the start.
  for (size_t i = 0; ok && i < committed_.size(); ++i) {
    const std::string &name = committed_[i].name;
    const std::string quoted = QuoteIdentifier(name);
    const std::string create = CreateSql(db, name);
    bool done = Run(db, "BEGIN IMMEDIATE", &error);
    if (done && TableExists(db, "main", name)) {
      if (!committed_[i].replace) {
        error = "table " + quoted + " already exists in " + path_ + " (use --replace)";
        done = false;
      } else {
        done = Run(db, "DROP TABLE main." + quoted, &error);
      }
    }
    if (done && create.empty()) {
      error = "table " + quoted + " is missing from the new database";
      done = false;
    }
    done = done && Run(db, create, &error) &&
           Run(db, "INSERT INTO main." + quoted + " SELECT * FROM dez_new." + quoted, &error) &&
           Run(db, "COMMIT", &error);
    if (!done) {
      report(error);
      std::string rollback;
      if (!RollBack(db, &rollback)) {
        report(rollback);
        ok = false;
      }
      committed_[i].name.clear();
    }
  }
  bool all = ok;
  for (const Committed &table : committed_) all = all && !table.name.empty();
  if (db != nullptr) {
    Run(db, "DETACH DATABASE dez_new", &error);
    sqlite3_close_v2(db);
  }
  RemoveTemporary();
  return all;
}

}  // namespace dez
