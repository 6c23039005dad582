// The schema command: the field lists of tables, as text, JSON or SQL, on stdout.
#pragma once

#include <string>
#include <vector>

#include "export/Ddl.h"
#include "host/DezHost.h"

namespace dez {

struct SchemaOptions {
  dezhost::TableOptions tableOptions;  // dates: the kinds shown are those an export gives
  unsigned threads = 1;                // for the first pass that finds date and time columns
  Dialect dialect = Dialect::kSqlite;  // --format sql
  bool keepCase = false;               // --format sql --dialect postgres: names as stored
  bool numeric = false;                // --format sql: real fields with decimal places as NUMERIC
};

// RunSchema: prints the schema of each table that the arguments name (TableArguments) in `format`
// ("text" or "sql", one blank line between tables; "json", one object, or an array of them when more
// than one argument was given or an argument was a directory), field names decoded with `encoding`.
// The exit status: 0; 1 when a table cannot be opened (the others are still printed); else 3 when a
// name held characters not valid in the encoding (shown as U+FFFD, with a warning). Throws
// UsageError for an unknown encoding. Each field shows its kind (date and time columns found as the
// export finds them, with options.tableOptions), the type SQLite declares for it and, for a column that
// looked like dates or times but stayed text, why; sql is the CREATE TABLE in options.dialect. A table
// whose records cannot be read for that counts as one that cannot be opened.
int RunSchema(const std::vector<std::string> &arguments, const std::string &format, const std::string &encoding,
              const SchemaOptions &options = {});

}  // namespace dez
