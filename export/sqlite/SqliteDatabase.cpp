#include "export/sqlite/SqliteDatabase.h"

#include <unistd.h>

#include "host/Path.h"

namespace dez {

namespace {

// A new database is written by bulk loads, each table one transaction: 64 KiB pages (SQLite's largest)
// hold 16 times the rows of the default 4 KiB, so the B-tree splits and the pages written are fewer.
// The rollback journal and synchronous stay SQLite's defaults (DELETE, FULL): a crash during the load
// leaves the database as it was before the transaction (with none of its rows) or, for the first, an
// empty database that the run would have removed; the syncs of FULL come once per transaction, at its
// commit, and cost nothing next to the load. Existing databases keep their page size.
constexpr char kNewDatabaseSettings[] = "PRAGMA page_size = 65536";

}  // namespace

SqliteDatabase::~SqliteDatabase() {
  if (db_ != nullptr) sqlite3_close(db_);
  // A database this run created and left without any table is not left behind either.
  if (created_ && !committed_) ::unlink(path_.c_str());
}

bool SqliteDatabase::Open(const std::string &path, std::string *error) {
  // One thread at a time uses the connection: the locks around every call and every allocation's
  // statistics cost more than a row's insert.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  path_ = path;
  created_ = !dezhost::Exists(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      (created_ && !Exec(kNewDatabaseSettings, error)) || !Exec("PRAGMA schema_version", error)) {
    *error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  return true;
}

bool SqliteDatabase::Exec(const std::string &sql, std::string *error) {
  char *message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool SqliteDatabase::HasTable(const std::string &name) {
  sqlite3_stmt *query = nullptr;
  sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &query, nullptr);
  sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const bool found = sqlite3_step(query) == SQLITE_ROW;
  sqlite3_finalize(query);
  return found;
}

void SqliteDatabase::Rollback() {
  std::string ignored;
  Exec("ROLLBACK", &ignored);
}

}  // namespace dez
