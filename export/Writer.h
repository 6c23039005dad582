// What a format's folder gives the format table: a writer that opens the output of a planned export
// and converts its tables into it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "export/Export.h"
#include "export/Format.h"
#include "export/Jobs.h"

namespace dez {

// PlannedTable: one table of the export and where it goes.
struct PlannedTable {
  std::string table;   // the definition file
  std::string name;    // its name in the output
  std::string target;  // its own output file; empty for standard output, or an output that all tables share
};

// ExportPlan: an export that fits together, as PlanExport makes it.
struct ExportPlan {
  const ExportRequest *request = nullptr;
  const FormatRow *format = nullptr;
  std::vector<PlannedTable> tables;
  bool toDirectory = false;  // a file per table in the directory *request->output (made if need be)
  size_t workers = 1;        // tables converted at once
  unsigned split = 1;        // the threads of each table
};

// PlanExport: the plan of `request`, or a Refused (export/Refusals.h) for a request that does not fit
// together. Reads the tables' fields only to check --columns; writes nothing.
ExportPlan PlanExport(const ExportRequest &request);

// Output: what the tables of one export are written into.
class Output {
 public:
  virtual ~Output() = default;
  // Convert: one table, on `threads` threads when that pays; failures, warnings and interrupts go to
  // the job. Called by the export's workers: one at a time for a kOneFile format.
  virtual void Convert(Job &job, unsigned threads) = 0;
  // Finish: after the last table, with the export's status so far: the status to end with.
  virtual int Finish(int status, ExportReporter &reporter) {
    (void)reporter;
    return status;
  }
};

struct Writer {
  // check: refuses (throws Refused) the options of the request that the writer cannot take; null for
  // none. Called by PlanExport, before anything is written.
  void (*check)(const ExportRequest &request);
  // open: the output of `plan`, before any table; throws Refused (kOutputFailed) when it cannot be made.
  std::unique_ptr<Output> (*open)(const ExportPlan &plan, ExportReporter &reporter);
  // version: the version of the library it writes with (FormatRow::library), as that library reports it
  // at run time; null for none.
  std::string (*version)();
};

}  // namespace dez
