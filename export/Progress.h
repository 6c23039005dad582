// Progress of the tables being converted: the counters that the threads converting them keep, and the
// figures the export reports from them.
#pragma once

#include <atomic>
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
  std::atomic<uint64_t> slots{0};         // record slots of the data file (its size / the record length); 0: unknown
  std::atomic<bool> findingDates{false};  // the first pass that finds date and time columns is running
  std::atomic<uint64_t> firstPass{0};     // data file bytes that pass has gone through (DetectKinds)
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
  uint64_t records = 0;         // records written so far
  uint64_t bytesDone = 0;       // data file bytes behind the cursors
  uint64_t bytesTotal = 0;      // data file bytes of all tables; 0 when unknown
  uint64_t slots = 0;           // record slots of all tables, once every table's is known; else 0
  bool findingDates = false;    // a table's first pass is finding its date and time columns
  uint64_t firstPassDone = 0;   // the data file bytes those passes have gone through
  uint64_t firstPassTotal = 0;  // the data file bytes of the tables in such a pass; 0: none, or unknown
  double seconds = 0;           // since the run began
};

// Figures: the figures of the tables of `taps` (done[i]: taps[i]'s table is finished, its bytes all
// read), `seconds` after the run began; `label` for a single table.
// Measure: the data file size and record slots of `tap`'s table (at `path`, opened with `options`) when
// its tap does not have them yet, so that the figures count every table from the start. Cheap: an
// open and a few records.
void Measure(ProgressTap &tap, const std::string &path, const dezhost::TableOptions &options);

ProgressFigures Figures(const std::vector<ProgressTap *> &taps, const std::vector<bool> &done, const std::string &label,
                        double seconds);

}  // namespace dez
