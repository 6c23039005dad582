/*
 * Fills in a table's size and record slots ahead of time, and adds up the counters of several
 * tables into one set of figures. Measure stores into a tap what Figures later loads from it. Each
 * load is relaxed and separate, so the figures are no snapshot of one instant.
 */
#include "export/Progress.h"

#include <algorithm>
#include <memory>

namespace dez {

void Measure(ProgressTap &tap, const std::string &path, const dezhost::TableOptions &options) {
  if (tap.slots.load(std::memory_order_relaxed) > 0) return;
  const std::unique_ptr<dezhost::Table> table = dezhost::Table::Open(path, nullptr, options);
  if (!table || table->dataSize() < 0) return;
  tap.dataSize.store(table->dataSize(), std::memory_order_relaxed);
  const uint32_t length = table->LearnRecordLength();
  // A length of 0 leaves the slots unknown and must not reach the division; 1000 bytes at 48 a
  // record give 20 slots.
  if (length > 0) tap.slots.store(static_cast<uint64_t>(table->dataSize()) / length, std::memory_order_relaxed);
}

ProgressFigures Figures(const std::vector<ProgressTap *> &taps, const std::vector<bool> &done, const std::string &label,
                        double seconds) {
  ProgressFigures figures;
  figures.label = label;
  figures.tables = taps.size();
  bool allSlots = true;
  for (size_t i = 0; i < taps.size(); ++i) {
    const ProgressTap *tap = taps[i];
    const uint64_t slots = tap->slots.load(std::memory_order_relaxed);
    allSlots = allSlots && slots > 0;
    figures.slots += slots;
    const bool findingDates = tap->findingDates.load(std::memory_order_relaxed);
    figures.findingDates = figures.findingDates || findingDates;
    const bool finished = i < done.size() && done[i];
    figures.tablesDone += finished ? 1 : 0;
    figures.records += tap->records.load(std::memory_order_relaxed);
    const int64_t size = tap->dataSize.load(std::memory_order_relaxed);
    if (findingDates && size > 0) {
      figures.firstPassTotal += static_cast<uint64_t>(size);
      figures.firstPassDone +=
          std::min<uint64_t>(tap->firstPass.load(std::memory_order_relaxed), static_cast<uint64_t>(size));
    }
    if (size > 0) {
      const auto bytes = static_cast<uint64_t>(size);
      figures.bytesTotal += bytes;
      // Record samples the position only at multiples of 1024 records, so a finished table counts
      // its full size instead; the bound keeps the bytes done within the total.
      figures.bytesDone += finished ? bytes : std::min<uint64_t>(tap->position.load(std::memory_order_relaxed), bytes);
    }
  }
  // A sum without some table's slots would be too low, so one unknown table makes the total
  // unknown.
  if (!allSlots) figures.slots = 0;
  figures.seconds = seconds;
  return figures;
}

}  // namespace dez
