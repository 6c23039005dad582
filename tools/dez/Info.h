// The info command: the format name, filter id, field count, record count and data file of one table.
#pragma once

#include <string>

namespace dez {

// RunInfo: prints what is known of the table at `path`, reading every record to count them. The exit
// status: 0, 1 when the table cannot be opened or its data ends inside a record, 130 when interrupted.
int RunInfo(const std::string &path);

}  // namespace dez
