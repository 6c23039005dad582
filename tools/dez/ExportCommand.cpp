/*
 * Runs an export and shows its course on stderr. The export calls the reporter, whose printing
 * methods first clear the progress line so that text does not run into it. RunExport then turns
 * the result into an exit status or a UsageError.
 */
#include "tools/dez/ExportCommand.h"

#include <unistd.h>

#include <cstdio>

#include "tools/dez/Report.h"

namespace dez {

TerminalReporter::TerminalReporter(bool quiet, bool verbose)
    : display_(!quiet),
      summaries_(verbose || (!quiet && ::isatty(STDERR_FILENO) == 1)),
      terminal_(!quiet && ::isatty(STDERR_FILENO) == 1) {}

TerminalReporter::~TerminalReporter() { display_.Clear(); }

void TerminalReporter::Progress(const ProgressFigures &figures) { display_.Draw(figures); }

void TerminalReporter::Message(const ExportMessage &message) {
  display_.Clear();
  std::fprintf(stderr, "dez: %s: %s\n", message.path.c_str(), message.reason.c_str());
}

void TerminalReporter::TableDone(const TableSummary &table) {
  if (!summaries_ || table.line.empty()) return;
  display_.Clear();
  std::fprintf(stderr, "%s\n", table.line.c_str());
}

void TerminalReporter::Writing(const std::string &output, bool finished) {
  if (!terminal_) return;
  display_.Clear();
  if (finished) {
    // The "writing" line ended without a newline, so a carriage return and an erase to the row's
    // end remove it.
    std::fputs("\r\033[K", stderr);
  } else {
    std::fprintf(stderr, "dez: writing %s ...", output.c_str());
  }
}

int RunExport(const ExportRequest &request, bool quiet, bool verbose) {
  ExportResult result;
  {
    // The inner scope ends the reporter, clearing the progress line, before a refusal is printed
    // or thrown.
    TerminalReporter reporter(quiet, verbose);
    result = Export(request, reporter);
  }
  if (result.refusal && result.status == 2) throw UsageError(result.message);
  if (result.refusal) std::fprintf(stderr, "dez: %s\n", result.message.c_str());
  return result.status;
}

}  // namespace dez
