// SqliteRows: every row of an SQL query on the SQLite database at a path, for the tests that read
// dez's output back: values as type:value joined by |, "null" for NULL, reals with 17 digits; one row
// "cannot open PATH" or "error: ..." when the query cannot run. Header-only: the tests that use it link
// SQLite themselves.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

namespace deztest {

inline std::vector<std::string> SqliteRows(const std::string &path, const std::string &sql) {
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open " + path};
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
  }
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
          row += "null";
          break;
        case SQLITE_INTEGER:
          row += "int:" + std::to_string(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT: {
          char text[40];
          std::snprintf(text, sizeof text, "real:%.17g", sqlite3_column_double(st, i));
          row += text;
          break;
        }
        default:
          row += "text:" + std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

}  // namespace deztest
