/*
 * Builds a CREATE TABLE statement as text, with names and column types spelled for one of three
 * SQL dialects. CreateTableSql drives the rest: it folds and quotes the table name, has
 * ColumnNames fold the column names and make them distinct, then pairs each with its ColumnType.
 * Folding comes before the duplicate check, since two names that differ as stored can become equal
 * once lowered or cut. Quoting comes last, so the quote characters count neither towards the
 * length limit nor in comparisons. The functions share no state.
 */
#include "export/Ddl.h"

#include <unordered_set>

#include "export/Numeric.h"

namespace dez {

namespace {

// Changes only the bytes A to Z, so the length stays the same and the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string LowerAscii(std::string_view name) {
  std::string folded(name);
  for (char &c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The server keeps the first 63 bytes of a longer name (NAMEDATALEN - 1): names are cut to that
// here, at a character boundary, so that what dez declares is what the server holds.
constexpr size_t kPostgresNameBytes = 63;

// name[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx), the
// cut moves back, so a character is dropped whole. With 62 ASCII letters and a two-byte character,
// a cut to 63 lands on its second byte and steps back to 62.
std::string CutTo(std::string name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

}  // namespace

std::optional<Dialect> DialectNamed(std::string_view name) {
  if (name == "sqlite") return Dialect::kSqlite;
  if (name == "postgres" || name == "postgresql") return Dialect::kPostgres;
  if (name == "mysql") return Dialect::kMysql;
  return std::nullopt;
}

const char *ColumnTypeName(Dialect dialect, dezhost::ValueType type) {
  using dezhost::ValueType;
  struct Names {
    const char *sqlite, *postgres, *mysql;
  };
  Names names{"TEXT", "text", "TEXT"};
  switch (type) {
    case ValueType::kInt32:
      names = {"INTEGER", "integer", "INT"};
      break;
    case ValueType::kInt64:
      names = {"BIGINT", "bigint", "BIGINT"};
      break;
    case ValueType::kFloat32:
      names = {"REAL", "real", "FLOAT"};
      break;
    case ValueType::kFloat64:
      names = {"DOUBLE", "double precision", "DOUBLE"};
      break;
    case ValueType::kDate:
      names = {"DATE", "date", "DATE"};
      break;
    case ValueType::kTime:
      names = {"TIME", "time", "TIME"};
      break;
    default:
      break;
  }
  return dialect == Dialect::kSqlite ? names.sqlite : dialect == Dialect::kPostgres ? names.postgres : names.mysql;
}

std::string ColumnType(Dialect dialect, const dezhost::Field &field, bool numeric) {
  // A negative NumericPlaces means the field has no NUMERIC form, and it keeps its plain type even
  // when `numeric` is set.
  if (numeric && NumericPlaces(field) >= 0) {
    return NumericType(field, dialect == Dialect::kPostgres ? NumericSpelling::kPostgres
                              : dialect == Dialect::kMysql  ? NumericSpelling::kMysql
                                                            : NumericSpelling::kSqlite);
  }
  return ColumnTypeName(dialect, field.type);
}

std::string QuoteName(Dialect dialect, std::string_view name) {
  const char quote = dialect == Dialect::kMysql ? '`' : '"';
  std::string quoted(1, quote);
  for (const char c : name) {
    quoted += c;
    // Doubling keeps a quote inside the name from ending the identifier: a"b becomes "a""b".
    if (c == quote) quoted += quote;
  }
  quoted += quote;
  return quoted;
}

std::string FoldName(Dialect dialect, std::string_view name, bool keepCase) {
  if (dialect != Dialect::kPostgres) return std::string(name);
  return CutTo(keepCase ? std::string(name) : LowerAscii(name), kPostgresNameBytes);
}

std::vector<std::string> ColumnNames(Dialect dialect, const std::vector<std::string> &names, bool keepCase) {
  // SQLite and MySQL compare column names without regard to ASCII case, PostgreSQL exactly; the names
  // are compared as the dialect does.
  const auto key = [&](std::string_view name) {
    return dialect == Dialect::kPostgres ? std::string(name) : LowerAscii(name);
  };
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  out.reserve(names.size());
  for (const std::string &stored : names) {
    std::string name = FoldName(dialect, stored, keepCase);
    if (taken.count(key(name)) != 0) {
      std::string candidate;
      // Candidates are checked against every name given out so far, suffixed ones included. For
      // SQLite, Name, NAME, name_2 become Name, NAME_2, name_2_2.
      for (int n = 2;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        candidate =
            dialect == Dialect::kPostgres ? CutTo(name, kPostgresNameBytes - suffix.size()) + suffix : name + suffix;
        if (taken.count(key(candidate)) == 0) break;
      }
      name = std::move(candidate);
    }
    // The key must be taken before the move below empties `name`.
    taken.insert(key(name));
    out.push_back(std::move(name));
  }
  return out;
}

std::string CreateTableSql(Dialect dialect, const std::string &table, const std::vector<std::string> &names,
                           const std::vector<dezhost::Field> &fields, const DdlOptions &options) {
  std::string qualified = QuoteName(dialect, FoldName(dialect, table, options.keepCase));
  if (!options.schema.empty()) {
    // Schema and table are quoted separately, so the dot between them stays a separator.
    qualified = QuoteName(dialect, options.schema) + "." + qualified;
  }
  const std::vector<std::string> columns = ColumnNames(dialect, names, options.keepCase);
  std::string sql = "CREATE TABLE " + qualified + " (\n";
  for (size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
    sql += "  " + QuoteName(dialect, columns[i]) + " " + ColumnType(dialect, fields[i], options.numeric);
    sql += i + 1 < fields.size() ? ",\n" : "\n";
  }
  sql += ");\n";
  return sql;
}

}  // namespace dez
