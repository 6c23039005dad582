// dez export on a terminal: the export library's reporter that draws the progress line and prints the
// messages and summary lines on stderr.
#pragma once

#include <string>

#include "export/Export.h"
#include "tools/dez/ProgressLine.h"

namespace dez {

// TerminalReporter: messages as "dez: PATH: reason"; with `quiet` no progress line and no summary
// lines; else the progress line when stderr is a terminal, and the summary lines there or with `verbose`.
class TerminalReporter final : public ExportReporter {
 public:
  TerminalReporter(bool quiet, bool verbose);
  ~TerminalReporter() override;
  void Progress(const ProgressFigures &figures) override;
  void Message(const ExportMessage &message) override;
  void TableDone(const TableSummary &table) override;
  void Writing(const std::string &output, bool finished) override;

 private:
  ProgressDisplay display_;
  bool summaries_;
  bool terminal_;  // stderr is a terminal and the lines about work in hand are wanted
};

// RunExport: the export of `request` reported on stderr; its exit status. Throws UsageError for a
// request refused with status 2.
int RunExport(const ExportRequest &request, bool quiet, bool verbose);

}  // namespace dez
