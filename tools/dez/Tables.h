// The tables command, which lists the tables that a command line names (TableArguments).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "export/TableArguments.h"
#include "host/DezHost.h"

namespace dez {

// Survey: a table opened and read through to count its records.
struct Survey {
  std::unique_ptr<dezhost::Table> table;  // null when it cannot be opened: `error` says why
  dezhost::OpenError error;
  dezhost::ReadResult result;  // the accounting of every record slot
  bool interrupted = false;    // the reading was interrupted: `result` holds what was read by then
};

// SurveyTable: the table at `path`, opened and read whole without keeping a value.
Survey SurveyTable(const std::string &path);

// RunTables: lists the tables that the arguments name, one line each on stdout: name, fields, records,
// data file, or the reason it cannot be opened; `format` "text" (aligned columns) or "json" (an
// array of objects). Warnings about a table's records go to stderr. The exit status: 0; 1 when a table
// cannot be opened; else 3 when one gave a warning; 130 when interrupted.
int RunTables(const std::vector<std::string> &arguments, const std::string &format);

}  // namespace dez
