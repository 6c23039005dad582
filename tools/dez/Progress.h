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
  std::atomic<uint64_t> position{0}; // data file bytes behind the record cursor
  std::atomic<int64_t> dataSize{-1};
  const dezhost::Table *table = nullptr; // set by the driving thread; read only there

  // Record: `n` records are written. The cursor is sampled now and then: it lives in the FilterProc,
  // which only the driving thread may read.
  void Record(uint64_t n) {
    records.store(n, std::memory_order_relaxed);
    if ((n & 1023) == 0 && table != nullptr) position.store(table->position(), std::memory_order_relaxed);
  }
};

// ProgressDisplay: one line on stderr, redrawn in place; inactive unless stderr is a terminal and the
// display is wanted.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool wanted);
  bool active() const { return active_; }
  // Draw: the line for these tables, of which `done` are finished.
  void Draw(const std::vector<ProgressTap *> &taps, size_t done, const std::string &label);
  // Clear: removes the line, so that a message can be printed in its place.
  void Clear();

 private:
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace dez
