// The companion data file and the 2048-byte window through which its records are read. The data file
// is found by name and held open only inside one refill (and once inside VwStreamOpen).
#pragma once

#include <cstdint>
#include <cstring>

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

// WindowSpan: a fetched span of the data file in the window, bounded by the window's valid bytes.
// Byte k of the span is the data file byte at the span's offset + k while that lies in the window,
// and reads as 0 from the end of the valid bytes on; the first `length` bytes are always valid. Valid
// until the next WindowFetch.
struct WindowSpan {
  const uint8_t *bytes;  // the span's first byte in the window
  int32_t valid;         // valid window bytes from `bytes` on, at least the fetched length

  uint8_t At(int32_t k) const { return k < valid ? bytes[k] : 0; }
  // Copy: bytes 0 to count - 1 of the span into `out`, those past the valid ones as 0.
  void Copy(uint8_t *out, int32_t count) const {
    if (count <= valid) {
      std::memcpy(out, bytes, static_cast<size_t>(count));
      return;
    }
    int32_t k = 0;
    for (; k < count && k < valid; ++k) out[k] = bytes[k];
    for (; k < count; ++k) out[k] = 0;
  }
};

// FetchSpan: WindowFetch(offset, length) as a span. Returns false, with `span` unchanged, when the
// span is not available.
inline bool FetchSpan(int64_t offset, int32_t length, DezState &state, WindowSpan &span) {
  const int at = WindowFetch(offset, length, state);
  if (at < 0) return false;
  span.bytes = state.window + at;
  span.valid = state.windowLen - at;
  return true;
}
