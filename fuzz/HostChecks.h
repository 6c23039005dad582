// HostChecks: what must hold of the host once a table's session is over, whatever the input: every
// file that the filter opened is closed, it closed none of the host's own files, the definition file
// came back from VwLocalDown, and the native memory is all given back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/Convert.h"
#include "tests/support/NativeFaults.h"

namespace dezfuzz {

// `hadStream`: VwLocalUp gave a stream (asked before Session::Finish). Call after Session::Finish.
inline void ExpectHostReleased(deztest::Session &session, bool hadStream, int64_t nativeLiveBefore) {
  deztest::MemDirectory &directory = session.directory();
  const char *broken = nullptr;
  if (directory.LiveFiles() != 0) broken = "every file the filter opened is closed";
  if (directory.BadCloses() != 0) broken = "the filter closes no file of the host's";
  if (deztest::NativeStats().live != nativeLiveBefore) broken = "native memory is given back";
  if (hadStream && session.returnedFile() != session.hostFile()) {
    broken = "VwLocalDown hands back the host's own file";
  }
  if (broken != nullptr) {
    std::fprintf(stderr, "dez fuzz: broken promise: %s (live files %lld, bad closes %lld)\n", broken,
                 static_cast<long long>(directory.LiveFiles()), static_cast<long long>(directory.BadCloses()));
    std::abort();
  }
}

}  // namespace dezfuzz
