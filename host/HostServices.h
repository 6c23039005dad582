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

}  // namespace dezhost
