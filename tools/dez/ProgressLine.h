// The progress line of dez export on a terminal, drawn from the figures the export reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "export/Progress.h"

namespace dez {

// ProgressLine: the line for `figures`, at most `width` - 1 columns so that it never wraps, also when
// a terminal wraps at its last column: "LABEL  N/M records  P%  R MB/s  m:ss  ETA m:ss", numbers grouped
// by commas, M the record slots of every table, or ~M estimated from the bytes while some are unknown;
// "finding date columns" in place of the records while a first pass runs (for several
// tables "D/T tables" in place of the label). A long label is shortened in the middle ("..."), down to
// half the line; then the figures take the room left in this order, each only when it fits: percent,
// records, ETA, rate, elapsed time; what still does not fit is cut. A label's multi-byte characters
// are kept whole and counted as one column each.
std::string ProgressLine(const ProgressFigures &figures, size_t width);

// ProgressDisplay: one line on stderr, redrawn in place, at most 10 times a second; inactive unless
// stderr is a terminal and the display is wanted. It fits the terminal's width at each redraw.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool wanted);
  bool active() const { return active_; }
  // Draw: the line for `figures`. Does nothing when the last line was drawn less than a tenth of a
  // second ago.
  void Draw(const ProgressFigures &figures);
  // Clear: removes the line, so that a message can be printed in its place.
  void Clear();

 private:
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace dez
