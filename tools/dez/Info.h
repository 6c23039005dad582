// The info command: what is known of each table: format name, filter id, fields, the accounting of
// every record slot, data file and its size.
#pragma once

#include <string>
#include <vector>

namespace dez {

// RunInfo: prints what is known of each table that the arguments name (TableArguments), reading every
// record to count them, in `format` "text" (a block of "label: value" lines per table, a blank line
// between blocks) or "json" (one object; an array of them when more than one argument was given or an
// argument was a directory). Warnings about a table's records go to stderr. The exit status: 0; 1 when
// a table cannot be opened; else 3 when one gave a warning; 130 when interrupted.
int RunInfo(const std::vector<std::string> &arguments, const std::string &format);

}  // namespace dez
