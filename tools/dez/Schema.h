// The schema command: the field list of one table, as text, JSON or SQL, on stdout.
#pragma once

#include <string>

namespace dez {

// RunSchema: prints the schema of the table at `path` in `format` ("text", "json" or "sql"), field
// names decoded with `encoding`. The exit status: 0, or 1 when the table cannot be opened. Throws
// UsageError for an unknown encoding.
int RunSchema(const std::string &path, const std::string &format, const std::string &encoding);

}  // namespace dez
