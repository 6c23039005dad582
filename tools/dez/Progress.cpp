/*
 * Adds up the counters of the taps and redraws one line on stderr over the previous one. The loads
 * are relaxed, so the figures of one line may be moments apart, which affects the display alone.
 * Draw sets shown_ and Clear resets it, so Clear writes nothing unless a line is up.
 */
#include "tools/dez/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace dez {

ProgressDisplay::ProgressDisplay(bool wanted)
    : active_(wanted && ::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

void ProgressDisplay::Draw(const std::vector<ProgressTap *> &taps, size_t done, const std::string &label) {
  if (!active_) return;
  uint64_t records = 0;
  uint64_t bytes = 0;
  uint64_t total = 0;
  for (const ProgressTap *tap : taps) {
    records += tap->records.load(std::memory_order_relaxed);
    const int64_t size = tap->dataSize.load(std::memory_order_relaxed);
    // A size of -1 or 0 keeps the table out of both sums; the cap below keeps percent within 100.
    if (size > 0) {
      total += static_cast<uint64_t>(size);
      bytes += std::min<uint64_t>(tap->position.load(std::memory_order_relaxed), static_cast<uint64_t>(size));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // 50 MB of 200 MB after 10 seconds gives 5.0 MB/s and 25%.
  const double mbPerSecond = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
  const double percent = total > 0 ? 100.0 * static_cast<double>(bytes) / static_cast<double>(total) : 0;
  char line[256];
  if (taps.size() == 1) {
    std::snprintf(line, sizeof line, "\r\x1b[K%s: %llu records, %.1f MB/s, %.0f%%", label.c_str(),
                  static_cast<unsigned long long>(records), mbPerSecond, percent);
  } else {
    std::snprintf(line, sizeof line, "\r\x1b[K%zu/%zu tables, %llu records, %.1f MB/s, %.0f%%", done,
                  taps.size(), static_cast<unsigned long long>(records), mbPerSecond, percent);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressDisplay::Clear() {
  if (!active_ || !shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace dez
