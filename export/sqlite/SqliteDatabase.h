// SqliteDatabase: the database of an sqlite export, opened once for all its tables and used by one
// thread at a time. Each table goes in with a transaction of its own. An existing database is written
// in place. A new one is built under a temporary name beside it (.NAME.XXXXXX) and put in place by
// Finish once a table was committed to it, under its name only while no file has that name: a run
// never removes or replaces a database that it did not make. When another run put one there
// meanwhile, the tables are copied into that one instead, each whole or not at all.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace dez {

// kSqliteNewDatabaseSettings: what a new database is given before its first table. It is written by
// bulk loads, each table one transaction: 64 KiB pages (SQLite's largest) hold 16 times the rows of
// the default 4 KiB, so the B-tree splits and the pages written are fewer.
inline constexpr char kSqliteNewDatabaseSettings[] = "PRAGMA page_size = 65536";

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  ~SqliteDatabase();  // Finish, when it was not called
  SqliteDatabase(const SqliteDatabase &) = delete;
  SqliteDatabase &operator=(const SqliteDatabase &) = delete;

  // Open: opens the database at `path`, or a new one for it, and checks that it is a database; a
  // writer waits up to `busyTimeoutMs` for others. False with `*error`.
  bool Open(const std::string &path, int busyTimeoutMs, std::string *error);
  // Exec: runs `sql`. False with `*error` (SQLite's message).
  bool Exec(const std::string &sql, std::string *error);
  // HasTable: a table or other object of that name exists, ASCII case ignored as SQLite does.
  bool HasTable(const std::string &name);
  // Rollback: ends the open transaction without keeping anything of it, and makes sure that the
  // database file holds nothing of it either: after an I/O error such as a full disk SQLite ends the
  // transaction itself but leaves the journal for the next reader to play back, which this one then
  // does at once. False with `*error` when that cannot be done: the journal is then left beside the
  // database, which the next program that opens it rolls back. Every statement must be finalized.
  bool Rollback(std::string *error);
  // NoteCommitted: table `name` was committed (with --replace when `replace`).
  void NoteCommitted(const std::string &name, bool replace);
  // Finish: a new database that holds a committed table is put in place, else removed with its
  // journal; the connection is closed. Failures go to the OnReport function (else to stderr). The exit status: the
  // jobs' `status`, or 1 when a committed table did not reach the database.
  int Finish(int status);
  // OnReport: where Finish's failures go, each the reason about path().
  void OnReport(std::function<void(const std::string &reason)> report) { report_ = std::move(report); }

  // LeftoverNotes: what was found of earlier runs' temporary files beside the database (AtomicFile.h).
  const std::string &notes() const { return notes_; }
  // LastError: SQLite's message for the last call that failed, saying why a busy database failed.
  std::string LastError() const;
  sqlite3 *db() { return db_; }
  const std::string &path() const { return path_; }

 private:
  struct Committed {
    std::string name;
    bool replace;
  };
  bool OpenConnection(const std::string &file, bool created, std::string *error);
  void Close();
  void RemoveTemporary();
  // Merge: the committed tables copied from the temporary database into the one at path_.
  bool Merge();

  sqlite3 *db_ = nullptr;
  std::string path_;
  std::string temp_;  // the new database being built, or empty
  int holdFd_ = -1;   // open on temp_ while it is ours (MakeTemporary)
  int busyTimeoutMs_ = 0;
  std::vector<Committed> committed_;
  std::string notes_;
  bool finished_ = false;
  std::function<void(const std::string &)> report_;
  void Report(const std::string &reason) const;
};

}  // namespace dez
