#include "tools/dez/ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dez {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kShortestLabel = 12;  // "abcd...wxyz": still tells tables apart

// Columns: the terminal columns of UTF-8 text, one per character.
size_t Columns(const std::string &text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Prefix: the first `columns` characters of `text`; Suffix: the last ones.
std::string Prefix(const std::string &text, size_t columns) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == columns) break;
  }
  return text.substr(0, at);
}

std::string Suffix(const std::string &text, size_t columns) {
  size_t at = text.size();
  for (size_t seen = 0; at > 0 && seen < columns;) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

// Shortened: `text` in at most `columns` columns, its middle replaced by "...".
std::string Shortened(const std::string &text, size_t columns) {
  if (Columns(text) <= columns) return text;
  if (columns <= 3) return Prefix(text, columns);
  const size_t keep = columns - 3;
  // The end of a path names the table: it keeps the larger half.
  return Prefix(text, keep / 2) + "..." + Suffix(text, keep - keep / 2);
}

// Grouped: `n` with a comma between groups of three digits, "1,234,567".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string Duration(double seconds) {
  const auto total = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  return text;
}

size_t TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char *columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 80;
}

}  // namespace

std::string ProgressLine(const ProgressFigures &f, size_t width) {
  const size_t room = width > 1 ? width - 1 : 0;
  const double fraction =
      f.bytesTotal > 0 ? std::min(1.0, static_cast<double>(f.bytesDone) / static_cast<double>(f.bytesTotal)) : 0;
  // The total: the slots of every table once they are known, else the records so far scaled to all
  // the bytes.
  std::string records = Grouped(f.records);
  if (f.slots > 0) {
    records += "/" + Grouped(std::max(f.slots, f.records));
  } else if (fraction > 0 && fraction < 1) {
    records += "/~" + Grouped(static_cast<uint64_t>(static_cast<double>(f.records) / fraction + 0.5));
  } else if (fraction >= 1) {
    records += "/" + Grouped(f.records);
  }
  records += " records";
  // The first pass over a table finds its date and time columns before any record is written.
  if (f.findingDates && f.records == 0) {
    records = "finding date columns";
    if (f.firstPassTotal > 0 && f.firstPassDone > 0) {
      char share[16];
      std::snprintf(share, sizeof share, " %.0f%%",
                    100 * static_cast<double>(f.firstPassDone) / static_cast<double>(f.firstPassTotal));
      records += share;
    }
  }
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f%%", 100 * fraction);
  char rate[32];
  const double mb = static_cast<double>(f.bytesDone) / 1e6;
  std::snprintf(rate, sizeof rate, "%.1f MB/s", f.seconds > 0 ? mb / f.seconds : 0.0);
  std::string eta = "ETA ";
  eta += fraction > 0 && f.seconds > 0 ? Duration(f.seconds * (1 - fraction) / fraction) : std::string("?");
  std::string head = f.tables > 1 ? std::to_string(f.tablesDone) + "/" + std::to_string(f.tables) + " tables" : f.label;

  // The parts in the order they are shown, and the order in which they claim the room left.
  const std::string parts[] = {records, percent, rate, Duration(f.seconds), eta};
  constexpr size_t kClaims[] = {1, 0, 4, 2, 3};  // percent, records, ETA, rate, elapsed
  bool shown[5] = {};
  auto join = [&](const std::string &first) {
    std::string line = first;
    for (size_t i = 0; i < 5; ++i) {
      if (shown[i]) line += (line.empty() ? "" : "  ") + parts[i];
    }
    return line;
  };
  for (bool &s : shown) s = true;
  if (f.tables <= 1 && Columns(join(head)) > room) {
    // The label gives up its middle, down to half the line, before any figure goes.
    const size_t others = Columns(join(std::string())) + 2;
    const size_t shortest = std::min(Columns(head), std::max(kShortestLabel, room / 2));
    head = Shortened(head, std::max(shortest, room > others ? room - others : 0));
  }
  for (bool &s : shown) s = false;
  for (const size_t claim : kClaims) {
    shown[claim] = true;
    if (Columns(join(head)) > room) shown[claim] = false;
  }
  std::string line = join(head);
  if (Columns(line) > room) line = Prefix(line, room);
  return line;
}

ProgressDisplay::ProgressDisplay(bool wanted) : active_(wanted && ::isatty(STDERR_FILENO) == 1) {}

void ProgressDisplay::Draw(const ProgressFigures &figures) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - lastDraw_ < kRedrawInterval) return;
  const std::string line = "\r\x1b[K" + ProgressLine(figures, TerminalWidth());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
  lastDraw_ = now;
}

void ProgressDisplay::Clear() {
  if (!active_ || !shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace dez
