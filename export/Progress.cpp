#include "export/Progress.h"

#include <algorithm>

namespace dez {

ProgressFigures Figures(const std::vector<ProgressTap *> &taps, const std::vector<bool> &done, const std::string &label,
                        double seconds) {
  ProgressFigures figures;
  figures.label = label;
  figures.tables = taps.size();
  for (size_t i = 0; i < taps.size(); ++i) {
    const ProgressTap *tap = taps[i];
    const bool finished = i < done.size() && done[i];
    figures.tablesDone += finished ? 1 : 0;
    figures.records += tap->records.load(std::memory_order_relaxed);
    const int64_t size = tap->dataSize.load(std::memory_order_relaxed);
    if (size > 0) {
      const auto bytes = static_cast<uint64_t>(size);
      figures.bytesTotal += bytes;
      figures.bytesDone += finished ? bytes : std::min<uint64_t>(tap->position.load(std::memory_order_relaxed), bytes);
    }
  }
  figures.seconds = seconds;
  return figures;
}

}  // namespace dez
