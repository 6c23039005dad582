// fuzz_table: one input is a whole table, definition file and data file (see FuzzInput.h), converted
// in the host's order through an in-memory host: VwAllocProc, VwLocalUp, VwStreamOpen, VwStreamSection,
// VwStreamRead, VwLocalDown, VwFreeProc. Every output call is checked as it happens.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"
#include "fuzz/HostChecks.h"
#include "fuzz/OutputChecker.h"
#include "fuzz/ValueOracle.h"
#include "tests/support/Convert.h"
#include "tests/support/NativeFaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const dezfuzz::TableInput input = dezfuzz::SplitTable(bytes, size);
  const int64_t nativeLive = deztest::NativeStats().live;
  deztest::ConvertOptions options;
  options.setupDirectory = [](deztest::MemDirectory &directory) { directory.logging = false; };
  deztest::Session session(input.definition, input.data, options);
  dezfuzz::OutputChecker checker(&input.data);
  dezfuzz::ValueOracle oracle(input.definition, input.data, /*faultFree=*/true);
  checker.SetOracle(&oracle);
  checker.Install(session.proc());
  const bool hadStream = session.stream() != nullptr;
  FilterInfo info{};
  if (checker.Open(session.stream(), "dir/TABLE.DBD", &info) == DEZ_STATUS_OK) {
    checker.Section(session.stream());
    checker.Read(session.stream());
  }
  session.Finish();
  dezfuzz::ExpectHostReleased(session, hadStream, nativeLive);
  return 0;
}
