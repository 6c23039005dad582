// The export command: every table given, converted to one output format, with diagnostics in the
// order of the tables whatever order the parallel jobs finish in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/Format.h"
#include "export/Selection.h"
#include "host/DezHost.h"
#include "tools/dez/Report.h"

namespace dez {

struct ExportOptions {
  std::vector<std::string> tables;  // as given: definition files and directories (TableArguments)
  std::optional<Format> format;     // absent: inferred from the output's extension, else csv
  std::optional<std::string> output;
  std::string encoding = "cp437";
  bool header = true;
  char delimiter = ',';
  std::optional<std::string> nullText;
  bool crlf = false;      // csv: CR LF line ends
  bool bom = false;       // csv: a UTF-8 byte order mark first
  bool quoteAll = false;  // csv: --quote all
  bool replace = false;
  int busyTimeoutMs = 5000;  // sqlite: how long to wait for another writer of the database
  bool truncate = false;     // sqlite, postgresql: an existing table kept, its rows replaced by the new ones
  // postgresql: where the tables go and how they are named.
  std::optional<std::string> schema;  // absent: the first schema of the search_path
  bool createSchema = false;
  bool append = false;
  bool keepCase = false;
  std::optional<double> lockTimeout;   // seconds a statement may wait for a lock
  dezhost::TableOptions tableOptions;  // how the tables are opened: dates (DateOptions)
  unsigned jobs = 1;
  bool quiet = false;
  bool verbose = false;                  // each table's summary line even when stderr is no terminal
  Selection selection;                   // --columns, --offset, --limit
  bool nameByFolder = false;             // tables named FOLDER_NAME (TableNameByFolder)
  std::optional<std::string> tableName;  // the name of the only table
  // The format-specific options given ("--delimiter", "--null", ...): each must apply to the format
  // (FormatRow::options).
  std::vector<std::string> formatOptions;
  // parquet: the page codec (none, snappy, gzip, zstd) and the records of a row group (0: chosen from
  // the table's record width).
  std::string compression = "zstd";
  uint64_t rowGroupRecords = 0;
};

// RunExport: converts the tables; the exit status, 0 when every table converted exactly, 1 when any
// failed, 3 when all converted but some with a warning, 130 when interrupted. Throws UsageError before any output when
// the options do not fit together.
int RunExport(const ExportOptions &options);

}  // namespace dez
