// The tables a command line names: a table argument is a definition file, or a directory that stands
// for the definition files in it. And the tables command, which lists them.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// TableArguments: the tables the arguments name, in order: a directory gives its definition files
// (extension "dbd" in any letter case, regular files only, not those of its subdirectories) sorted by
// name, ASCII case ignored; anything else is kept as given, and so is a directory without definition
// files whose own name is one (opening it fails with the reason). `anyDirectory` (optional) tells whether an
// argument was a directory. Throws UsageError for a directory without definition files or one that
// cannot be listed.
std::vector<std::string> TableArguments(const std::vector<std::string> &arguments, bool *anyDirectory = nullptr);

// TableNameByFolder: the name --name-by-folder gives the table at `path`: the name of the folder that
// holds it, "_", and its own name (TableNameOf); its own name alone when the folder has none (/).
std::string TableNameByFolder(const std::string &path);

// RunTables: lists the tables that the arguments name, one line each on stdout: name, fields, records,
// data file, or the reason it cannot be opened; `format` "text" (aligned columns) or "json" (an
// array of objects). Warnings about a table's records go to stderr. The exit status: 0; 1 when a table
// cannot be opened; else 3 when one gave a warning; 130 when interrupted.
int RunTables(const std::vector<std::string> &arguments, const std::string &format);

}  // namespace dez
