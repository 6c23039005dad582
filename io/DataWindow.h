// The companion data file and the 2048-byte window through which its records are read. The data file
// is found by name and held open only inside one refill (and once inside VwStreamOpen).
#pragma once

#include <cstdint>

#include "filter/FilterProc.h"

// IsNoStream: true for the references that stand for no stream (null, or all ones).
inline bool IsNoStream(const BufStream *stream) { return stream == nullptr || stream == kNoStream; }

// OpenDataFile: a new stream over the data file `name`, opened through the definition file's HostFile:
// by the full name (kind 1), then by the bare name relative to the definition file (kind 9, 16-bit when
// getInfo 14 answers 4). Returns kNoStream when the name is empty or no open succeeds, or when memory
// runs out (a file opened by then is closed again).
BufStream *OpenDataFile(const char *name, DezState &state);

// CloseDataFile: destroys dataStream and closes its HostFile. Afterwards dataStream is null when the
// last open succeeded and kNoStream when it failed; it never refers to freed memory.
void CloseDataFile(DezState &state);

inline constexpr int64_t kWindowAddressable = int64_t{1} << 32;  // the data file's seek takes 32 bits

// WindowRefill: WindowFetch for a span the window does not hold: opens the data file, reads the window
// from exactly `offset` and closes the file. Only WindowFetch calls it.
int WindowRefill(int64_t offset, int32_t length, DezState &state);

// WindowFetch: makes `length` bytes of the data file from `offset` on available in state.window and
// returns their position there, or -1 (the file cannot be opened, sought or read, it ends inside the
// span, or the span reaches beyond what the 32-bit file interface addresses). A hit touches no file;
// a miss refills the window from exactly `offset`.
inline int WindowFetch(int64_t offset, int32_t length, DezState &state) {
  if (offset < 0 || length < 0 || offset + length > kWindowAddressable) return -1;
  const int64_t start = state.windowStart;
  if (start <= offset && offset + length <= start + state.windowLen) return static_cast<int>(offset - start);
  return WindowRefill(offset, length, state);
}

// WindowByte: the window byte at `position`, or 0 at or beyond the window's valid bytes.
inline uint8_t WindowByte(const DezState &state, int64_t position) {
  return position >= 0 && position < state.windowLen ? state.window[position] : 0;
}
