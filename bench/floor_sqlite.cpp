// floor_sqlite: the typical table's rows inserted into a new SQLite database as dez's sqlite export
// inserts them (the same CREATE TABLE, typed values, 64 rows to one prepared statement, one
// transaction, 64 KiB pages), by a program that knows the table's layout (bench/TypicalFloor.h): the
// floor of SQLite's own work at dez's settings. A yardstick for bench/run-e2e, never used by dez.
//
//   floor_sqlite DIR/NAME.DBM OUT.db     (OUT.db must not exist)
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/TypicalFloor.h"

namespace {

constexpr int kColumns = 10;
constexpr int kRowsPerStatement = 64;

void Check(sqlite3 *db, int result, const char *what) {
  if (result != SQLITE_OK && result != SQLITE_DONE) {
    std::fprintf(stderr, "floor_sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void BindText(sqlite3_stmt *s, int column, std::string_view text) {
  sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string InsertSql(int rows) {
  std::string sql = "INSERT INTO \"T\" VALUES ";
  for (int r = 0; r < rows; ++r) sql += r == 0 ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
  return sql;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_sqlite DIR/NAME.DBM OUT.db\n");
    return 2;
  }
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3 *db = nullptr;
  Check(db, sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        "open");
  Check(db, sqlite3_exec(db, "PRAGMA page_size = 65536", nullptr, nullptr, nullptr), "page_size");
  Check(db,
        sqlite3_exec(db,
                     "CREATE TABLE \"T\" (\"ID\" INTEGER, \"NAME\" TEXT, \"CITY\" TEXT, \"PHONE\" TEXT, "
                     "\"QTY\" INTEGER, \"PRICE\" DOUBLE, \"SINCE\" DATE, \"TIER\" TEXT, \"NOTE\" TEXT, "
                     "\"FLAGS\" INTEGER)",
                     nullptr, nullptr, nullptr),
        "create");
  Check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
  sqlite3_stmt *batch = nullptr;
  const std::string batchSql = InsertSql(kRowsPerStatement);
  Check(db, sqlite3_prepare_v2(db, batchSql.c_str(), -1, &batch, nullptr), "prepare");

  // The rows of one batch; their texts are copied out of the block, which the next read overwrites.
  struct Row {
    dezbench::FloorRecord v;
    std::string name, city, note;
  };
  static Row rows[kRowsPerStatement];
  auto bind = [](sqlite3_stmt *s, int first, Row &row) {
    const dezbench::FloorRecord &v = row.v;
    if (v.hasId)
      sqlite3_bind_int64(s, first + 1, v.id);
    else
      sqlite3_bind_null(s, first + 1);
    BindText(s, first + 2, row.name);
    BindText(s, first + 3, row.city);
    BindText(s, first + 4, std::string_view(v.phone, sizeof v.phone));
    if (v.hasQty)
      sqlite3_bind_int64(s, first + 5, v.qty);
    else
      sqlite3_bind_null(s, first + 5);
    sqlite3_bind_double(s, first + 6, v.price);
    if (v.hasDate)
      BindText(s, first + 7, std::string_view(v.date, sizeof v.date));
    else
      sqlite3_bind_null(s, first + 7);
    if (v.tier.empty())
      sqlite3_bind_null(s, first + 8);
    else
      BindText(s, first + 8, v.tier);
    BindText(s, first + 9, row.note);
    if (v.hasFlags)
      sqlite3_bind_int64(s, first + 10, v.flags);
    else
      sqlite3_bind_null(s, first + 10);
  };
  const dezbench::FloorLayout layout;
  int held = 0;
  dezbench::FloorRead(argv[1], layout, [&](const uint8_t *record) {
    Row &row = rows[held];
    dezbench::FloorDecode(layout, record, row.v);
    row.name.assign(row.v.name);
    row.city.assign(row.v.city);
    row.note.assign(row.v.note);
    if (++held < kRowsPerStatement) return;
    for (int r = 0; r < kRowsPerStatement; ++r) bind(batch, r * kColumns, rows[r]);
    Check(db, sqlite3_step(batch), "insert");
    sqlite3_reset(batch);
    held = 0;
  });
  // The rows left over, one statement each.
  if (held > 0) {
    sqlite3_stmt *one = nullptr;
    const std::string oneSql = InsertSql(1);
    Check(db, sqlite3_prepare_v2(db, oneSql.c_str(), -1, &one, nullptr), "prepare");
    for (int r = 0; r < held; ++r) {
      bind(one, 0, rows[r]);
      Check(db, sqlite3_step(one), "insert");
      sqlite3_reset(one);
    }
    sqlite3_finalize(one);
  }
  sqlite3_finalize(batch);
  Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  sqlite3_close(db);
  return 0;
}
