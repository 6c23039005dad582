// Ddl: the CREATE TABLE of a table in the SQL dialects dez writes for (SQLite, PostgreSQL, MySQL): the
// column types that hold each kind of value exactly, the names as each dialect quotes and folds them.
// Shared by dez schema --format sql, the SQLite export and the PostgreSQL load, so that all three
// declare the same table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"

namespace dez {

enum class Dialect { kSqlite, kPostgres, kMysql };

// DialectNamed: "sqlite", "postgres" (or "postgresql"), "mysql"; nothing for any other name.
std::optional<Dialect> DialectNamed(std::string_view name);

// ColumnTypeName: the declared type of a column of values of `type`:
//   int32 INTEGER / integer / INT, int64 BIGINT / bigint / BIGINT, float32 REAL / real / FLOAT,
//   float64 DOUBLE / double precision / DOUBLE, date DATE / date / DATE, time TIME / time / TIME,
//   text (and a field without values) TEXT / text / TEXT.
// SQLite's names keep its affinities: BIGINT is INTEGER, DOUBLE is REAL, DATE and TIME hold ISO text.
const char *ColumnTypeName(Dialect dialect, dezhost::ValueType type);

// QuoteName: `name` as an identifier of the dialect: "name" (inner " doubled), or `name` for MySQL
// (inner ` doubled).
std::string QuoteName(Dialect dialect, std::string_view name);

// FoldName: the name a table or column gets in the dialect: for PostgreSQL its ASCII letters in lower
// case, as the server folds names written without quotes, unless `keepCase`, and cut to the server's
// 63 bytes (at a character boundary); else `name` as it is.
std::string FoldName(Dialect dialect, std::string_view name, bool keepCase);

// ColumnNames: the folded `names` (UniqueNames' output), a name equal to an earlier one after folding
// getting _2, _3, ... (the first suffix not taken), as UniqueNames does; for PostgreSQL the suffix
// replaces the name's end where it would pass 63 bytes.
std::vector<std::string> ColumnNames(Dialect dialect, const std::vector<std::string> &names, bool keepCase);

// ColumnType: the declared type of `field`'s column: ColumnTypeName of its type, or with `numeric`
// (--numeric) NUMERIC(width,places) for a real field with decimal places (Numeric.h).
std::string ColumnType(Dialect dialect, const dezhost::Field &field, bool numeric);

struct DdlOptions {
  bool numeric = false;   // real fields with decimal places as NUMERIC(width,places)
  bool keepCase = false;  // PostgreSQL: names as stored, quoted
  std::string schema;     // when not empty, the table is created in this schema (named as given)
};

// CreateTableSql: CREATE TABLE name (one column per line, names from ColumnNames, types from
// ColumnTypeName of each field's type);, ending in ";\n".
std::string CreateTableSql(Dialect dialect, const std::string &table, const std::vector<std::string> &names,
                           const std::vector<dezhost::Field> &fields, const DdlOptions &options = {});

}  // namespace dez
