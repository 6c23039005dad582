// The schema command: the field lists of tables, as text, JSON or SQL, on stdout.
#pragma once

#include <string>
#include <vector>

namespace dez {

// RunSchema: prints the schema of each table that the arguments name (TableArguments) in `format`
// ("text" or "sql", one blank line between tables; "json", one object, or an array of them when more
// than one argument was given or an argument was a directory), field names decoded with `encoding`.
// The exit status: 0, or 1 when a table cannot be opened (the others are still printed). Throws
// UsageError for an unknown encoding.
int RunSchema(const std::vector<std::string> &arguments, const std::string &format, const std::string &encoding);

}  // namespace dez
