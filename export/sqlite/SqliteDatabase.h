// SqliteDatabase: the database of an sqlite export, opened once for all its tables and used by one
// thread at a time. A database the run created is removed again unless a table was committed to it.
#pragma once

#include <sqlite3.h>

#include <string>

namespace dez {

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase &) = delete;
  SqliteDatabase &operator=(const SqliteDatabase &) = delete;

  // Open: opens `path`, creating it when absent, and checks that it is a database. False with `*error`.
  bool Open(const std::string &path, std::string *error);
  // Exec: runs `sql`. False with `*error` (SQLite's message).
  bool Exec(const std::string &sql, std::string *error);
  // HasTable: a table or other object of that name exists, ASCII case ignored as SQLite does.
  bool HasTable(const std::string &name);
  // Rollback: ends the open transaction without keeping anything of it.
  void Rollback();
  // NoteCommitted: a table was committed; the database stays even if this run created it.
  void NoteCommitted() { committed_ = true; }

  sqlite3 *db() { return db_; }
  const std::string &path() const { return path_; }

 private:
  sqlite3 *db_ = nullptr;
  std::string path_;
  bool created_ = false;  // absent before Open
  bool committed_ = false;
};

}  // namespace dez
