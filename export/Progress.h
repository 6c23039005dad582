// Progress of the tables being converted, shared between the threads that convert them and the main
// thread that shows it on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/DezHost.h"

namespace dez {

// ProgressTap: one table's counters. Written by the thread that drives the table, read by the display.
struct ProgressTap {
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> position{0};  // data file bytes behind the record cursor
  std::atomic<int64_t> dataSize{-1};
  const dezhost::Table *table = nullptr;  // set by the driving thread; read only there

  // Record: `n` records are written. The cursor is sampled now and then: it lives in the FilterProc,
  // which only the driving thread may read.
  void Record(uint64_t n) {
    records.store(n, std::memory_order_relaxed);
    if ((n & 1023) == 0 && table != nullptr) position.store(table->position(), std::memory_order_relaxed);
  }
};

// ProgressFigures: what one progress line tells, summed over the tables shown.
struct ProgressFigures {
  std::string label;  // the table's path (one table), or empty
  size_t tables = 1;  // tables in the run
  size_t tablesDone = 0;
  uint64_t records = 0;     // records written so far
  uint64_t bytesDone = 0;   // data file bytes behind the cursors
  uint64_t bytesTotal = 0;  // data file bytes of all tables; 0 when unknown
  double seconds = 0;       // since the run began
};

// ProgressLine: the line for `figures`, at most `width` - 1 columns so that it never wraps, also when
// a terminal wraps at its last column: "LABEL  N/~M records  P%  R MB/s  m:ss  ETA m:ss" (for several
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
  // Draw: the line for these tables; done[i] tells whether taps[i]'s table is finished (its bytes then
  // count as read). Does nothing when the last line was drawn less than a tenth of a second ago.
  void Draw(const std::vector<ProgressTap *> &taps, const std::vector<bool> &done, const std::string &label);
  // Clear: removes the line, so that a message can be printed in its place.
  void Clear();

 private:
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace dez
