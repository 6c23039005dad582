// Loads the built libdezfilter.so the way a host framework does: from a program that contains none of
// the filter, only the host utility functions (libdezhost), and reaches it by name through dlsym.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "filter/DezFilter.h"
#include "tests/support/NativeFaults.h"

#ifndef DEZ_FILTER_PATH
#error "DEZ_FILTER_PATH must name the built libdezfilter.so"
#endif

namespace {

// Opens the library once for the whole suite and lets each test resolve what it needs through the
// shared handle, so the checks cover exported names and binary layout rather than linked symbols.
// The tests cast raw addresses to the function types declared below the fixture, which must match
// the library's signatures because dlsym carries no type information. A failed load is recorded in
// the suite setup and reported by the per-test setup. Addresses obtained from the handle are
// usable only until the suite teardown closes it.
class LoadedFilter : public ::testing::Test {
 protected:
  // RTLD_NOW: every import, the six host utility functions among them, must resolve at load.
  static void SetUpTestSuite() {
    library = dlopen(DEZ_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    // Read straight after the failure, since a later dl call can replace or clear the message; the
    // std::string keeps its own copy.
    if (library == nullptr) loadError = dlerror();
  }
  static void TearDownTestSuite() {
    if (library != nullptr) dlclose(library);
    library = nullptr;
  }
  // A fatal failure here makes GoogleTest skip the test body, so no test looks up symbols through
  // a null handle.
  void SetUp() override { ASSERT_NE(library, nullptr) << DEZ_FILTER_PATH << ": " << loadError; }

  // Yields null for a name that cannot be found, so callers check the result before using it.
  static void *Symbol(const char *name) { return dlsym(library, name); }

  static void *library;
  static std::string loadError;
};

void *LoadedFilter::library = nullptr;
std::string LoadedFilter::loadError;

using GetRtnsFn = void(void **, uint32_t);
using GetInfoFn = int32_t(void *, uint32_t);
using AllocProcFn = FilterProc *(void);
using FreeProcFn = void(FilterProc *);
using SetSoRtnFn = void(uint32_t, OutRoutine, FilterProc *);

TEST_F(LoadedFilter, RoutineTableHoldsTheExportedEntryPoints) {
  // The name in each entry for table version 30; null where none is.
  const std::array<const char *, 36> kNames = {
      "VwStreamOpen", "VwStreamSection", "VwStreamRead",       "VwStreamTell", "VwStreamSeek",
      "VwGetInfo",    "VwGetData",       "VwSetData",          "VwLocalUp",    "VwLocalDown",
      "VwAllocProc",  "VwFreeProc",      "VwSetUser",          "VwSetSoRtn",   "VwStreamClose",
      nullptr,        nullptr,           "VwStreamReadRecord", "VwDoSpecial",
  };
  auto *getRtns = reinterpret_cast<GetRtnsFn *>(Symbol("VwGetRtns"));
  ASSERT_NE(getRtns, nullptr);
  std::array<void *, 40> table;
  // Distinct non-null seeds tell an entry written as null from one never touched; entry 36 starts
  // as 0x5E5E0024, for example.
  for (size_t n = 0; n < table.size(); ++n) table[n] = reinterpret_cast<void *>(0x5E5E0000 + n);

  getRtns(table.data(), 30);

  // The initializer names 19 entries and the rest of kNames is null, so entries 19 to 35 must have
  // been overwritten with null.
  for (size_t n = 0; n < kNames.size(); ++n) {
    SCOPED_TRACE("entry " + std::to_string(n) + " " + (kNames[n] ? kNames[n] : "(null)"));
    if (kNames[n] == nullptr) {
      EXPECT_EQ(table[n], nullptr);
    } else {
      void *named = Symbol(kNames[n]);
      // Without this, a missing export and a null entry would compare equal and pass.
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(table[n], named);
    }
  }
  // Entries 36 to 39 must keep their seeds, which shows that version 30 writes exactly 36 entries.
  for (size_t n = kNames.size(); n < table.size(); ++n) {
    EXPECT_EQ(table[n], reinterpret_cast<void *>(0x5E5E0000 + n)) << "entry " << n;
  }
  // Reachable by name only.
  for (const char *name : {"VwGetRtns", "VwGetSectionData", "VwSetSectionData", "SODummy"}) {
    SCOPED_TRACE(name);
    void *named = Symbol(name);
    ASSERT_NE(named, nullptr);
    for (void *entry : table) EXPECT_NE(entry, named);
  }
}

TEST_F(LoadedFilter, GetInfoAnswersThroughDlsym) {
  struct InfoCase {
    uint32_t id;
    int32_t result;
    const char *answer;  // bytes written from the buffer's start
    // Counts the terminator where one is written: "Aug 20 2018" is 11 characters, so 12 bytes.
    size_t length;
  };
  // Numbers are little-endian: B5 04 is 0x04B5, or 1205, and A0 0C is 0x0CA0, or 3232. Id 14
  // expects result 0 and an untouched buffer.
  const InfoCase kCases[] = {
      {7, 1, "\xB5\x04", 2},  // filter id 1205
      {2, 1, "\xA0\x0C", 2},  // 3232, the size of the filter's state
      {12, 1, "\x78\x56\x34\x12", 4}, {8, 1, "Aug 20 2018", 12}, {14, 0, "", 0},
  };
  auto *getInfo = reinterpret_cast<GetInfoFn *>(Symbol("VwGetInfo"));
  ASSERT_NE(getInfo, nullptr);
  for (const InfoCase &c : kCases) {
    SCOPED_TRACE("info id " + std::to_string(c.id));
    uint8_t buffer[16];
    std::memset(buffer, 0xAA, sizeof buffer);
    uint8_t expected[16];
    std::memset(expected, 0xAA, sizeof expected);
    std::memcpy(expected, c.answer, c.length);

    EXPECT_EQ(getInfo(buffer, c.id), c.result);
    // Comparing all 16 bytes also catches writes past the answer, because the remainder must still
    // be 0xAA.
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
  }
}

TEST_F(LoadedFilter, DataObjectsByName) {
  const auto *dezId = static_cast<const uint8_t *>(Symbol("VwDezId"));
  ASSERT_NE(dezId, nullptr);
  const uint8_t kHead[16] = {0xB5, 0x04, 122, 'D', 'a', 't', 'a', 'E', 'a', 's', 'e', ' ', '4', '.', 'x', 0};
  EXPECT_EQ(std::memcmp(dezId, kHead, sizeof kHead), 0);

  // dlsym gives the address of the pointer variable itself, so one more dereference reaches the
  // text.
  const auto *versionObject = static_cast<const char *const *>(Symbol("version"));
  ASSERT_NE(versionObject, nullptr);
  const char *marker = *versionObject;
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker[0], '\0');
  // The text follows a leading NUL, so reading from marker itself would give an empty string.
  EXPECT_STREQ(marker + 1, "ZEB_VER=8.5.4.7.1808200001");
}

TEST_F(LoadedFilter, BlockMemoryComesFromTheLoadingProcess) {
  std::array<void *, 36> table{};
  reinterpret_cast<GetRtnsFn *>(Symbol("VwGetRtns"))(table.data(), 30);
  // Indexes 10, 11 and 13 are the positions of VwAllocProc, VwFreeProc and VwSetSoRtn in the table
  // checked above.
  auto *allocProc = reinterpret_cast<AllocProcFn *>(table[10]);
  auto *freeProc = reinterpret_cast<FreeProcFn *>(table[11]);
  auto *setSoRtn = reinterpret_cast<SetSoRtnFn *>(table[13]);
  auto *dummy = reinterpret_cast<OutRoutine>(Symbol("SODummy"));
  ASSERT_NE(dummy, nullptr);
  // Later checks compare against this snapshot, so allocations made earlier in the process do not
  // matter.
  const deztest::NativeMemoryStats before = deztest::NativeStats();

  FilterProc *proc = allocProc();
  ASSERT_NE(proc, nullptr);
  // The filter's SYSNativeAlloc is the process's: its counters moved.
  EXPECT_EQ(deztest::NativeStats().allocations, before.allocations + 1);
  EXPECT_EQ(deztest::NativeStats().live, before.live + 1);
  setSoRtn(9, nullptr, proc);
  OutRoutine slot14;
  // Slot 14 lies at byte 3232 + 8 * 14 = 3344 of the block, past the filter's state; after a null
  // routine is passed for id 9 it must hold SODummy.
  std::memcpy(&slot14, reinterpret_cast<const uint8_t *>(proc) + 3232 + 8 * 14, sizeof slot14);
  EXPECT_EQ(slot14, dummy);
  freeProc(proc);
  EXPECT_EQ(deztest::NativeStats().live, before.live);
}

}  // namespace
