// The host utility services that the filter imports: native memory, the global option store and the
// 8-bit to 16-bit string copy. The C functions are declared in filter/DezFilter.h and defined (and
// exported) by libdezhost; this header adds the host-side control of the option store. Counting and
// failing these calls is the tests' business (tests/support/NativeFaults.h), not the library's.
#pragma once

#include <cstdint>
#include <optional>

namespace dezhost {

// Option 112, the filter's stream buffer size in KiB. Absent by default; process-wide.
void SetBufferOption(std::optional<uint32_t> kib);

// DefinitionBufferKib: the option 112 answer whose buffer holds a definition file of `bytes` whole:
// whole KiB, at least 1 and at most 1024. The filter reads the descriptors and choice lists again for
// every record; a buffer that holds them all makes that cost no host call, however wide the table.
uint32_t DefinitionBufferKib(uint64_t bytes);

// ScopedThreadBufferOption: while it lives, option 112 answers `kib` on this thread, unless
// SetBufferOption gave the process a value. Table::Open holds one around VwLocalUp only, so that the
// definition file's stream is sized to the file and every other stream keeps the filter's default.
class ScopedThreadBufferOption {
 public:
  explicit ScopedThreadBufferOption(uint32_t kib);
  ~ScopedThreadBufferOption();
  ScopedThreadBufferOption(const ScopedThreadBufferOption &) = delete;
  ScopedThreadBufferOption &operator=(const ScopedThreadBufferOption &) = delete;

 private:
  int64_t previous_;
};

}  // namespace dezhost
