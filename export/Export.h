// The export of DataEase tables: the one entry point of the export library, which every front end
// (the dez tool, the C API's dez_export, Python's dez.export) drives.
//
//   dez::ExportRequest request;
//   request.tables = {"data/"};                  // definition files, or directories of them
//   request.output = "out.db";                   // a file, a directory, a server URI; absent: stdout
//   request.format = "sqlite";                   // a name of the format table; empty: from the output
//   MyReporter reporter;                         // a dez::ExportReporter: progress, messages, tables
//   const dez::ExportResult result = dez::Export(request, reporter);
//   if (result.refusal) ...                      // refused before any table: result.message says why
//   // else result.status: 0 exact, 1 a table failed, 3 warnings, 130 interrupted; result.tables
//
// The reporter's calls come one at a time, from the thread that called Export; only a Message about
// the output (not a table's: a PostgreSQL load waiting for a lock) may come from a thread of the
// export. The library prints nothing and decides nothing about a terminal: that is the front end's,
// through the reporter. The tool's reporter is tools/dez/ExportCommand.h; the C API's, capi/Export.cpp.
//
// For a binding (Python's dez.export): fill the request from the keyword arguments (each option that
// is not given stays absent, so that the plan refuses it for a format it does not fit, as dez does),
// release the interpreter around Export, and take it back in each reporter call (a Message may come
// from another thread). Return result.tables as the summaries; raise for result.refusal with
// result.message (RowOf(*result.refusal).id names the refusal); Message's warnings become warnings.
// To stop an export, point request.stop at a flag of its own and set it, e.g. from Progress when a
// signal is pending: other exports of the process go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/Jobs.h"
#include "export/Progress.h"
#include "export/Refusals.h"
#include "export/Selection.h"
#include "host/DezHost.h"

namespace dez {

struct ExportRequest {
  std::vector<std::string> tables;    // definition files, and directories that stand for the ones in them
  std::string format;                 // a name of Formats(), any case; empty: from the output (its extension,
                                      // a server URI), else csv
  std::optional<std::string> output;  // a file, a directory (for several tables), or a server URI;
                                      // absent: standard output
  std::string encoding = "cp437";     // of the tables' texts: cp437, utf-8, raw or any iconv name
  // csv and tsv
  bool header = true;
  std::optional<char> delimiter;        // csv; absent: ','
  std::optional<std::string> nullText;  // absent: empty for csv, \N for tsv
  bool crlf = false;                    // csv: CR LF line ends
  bool bom = false;                     // csv: a UTF-8 byte order mark first
  std::optional<bool> quoteAll;         // csv: every value and name in quotes (--quote all); absent: minimal
  // sqlite and postgresql: a table of the same name is replaced (else the table fails)
  bool replace = false;
  std::optional<int> busyTimeoutMs;  // sqlite: how long to wait for another writer of the database; absent: 5000
  // sqlite and postgresql: real fields with decimal places as NUMERIC(width,places) columns (--numeric)
  bool numeric = false;
  // sql: the dialect of the script: sqlite, postgres (postgresql) or mysql; absent: sqlite
  std::optional<std::string> dialect;
  // postgresql
  bool append = false;                // the records go into an existing table with the same columns
  bool truncate = false;              // an existing table kept, its rows replaced by the new ones
  std::optional<std::string> schema;  // absent: the first schema of the search_path
  bool createSchema = false;
  bool keepCase = false;
  std::optional<double> lockTimeout;  // seconds a statement may wait for a lock; absent: as long as it takes
  // parquet
  std::optional<std::string> compression;   // the codec of the pages: none, snappy, gzip or zstd; absent: zstd
  std::optional<uint64_t> rowGroupRecords;  // records per row group; absent: from the table's record width
  dezhost::TableOptions tableOptions;       // how the tables are opened: dates
  unsigned jobs = 1;                        // tables converted at once; the jobs left split a table
  Selection selection;                      // columns, offset, limit
  bool nameByFolder = false;                // tables named FOLDER_NAME (TableNameByFolder)
  std::optional<std::string> tableName;     // the name of the only table
  // Set (from any thread, or a signal handler) to stop this export at the next record; it stays the
  // caller's, and must outlive the call. Null: the export runs to its end.
  const std::atomic<bool> *stop = nullptr;
};

// ExportMessage: something the user must hear about one table, or the output.
struct ExportMessage {
  enum class Severity {
    kNote,     // worth knowing, changes nothing (a table spread over several sheets)
    kWarning,  // converted, but not exactly: the export ends with status 3 unless a table failed
    kError,    // a table failed, or the output could not be written: status 1
  };
  Severity severity = Severity::kNote;
  std::string path;    // what it is about: the definition file, the output, the server (without password)
  std::string reason;  // in English, without the path
};

// TableSummary: how one table went.
struct TableSummary {
  std::string table;  // the definition file, as given (or found in a directory)
  std::string name;   // its name in the output
  Outcome outcome = Outcome::kConverted;
  bool warned = false;      // converted with a warning
  std::string destination;  // converted: where it went: a file, "stdout", the database, the workbook, the server
  uint64_t records = 0;     // converted: the records read
  uint64_t skipped = 0;     // converted: the deleted or damaged record slots passed over
  std::optional<uint64_t> written;  // converted with an offset or a limit: the records written
  std::string line;                 // converted: "PATH: N records (K skipped)[, W written] -> DESTINATION"; else empty
};

// ExportReporter: what an export tells as it goes. Every method has a default that ignores it.
class ExportReporter {
 public:
  virtual ~ExportReporter() = default;
  // Progress: the figures of the tables being converted, at most ten times a second.
  virtual void Progress(const ProgressFigures &figures) { (void)figures; }
  // Message: a table's messages in table order, each table's just before its TableDone; the output's
  // when they arise (those from a thread of the export too, one call at a time all the same).
  virtual void Message(const ExportMessage &message) { (void)message; }
  // TableDone: each table, in table order, as soon as it and the ones before it are done.
  virtual void TableDone(const TableSummary &table) { (void)table; }
  // Writing: after the last table, a format that writes its one file only then (a workbook: seconds
  // for a million records) is writing `output`: `finished` false before, true after.
  virtual void Writing(const std::string &output, bool finished) {
    (void)output;
    (void)finished;
  }
};

struct ExportResult {
  int status = 0;                    // 0 every table exact; 1 a table failed (or the output); 2 refused;
                                     // 3 converted with warnings; 130 interrupted
  std::optional<Refusal> refusal;    // refused before any table: which row of Refusals()
  std::string message;               // refused: why (status 2: a request that does not fit; 1: an output
                                     // that cannot be made)
  std::vector<TableSummary> tables;  // in table order; empty when refused
};

// Export: converts the tables of `request`. A request that does not fit together is refused before
// anything is written. Stops at the next record once *request.stop is set, taking back what it began
// (status 130).
ExportResult Export(const ExportRequest &request, ExportReporter &reporter);

}  // namespace dez
