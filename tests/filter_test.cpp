// Tests of the filter interface: the routine table and module identity, the per-file block with its
// routine slots and user words, and the typed calls of the host's output routines. Byte positions are
// written out as numbers, so that a layout change in FilterProc.h cannot move test and code together.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/DezFilter.h"
#include "filter/FilterProc.h"
#include "filter/OutputCalls.h"
#include "tests/support/NativeFaults.h"

namespace {

// One-shot switch of the SYSNativeLock defined below.
bool gFailNextLock = false;
// Counts each entry into the SYSNativeLock below, the failed one included. Nothing resets it, so a
// test compares it with a reading taken beforehand.
int gLockCalls = 0;

using NativeLockFn = void *(void *);

NativeLockFn *HostNativeLock() {
  // RTLD_NEXT searches only the libraries after this executable. A plain lookup would find the
  // definition below, which would then call itself without end. The static keeps the result, so
  // the search runs once per process.
  static NativeLockFn *const host = reinterpret_cast<NativeLockFn *>(dlsym(RTLD_NEXT, "SYSNativeLock"));
  return host;
}

}  // namespace

// The reference host's SYSNativeLock answers null only for a null handle, which VwAllocProc never passes
// on. This definition in the test executable comes before libdezhost's in symbol lookup, forwards to it,
// and can answer null once.
extern "C" void *SYSNativeLock(void *handle) {
  // Counting comes before the failure switch, so a lock that is made to answer null still counts
  // as a call.
  ++gLockCalls;
  if (gFailNextLock) {
    // Cleared before returning, so exactly one lock fails. A test can also read the flag
    // afterwards: if it is still set, no lock was attempted.
    gFailNextLock = false;
    return nullptr;
  }
  NativeLockFn *host = HostNativeLock();
  return host != nullptr ? host(handle) : nullptr;
}

namespace {

// The numbers must agree with one another: 148 slots of 8 bytes from 3232 end at 3232 + 1184 =
// 4416, where the first user word starts, and the 8-byte handle at 4440 ends at the block size,
// 4448.
constexpr size_t kBlockSize = 4448;
constexpr size_t kSlotsAt = 3232;
constexpr size_t kUserWord1At = 4416;
constexpr size_t kUserWord2At = 4424;
constexpr size_t kNativeHandleAt = 4440;
constexpr int kSlots = 148;

using Bytes = std::vector<uint8_t>;

// The block lives in native memory behind a handle, so it has to go back through VwFreeProc and
// not through delete. unique_ptr does not call the deleter for a null pointer, so a failed
// allocation needs no special case.
struct BlockDeleter {
  void operator()(FilterProc *proc) const { VwFreeProc(proc); }
};
using Block = std::unique_ptr<FilterProc, BlockDeleter>;

// Byte access through uint8_t is allowed for an object of any type, which lets the tests address
// the block by offset instead of by member name.
uint8_t *Raw(FilterProc *proc) { return reinterpret_cast<uint8_t *>(proc); }

// Copies the whole block, so that comparing two images also shows a stray write far from the field
// under test.
Bytes BytesOf(FilterProc *proc) { return Bytes(Raw(proc), Raw(proc) + kBlockSize); }

// Overwrites the handle too. The image must therefore come from this same block, or VwFreeProc
// would later be given another block's handle.
void Restore(FilterProc *proc, const Bytes &bytes) { std::memcpy(Raw(proc), bytes.data(), kBlockSize); }

// Reads eight bytes, lowest first, by starting at the highest: the bytes 34 12 00 00 00 00 00 00
// give 0x1234. The caller must leave eight bytes from `at`, since the index is not checked.
uint64_t WordAt(const Bytes &bytes, size_t at) {
  uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = (word << 8) | bytes[at + k];
  return word;
}

// The inverse of WordAt, used to build the expected image of a block. It edits only the copy,
// never the block itself.
void PutWord(Bytes &bytes, size_t at, uint64_t word) {
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<uint8_t>(word >> (8 * k));
}

uint64_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }
// A function pointer does not convert implicitly to const void *, so routines need an overload of
// their own.
uint64_t Address(OutRoutine r) { return reinterpret_cast<uintptr_t>(r); }

// Slot 14, for example, is read at 3232 + 8 * 14 = 3344.
uint64_t SlotWord(const Bytes &bytes, int slot) { return WordAt(bytes, kSlotsAt + 8 * slot); }

// Slots that differ between two images of the block.
std::vector<int> ChangedSlots(const Bytes &before, const Bytes &after) {
  // Covers the slot area only. A change in the state or the user words is not listed, so tests
  // that care about those compare whole images.
  std::vector<int> changed;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (SlotWord(before, slot) != SlotWord(after, slot)) changed.push_back(slot);
  }
  return changed;
}

// Routines to install, never called; their bodies differ so that identical code folding keeps them apart.
int gMarkerRuns = 0;
void MarkerA(void) { gMarkerRuns += 1; }
void MarkerB(void) { gMarkerRuns += 2; }

// ASSERT_NE returns without a value and cannot be used in a function that returns a Block, so the
// check here only records the failure. Callers repeat it with ASSERT_NE before they dereference
// the block.
Block NewBlock() {
  Block block(VwAllocProc());
  EXPECT_NE(block, nullptr);
  return block;
}

// ---------------------------------------------------------------------------------------------------
// Routine table

// The host's value in entry n before the call.
void *Sentinel(int n) { return reinterpret_cast<void *>(uintptr_t{0x5E5E0000} + n); }

// The entry point that belongs in each of entries 0 to 18 (15 and 16 have none).
const std::array<void *, 19> kNamedEntries = {
    reinterpret_cast<void *>(&VwStreamOpen),
    reinterpret_cast<void *>(&VwStreamSection),
    reinterpret_cast<void *>(&VwStreamRead),
    reinterpret_cast<void *>(&VwStreamTell),
    reinterpret_cast<void *>(&VwStreamSeek),
    reinterpret_cast<void *>(&VwGetInfo),
    reinterpret_cast<void *>(&VwGetData),
    reinterpret_cast<void *>(&VwSetData),
    reinterpret_cast<void *>(&VwLocalUp),
    reinterpret_cast<void *>(&VwLocalDown),
    reinterpret_cast<void *>(&VwAllocProc),
    reinterpret_cast<void *>(&VwFreeProc),
    reinterpret_cast<void *>(&VwSetUser),
    reinterpret_cast<void *>(&VwSetSoRtn),
    reinterpret_cast<void *>(&VwStreamClose),
    nullptr,
    nullptr,
    reinterpret_cast<void *>(&VwStreamReadRecord),
    reinterpret_cast<void *>(&VwDoSpecial),
};

// The rows show the steps at which more entries are written: versions 1, 19, 23 and 30, judged by
// the low 16 bits. Entries 34 and 35 are nulled in every row, even for version 0, so the table
// passed in needs room for at least 36 entries.
struct TableCase {
  uint32_t version;
  // One character per entry of a 40-entry table: E its entry point, 0 null, . the host's value kept.
  const char *entries;
};

//                  0         1         2         3
//                  0123456789012345678901234567890123456789
const TableCase kTableCases[] = {
    {0, "..................................00...."},
    {1, "EEEEEEEEEEEEEEE00E................00...."},
    {18, "EEEEEEEEEEEEEEE00E................00...."},
    {19, "EEEEEEEEEEEEEEE00EE...............00...."},
    {22, "EEEEEEEEEEEEEEE00EE...............00...."},
    {23, "EEEEEEEEEEEEEEE00EE0000...........00...."},
    {29, "EEEEEEEEEEEEEEE00EE0000...........00...."},
    {30, "EEEEEEEEEEEEEEE00EE00000000000000000...."},
    {65535, "EEEEEEEEEEEEEEE00EE00000000000000000...."},
    {65536, "..................................00...."},       // low 16 bits 0
    {65536 + 18, "EEEEEEEEEEEEEEE00E................00...."},  // low 16 bits 18
    {65536 + 30, "EEEEEEEEEEEEEEE00EE00000000000000000...."},  // low 16 bits 30
};

TEST(RoutineTable, EntriesByTableVersion) {
  for (const TableCase &c : kTableCases) {
    SCOPED_TRACE("table version " + std::to_string(c.version));
    // Guards against a miscounted row: a shorter string would be read past its end below, and a
    // slipped one would check the wrong entries.
    ASSERT_EQ(std::strlen(c.entries), 40u);
    std::array<void *, 40> table;
    // Each entry gets a different non-null value, so an entry left alone can be told from one set
    // to null and from one that received its neighbour's value.
    for (int n = 0; n < 40; ++n) table[n] = Sentinel(n);

    VwGetRtns(table.data(), c.version);

    for (int n = 0; n < 40; ++n) {
      SCOPED_TRACE("entry " + std::to_string(n));
      switch (c.entries[n]) {
        case 'E':
          // kNamedEntries has 19 elements, so an E further along in a row must stop the test
          // before the lookup.
          ASSERT_LT(n, 19);
          // Entries 15 and 16 have no entry point. Without this check an E typed there by mistake
          // would compare null with null and pass.
          ASSERT_NE(kNamedEntries[n], nullptr);
          EXPECT_EQ(table[n], kNamedEntries[n]);
          break;
        case '0':
          EXPECT_EQ(table[n], nullptr);
          break;
        // A dot in the row: the host's value must survive, which is how the test sees that
        // VwGetRtns stays within the entries of the given version.
        default:
          EXPECT_EQ(table[n], Sentinel(n));
          break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Module identity

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
// Spells the bytes out lowest first, so 0x12345678 becomes 78 56 34 12. The expected answer then
// does not depend on how the compiler stores the number.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// The extra byte takes in the terminating nul, so the answer must contain it: "Aug 20 2018" makes
// 12 bytes.
Bytes WithNul(const char *text) { return Bytes(text, text + std::strlen(text) + 1); }

// Rows with result 0 have an empty answer, which means that an unknown id must leave the buffer
// entirely untouched.
struct InfoCase {
  uint32_t id;
  int32_t result;
  Bytes answer;  // the bytes written from the buffer's start; the rest must keep 0xAA
};

const InfoCase kInfoCases[] = {
    {0, 0, {}},
    {1, 1, Le16(8)},
    {2, 1, Le16(3232)},
    {3, 1, Le16(0)},
    {4, 1, Le16(400)},
    {5, 1, Le16(440)},
    {6, 1, Le16(1)},
    {7, 1, Le16(1205)},
    {8, 1, WithNul("Aug 20 2018")},
    {9, 1, WithNul("15:52:34")},
    {10, 1, Le16(0)},
    {11, 1, Le16(0)},
    {12, 1, Le32(0x12345678)},
    {13, 1, Le32(0)},
    {14, 0, {}},
    {15, 0, {}},
    {255, 0, {}},
    {65535, 0, {}},
    {65536, 0, {}},       // low 16 bits 0
    {65537, 1, Le16(8)},  // low 16 bits 1
    {65536 + 12, 1, Le32(0x12345678)},
    {0xFFFF0007u, 1, Le16(1205)},  // high bits ignored
};

TEST(ModuleIdentity, GetInfoAnswersAndTheBytesItLeaves) {
  for (const InfoCase &c : kInfoCases) {
    SCOPED_TRACE("info id " + std::to_string(c.id));
    // Sixteen bytes leave room behind the longest answer, 12 bytes, so that writing up to four
    // bytes too many lands in the buffer and shows up as a lost 0xAA.
    Bytes buffer(16, 0xAA);
    Bytes expected = buffer;
    std::copy(c.answer.begin(), c.answer.end(), expected.begin());

    EXPECT_EQ(VwGetInfo(buffer.data(), c.id), c.result);
    EXPECT_EQ(buffer, expected);
  }
}

TEST(ModuleIdentity, GetInfoWidthsAndValues) {
  // The same answers read back as numbers and text, so that the byte table above cannot hide a slip.
  uint8_t buffer[16];
  // Filled once only. Later answers overwrite earlier ones, so each check reads just the bytes
  // that its own answer covers.
  std::memset(buffer, 0xAA, sizeof buffer);
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_FILTER_ID), 1);
  // The low byte comes first: 0xB5 + 0x04 * 256 = 181 + 1024 = 1205.
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), 1205);
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), DEZ_FILTER_ID);
  // The same id also opens the VwDezId record, so a change of the filter id has to be made in both
  // places.
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), VwDezId[0] | (VwDezId[1] << 8));
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_STATE_SIZE), 1);
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), 3232);
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), static_cast<int>(sizeof(DezState)));
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_BYTE_ORDER), 1);
  // Each byte is widened to an unsigned 32-bit value first, because shifting an int left by 24
  // would reach the sign bit for a top byte of 0x80 or more.
  EXPECT_EQ(
      uint32_t{buffer[0]} | (uint32_t{buffer[1]} << 8) | (uint32_t{buffer[2]} << 16) | (uint32_t{buffer[3]} << 24),
      0x12345678u);
  EXPECT_EQ(DEZ_BYTE_ORDER_MARK, 0x12345678u);
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_SAVE_AREA_SIZE), 1);
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), 8);
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_BUILD_DATE), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "Aug 20 2018");
  // The date is the longest answer, 11 characters and a nul, and DEZ_INFO_ANSWER_MAX must equal
  // that size of 12. A longer answer would need a larger constant.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(buffer)) + 1, size_t{DEZ_INFO_ANSWER_MAX});
  ASSERT_EQ(VwGetInfo(buffer, DEZ_INFO_BUILD_TIME), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "15:52:34");
}

TEST(ModuleIdentity, DezIdBytes) {
  // Holds only while VwDezId is declared as an array with its bound. A pointer declaration would
  // give the size of a pointer and fail to compile here.
  static_assert(sizeof(VwDezId) == 360);
  // Starts as all zeros, so the 344 bytes behind the 16-byte head are required to be zero as well.
  Bytes expected(360, 0);
  const Bytes head = {0xB5, 0x04, 122, 'D', 'a', 't', 'a', 'E', 'a', 's', 'e', ' ', '4', '.', 'x', 0};
  std::copy(head.begin(), head.end(), expected.begin());
  EXPECT_EQ(Bytes(VwDezId, VwDezId + 360), expected);
}

TEST(ModuleIdentity, VersionMarkerFollowsAnEmptyString) {
  ASSERT_NE(version, nullptr);
  // Read as a C string, `version` ends at once. The marker therefore has to be looked for from the
  // second byte on.
  EXPECT_EQ(version[0], '\0');
  const char kMarker[] = "ZEB_VER=8.5.4.7.1808200001";
  // sizeof counts the terminating nul, so the comparison also requires the marker to end where the
  // expected text ends.
  EXPECT_EQ(Bytes(version + 1, version + 1 + sizeof kMarker), Bytes(kMarker, kMarker + sizeof kMarker));
}

// ---------------------------------------------------------------------------------------------------
// Per-file block

TEST(FilterProcBlock, NewBlockIsZeroExceptItsHandle) {
  // Taken as a difference because blocks of other tests or the host itself may have moved the
  // count before this point.
  const int64_t liveBefore = deztest::NativeStats().live;
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(deztest::NativeStats().live, liveBefore + 1);
  const Bytes bytes = BytesOf(block.get());
  // Compares everything below the handle, 4440 bytes: the state, the slots and both user words.
  // Slots therefore start as null, not as SODummy, until VwLocalUp or VwSetSoRtn fills them.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + kNativeHandleAt), Bytes(kNativeHandleAt, 0));
  // The handle's value is the host's choice, so only its presence is checked. VwFreeProc relies on
  // it.
  EXPECT_NE(WordAt(bytes, kNativeHandleAt), 0u);
}

TEST(FilterProcBlock, FreeReleasesTheNativeMemory) {
  const deztest::NativeMemoryStats before = deztest::NativeStats();
  // A bare pointer instead of a Block, so that the moment of release is under the test's control
  // and the counts can be read right after it.
  FilterProc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(deztest::NativeStats().live, before.live + 1);
  VwFreeProc(proc);
  EXPECT_EQ(deztest::NativeStats().live, before.live);
  // `allocations` is a running total that a release does not lower, while `live` goes back to
  // where it was.
  EXPECT_EQ(deztest::NativeStats().allocations, before.allocations + 1);
}

TEST(FilterProcBlock, FreeOfABlockWithoutHandleDoesNothing) {
  alignas(FilterProc) uint8_t raw[kBlockSize];
  // Everything but the handle is filled with a non-zero pattern, which shows two things:
  // VwFreeProc decides by the handle alone, and it writes nothing to the block.
  std::memset(raw, 0x5C, sizeof raw);
  std::memset(raw + kNativeHandleAt, 0, 8);
  const Bytes before(raw, raw + kBlockSize);
  const deztest::NativeMemoryStats stats = deztest::NativeStats();

  VwFreeProc(reinterpret_cast<FilterProc *>(raw));

  EXPECT_EQ(Bytes(raw, raw + kBlockSize), before);
  EXPECT_EQ(deztest::NativeStats().live, stats.live);
  EXPECT_EQ(deztest::NativeStats().allocations, stats.allocations);
}

TEST(FilterProcBlock, AllocFailsCleanlyWhenNativeMemoryRunsOut) {
  const deztest::NativeMemoryStats before = deztest::NativeStats();
  // Makes the next native allocation, the one VwAllocProc asks for, answer null.
  deztest::FailNativeAllocAt(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  // Switched off again right after the call, so that no later allocation in this process is hit.
  deztest::FailNativeAllocAt(0);
  // The refused request is counted as an allocation, which proves that the failure was really
  // reached, while `live` must not rise.
  EXPECT_EQ(deztest::NativeStats().allocations, before.allocations + 1);
  EXPECT_EQ(deztest::NativeStats().live, before.live);
}

TEST(FilterProcBlock, AllocFreesTheHandleWhenTheLockGivesNoAddress) {
  // Without the host's function the forwarding definition would answer null to every lock, and the
  // null result below would prove nothing about the one-shot failure.
  ASSERT_NE(HostNativeLock(), nullptr) << "libdezhost's SYSNativeLock not found behind the test's";
  const deztest::NativeMemoryStats before = deztest::NativeStats();
  const int locksBefore = gLockCalls;
  // The allocation itself succeeds here and only the lock fails, so VwAllocProc holds a handle
  // that it must give back before answering null.
  gFailNextLock = true;

  EXPECT_EQ(VwAllocProc(), nullptr);

  EXPECT_FALSE(gFailNextLock) << "VwAllocProc did not lock the handle";
  // Asks for at least one lock and not for an exact number, so further locks during the call would
  // not fail the test.
  EXPECT_GE(gLockCalls, locksBefore + 1);
  EXPECT_EQ(deztest::NativeStats().allocations, before.allocations + 1);
  EXPECT_EQ(deztest::NativeStats().live, before.live) << "the handle was not freed";
  // Needed if no lock was attempted: a switch left on would make the first allocation of a later
  // test fail.
  gFailNextLock = false;
}

TEST(FilterProcBlock, SetUserStoresItsValuesInOrder) {
  struct UserCase {
    void *user1;
    void *user2;
  };
  const UserCase kCases[] = {
      {reinterpret_cast<void *>(0x1111111111), reinterpret_cast<void *>(0x2222222222)},
      {nullptr, reinterpret_cast<void *>(0x3333)},  // a later call replaces both
      {reinterpret_cast<void *>(0x4444), nullptr},
  };
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  for (const UserCase &c : kCases) {
    SCOPED_TRACE("user words " + std::to_string(Address(c.user1)) + ", " + std::to_string(Address(c.user2)));
    // Taken anew in each round, so it holds the words of the round before. Both are then replaced,
    // which makes a null argument overwrite an older value instead of leaving it in place.
    Bytes expected = BytesOf(block.get());
    PutWord(expected, kUserWord1At, Address(c.user1));
    PutWord(expected, kUserWord2At, Address(c.user2));

    VwSetUser(c.user1, c.user2, block.get());

    EXPECT_EQ(BytesOf(block.get()), expected);
  }
}

TEST(FilterProcBlock, GetDataCopiesTheFirstEightBytesOut) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  block->state.recordPos = 0x11223344u;
  block->state.recordCount = -2;
  // Gives the bytes behind the cursor values other than 0xAA, so that copying more than eight
  // bytes would visibly change the rest of `save`.
  for (size_t n = 8; n < 16; ++n) Raw(block.get())[n] = static_cast<uint8_t>(0xC0 + n);
  const Bytes before = BytesOf(block.get());
  uint8_t save[16];
  std::memset(save, 0xAA, sizeof save);

  VwGetData(save, block.get());

  // The position 0x11223344 is stored lowest byte first as 44 33 22 11, and the count -2 as FE FF
  // FF FF. The eight 0xAA bytes must stay as they were.
  const Bytes expected = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF,
                          0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(Bytes(save, save + 16), expected);
  // Saving must not disturb the block, since the host can go on reading from it afterwards.
  EXPECT_EQ(BytesOf(block.get()), before);
}

TEST(FilterProcBlock, SetDataCopiesEightBytesBackOverTheCursor) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  for (size_t n = 0; n < 16; ++n) Raw(block.get())[n] = static_cast<uint8_t>(0xC0 + n);
  // The first four bytes are the position 0x12345678 and the next four are 0x80000005, which as a
  // signed count is INT32_MIN + 5. The last eight bytes must not reach the block.
  const uint8_t save[16] = {0x78, 0x56, 0x34, 0x12, 0x05, 0x00, 0x00, 0x80,
                            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  Bytes expected = BytesOf(block.get());
  std::copy(save, save + 8, expected.begin());

  VwSetData(save, block.get());

  EXPECT_EQ(BytesOf(block.get()), expected);
  EXPECT_EQ(block->state.recordPos, 0x12345678u);
  EXPECT_EQ(block->state.recordCount, INT32_MIN + 5);  // copied unchecked
}

TEST(FilterProcBlock, GetThenSetDataRestoresTheCursor) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  block->state.recordPos = 4096;
  block->state.recordCount = 7;
  // Exactly the eight bytes that info id 1 reports as the save area size, so a host that allocates
  // by that answer has room enough.
  uint8_t save[8];
  VwGetData(save, block.get());
  // The cursor moves on between saving and restoring. Without this the final checks would pass
  // even if VwSetData did nothing.
  block->state.recordPos = 9000;
  block->state.recordCount = 12;
  VwSetData(save, block.get());
  EXPECT_EQ(block->state.recordPos, 4096u);
  EXPECT_EQ(block->state.recordCount, 7);
}

TEST(FilterProcBlock, NoWorkEntryPointsChangeNothing) {
  struct NoWorkCase {
    const char *name;
    // One signature for six entry points with different parameters. The lambdas for those without
    // a result return 0 themselves, so a single comparison with 0 serves every case.
    std::function<int32_t(BufStream *, void *, FilterProc *)> call;
  };
  const NoWorkCase kCases[] = {
      {"VwStreamTell", [](BufStream *s, void *, FilterProc *p) { return VwStreamTell(s, p); }},
      {"VwStreamSeek", [](BufStream *s, void *, FilterProc *p) { return VwStreamSeek(s, p); }},
      {"VwDoSpecial", [](BufStream *s, void *, FilterProc *p) { return VwDoSpecial(s, p); }},
      {"VwStreamClose",
       [](BufStream *s, void *, FilterProc *p) {
         VwStreamClose(s, p);
         return 0;
       }},
      {"VwGetSectionData",
       [](BufStream *, void *d, FilterProc *p) {
         VwGetSectionData(d, p);
         return 0;
       }},
      {"VwSetSectionData",
       [](BufStream *, void *d, FilterProc *p) {
         VwSetSectionData(d, p);
         return 0;
       }},
  };
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  // The step 13 is odd, so the pattern repeats only after 256 bytes and neighbours always differ.
  // It stops short of the handle, which must stay intact for the Block to be released at the end
  // of the test.
  for (size_t n = 0; n < kNativeHandleAt; ++n) Raw(block.get())[n] = static_cast<uint8_t>(n * 13 + 7);
  const Bytes blockBefore = BytesOf(block.get());
  // Stand-ins for the stream and the section data: their bytes must survive too.
  alignas(8) uint8_t stream[64];
  alignas(8) uint8_t data[64];
  std::memset(stream, 0x3C, sizeof stream);
  std::memset(data, 0xAA, sizeof data);

  for (const NoWorkCase &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(reinterpret_cast<BufStream *>(stream), data, block.get()), 0);
    EXPECT_EQ(BytesOf(block.get()), blockBefore);
    EXPECT_EQ(Bytes(stream, stream + 64), Bytes(64, 0x3C));
    EXPECT_EQ(Bytes(data, data + 64), Bytes(64, 0xAA));
    EXPECT_EQ(c.call(nullptr, nullptr, nullptr), 0);  // arguments are not even looked at
  }
}

// ---------------------------------------------------------------------------------------------------
// Routine slots

// The pairing of slots and routine ids, run by run: slots [firstSlot, lastSlot] hold ids firstId on.
struct SlotRunRow {
  // Both slot ends are inclusive and the ids run in step with the slots. The row {49, 82, 36}
  // covers 34 slots and so the ids 36 to 69.
  int firstSlot;
  int lastSlot;
  int firstId;
};
const SlotRunRow kSlotPairing[] = {
    {0, 0, 1},       {1, 2, 138},     {3, 3, 129},     {4, 4, 146},     {5, 6, 131},     {7, 31, 2},
    {32, 33, 135},   {34, 37, 27},    {38, 38, 113},   {39, 42, 109},   {43, 47, 31},    {48, 48, 104},
    {49, 82, 36},    {83, 83, 122},   {84, 89, 70},    {90, 90, 114},   {91, 118, 76},   {119, 122, 105},
    {123, 126, 115}, {129, 129, 121}, {130, 135, 123}, {136, 136, 130}, {137, 138, 133}, {139, 139, 137},
    {140, 140, 140}, {141, 141, 143}, {142, 143, 141}, {144, 145, 144}, {146, 147, 147},
};

// The slot the pairing gives to an id's low 16 bits, or -1.
int DocumentedSlot(uint32_t id) {
  const int low = static_cast<int>(id & 0xFFFFu);
  for (const SlotRunRow &run : kSlotPairing) {
    // For id 40 the row {49, 82, 36} matches, as 40 lies between 36 and 69, and the slot is 49 +
    // (40 - 36) = 53. Order does not matter, because no id lies in two rows.
    if (low >= run.firstId && low <= run.firstId + (run.lastSlot - run.firstSlot)) {
      return run.firstSlot + (low - run.firstId);
    }
  }
  return -1;
}

TEST(RoutineSlots, SetSoRtnFillsOnlyTheSlotOfTheId) {
  struct SlotCase {
    uint32_t id;
    int slot;  // -1: no slot changes
  };
  const SlotCase kCases[] = {
      {0, -1},
      {1, 0},
      {119, -1},
      {120, -1},
      {148, 147},
      {149, -1},
      {65535, -1},
      {65536, -1},  // low 16 bits 0
      {65537, 0},   // low 16 bits 1
      {65536 + 148, 147},
      {65536 + 119, -1},
      {0xFFFFFFFFu, -1},
  };
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  const Bytes pristine = BytesOf(block.get());
  for (const SlotCase &c : kCases) {
    SCOPED_TRACE("routine id " + std::to_string(c.id));
    // The cast gives both list elements the same type. A bare nullptr has a type of its own, and
    // the loop's list could not be deduced.
    for (OutRoutine routine : {&MarkerA, static_cast<OutRoutine>(nullptr)}) {
      SCOPED_TRACE(routine == nullptr ? "null routine" : "MarkerA");
      // Each step starts from the untouched block, so a routine left over from the step before can
      // neither hide a missing write nor pass for a stray one.
      Restore(block.get(), pristine);
      Bytes expected = pristine;
      // A null routine is expected to arrive as the address of SODummy, so the slot never becomes
      // null through VwSetSoRtn.
      if (c.slot >= 0) PutWord(expected, kSlotsAt + 8 * c.slot, Address(routine ? routine : &SODummy));

      VwSetSoRtn(c.id, routine, block.get());

      EXPECT_EQ(BytesOf(block.get()), expected);
    }
  }
}

TEST(RoutineSlots, EveryIdHasItsOwnSlot) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  const Bytes pristine = BytesOf(block.get());
  std::set<int> filled;
  int failures = 0;
  // Tries each 16-bit id, not only the valid ones. It gives up after ten mismatches, because one
  // shifted run could otherwise report thousands.
  for (uint32_t id = 0; id <= 0xFFFF && failures < 10; ++id) {
    Restore(block.get(), pristine);
    VwSetSoRtn(id, &MarkerA, block.get());
    const Bytes after = BytesOf(block.get());
    const int slot = DocumentedSlot(id);
    Bytes expected = pristine;
    if (slot >= 0) PutWord(expected, kSlotsAt + 8 * slot, Address(&MarkerA));
    // The whole block is compared, so a write outside the slots counts as a failure too. The list
    // of changed slots is then built for the message only.
    if (after != expected) {
      ++failures;
      std::string changed;
      for (int s : ChangedSlots(pristine, after)) changed += " " + std::to_string(s);
      ADD_FAILURE() << "id " << id << ": expected slot " << slot << ", changed slots:" << changed;
    }
    if (slot >= 0) {
      // insert answers false in `second` if the slot is already in the set, which would mean that
      // two ids share it and one routine would replace another.
      EXPECT_TRUE(filled.insert(slot).second) << "slot " << slot << " filled twice";
    }
  }
  // The pairing itself: ids 1..148 but 119 and 120, onto every slot but 127 and 128.
  EXPECT_EQ(filled.size(), 146u);
  // The pairing has a gap here: one run ends at slot 126 and the next starts at 129. 148 slots
  // less these two and 148 ids less two both leave 146, so the mapping is one to one.
  EXPECT_EQ(filled.count(127), 0u);
  EXPECT_EQ(filled.count(128), 0u);
  for (int id : {0, 119, 120, 149}) EXPECT_EQ(DocumentedSlot(id), -1) << "id " << id;
  for (int id = 1; id <= 148; ++id) {
    if (id != 119 && id != 120) {
      EXPECT_GE(DocumentedSlot(id), 0) << "id " << id;
    }
  }
}

TEST(RoutineSlots, SlotsOfTheRoutinesTheFilterCalls) {
  struct UsedCase {
    const char *name;
    uint32_t id;
    int slot;
    int helperSlot;  // the slot OutputCalls.h reads for it
  };
  const UsedCase kCases[] = {
      {"OutBreak", 5, 10, kSlotOutBreak},
      {"OutCell", 9, 14, kSlotOutCell},
      {"OutFieldDefsBegin", 13, 18, kSlotOutFieldDefsBegin},
      {"OutFieldDef", 15, 20, kSlotOutFieldDef},
      {"OutFieldDefsEnd", 17, 22, kSlotOutFieldDefsEnd},
      {"OutSectionKind", 18, 23, kSlotOutSectionKind},
      {"OutSectionParam", 99, 114, kSlotOutSectionParam},
  };
  for (const UsedCase &c : kCases) {
    SCOPED_TRACE(c.name);
    // Checks the constant that the output helpers read, while the lines below check where
    // VwSetSoRtn writes. If the two disagreed, a host routine would be installed and never called.
    EXPECT_EQ(c.helperSlot, c.slot);
    Block block = NewBlock();
    ASSERT_NE(block, nullptr);
    const Bytes before = BytesOf(block.get());
    VwSetSoRtn(c.id, &MarkerB, block.get());
    const Bytes after = BytesOf(block.get());
    EXPECT_EQ(ChangedSlots(before, after), std::vector<int>{c.slot});
    EXPECT_EQ(SlotWord(after, c.slot), Address(&MarkerB));
  }
}

TEST(RoutineSlots, NullRoutineInstallsSODummy) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  // The slot of a new block is zero, so finding SODummy afterwards shows that the null was
  // translated and not simply stored or ignored.
  VwSetSoRtn(9, nullptr, block.get());
  EXPECT_EQ(SlotWord(BytesOf(block.get()), 14), Address(&SODummy));

  VwSetSoRtn(9, &MarkerA, block.get());
  EXPECT_EQ(SlotWord(BytesOf(block.get()), 14), Address(&MarkerA));
  VwSetSoRtn(9, &MarkerB, block.get());  // a later call for the same id replaces the routine
  EXPECT_EQ(SlotWord(BytesOf(block.get()), 14), Address(&MarkerB));
  VwSetSoRtn(9, nullptr, block.get());  // and null resets it
  EXPECT_EQ(SlotWord(BytesOf(block.get()), 14), Address(&SODummy));
}

// A host file whose operations must not run: VwLocalUp and VwLocalDown only wrap and unwrap it.
struct UntouchedFile {
  // Must stay the first member: Self turns a pointer to it back into the enclosing UntouchedFile,
  // which works only while both start at the same address.
  HostFile host;
  int calls = 0;
};

// Valid only for the `host` member of an UntouchedFile. Any other HostFile would make the
// callbacks count in memory that is not theirs.
UntouchedFile *Self(HostFile *file) { return reinterpret_cast<UntouchedFile *>(file); }

// Returning the object by value is fine, because the callbacks capture nothing and find their
// counter through the pointer they are called with.
UntouchedFile MakeUntouchedFile() {
  UntouchedFile file{};
  file.host.close = [](HostFile *f) {
    ++Self(f)->calls;
    return 0;
  };
  file.host.read = [](HostFile *f, void *, uint32_t, uint32_t *count) {
    ++Self(f)->calls;
    *count = 0;
    return 0;
  };
  file.host.seek = [](HostFile *f, int32_t, uint32_t) {
    ++Self(f)->calls;
    return 0;
  };
  file.host.tell = [](HostFile *f, uint32_t *pos) {
    ++Self(f)->calls;
    *pos = 0;
    return 0;
  };
  file.host.getInfo = [](HostFile *f, int32_t, void *) {
    ++Self(f)->calls;
    return -1;
  };
  // Open receives no HostFile of this kind, only the place for a new one, so it has no counter to
  // raise and just refuses.
  file.host.open = [](HostFile **, int32_t, const void *, int32_t) { return -1; };
  return file;
}

TEST(RoutineSlots, LocalUpResetsEverySlotThatHasAnId) {
  struct ResetCase {
    const char *name;
    bool installBefore;  // every id gets MarkerA before VwLocalUp
    uint64_t unpaired;   // written straight into slots 127 and 128 before VwLocalUp
  };
  const ResetCase kCases[] = {
      {"fresh block", false, 0},
      {"routines installed before", true, 0},
      {"unpaired slots left as they are", true, Address(&MarkerB)},
  };
  for (const ResetCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Block block = NewBlock();
    ASSERT_NE(block, nullptr);
    if (c.installBefore) {
      // The loop also passes 119 and 120, which have no slot and change nothing.
      for (uint32_t id = 1; id <= 148; ++id) VwSetSoRtn(id, &MarkerA, block.get());
    }
    // The user words are set beforehand so that the image below requires VwLocalUp to keep them
    // while it resets the slots around them.
    VwSetUser(reinterpret_cast<void *>(0xA1), reinterpret_cast<void *>(0xA2), block.get());
    // No id leads to these two slots, so the only way to give them a known value is to write the
    // bytes directly.
    for (int slot : {127, 128}) std::memcpy(Raw(block.get()) + kSlotsAt + 8 * slot, &c.unpaired, 8);
    Bytes expected = BytesOf(block.get());
    for (int slot = 0; slot < kSlots; ++slot) {
      // VwLocalUp must fill every other slot with SODummy, whether it was null or held MarkerA
      // before.
      if (slot != 127 && slot != 128) PutWord(expected, kSlotsAt + 8 * slot, Address(&SODummy));
    }
    UntouchedFile file = MakeUntouchedFile();
    BufStream *stream = nullptr;

    VwLocalUp(&file.host, &stream, block.get());

    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(BytesOf(block.get()), expected);
    HostFile *back = nullptr;
    // Ends the stream made by VwLocalUp and hands back the host's file. The pointer must be the
    // very one passed in.
    VwLocalDown(stream, &back);
    EXPECT_EQ(back, &file.host);
    // Wrapping and unwrapping alone must not read, seek, query or close the host's file, which
    // still belongs to the host.
    EXPECT_EQ(file.calls, 0);
  }
}

// ---------------------------------------------------------------------------------------------------
// Calls of the host's output routines

struct Call {
  // Arguments are widened to 64 bits, which keeps a signed -1 apart from an unsigned 0xFFFFFFFF,
  // recorded as 4294967295. A sign mix-up in a helper would therefore show.
  std::string routine;
  std::vector<int64_t> args;
  bool operator==(const Call &) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it in failure messages.
// Without it a Call would be printed as raw bytes.
void PrintTo(const Call &call, std::ostream *os) {
  *os << call.routine << "(";
  for (size_t n = 0; n < call.args.size(); ++n) *os << (n ? ", " : "") << call.args[n];
  *os << ")";
}

// The host routines are plain function pointers without room for a context, so they record into
// globals. Each test clears the list before the calls it checks.
std::vector<Call> gCalls;
// The next answer of CaptureBreak. A test that changes it sets it back to 0 for the tests that
// follow.
int32_t gBreakAnswer = 0;

int64_t Arg(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

int32_t CaptureBreak(int32_t kind, uint32_t position, void *u1, void *u2) {
  gCalls.push_back({"OutBreak", {kind, position, Arg(u1), Arg(u2)}});
  return gBreakAnswer;
}
void CaptureCell(const void *value, void *u1, void *u2) {
  gCalls.push_back({"OutCell", {Arg(value), Arg(u1), Arg(u2)}});
}
void CaptureFieldDefsBegin(void *u1, void *u2) { gCalls.push_back({"OutFieldDefsBegin", {Arg(u1), Arg(u2)}}); }
void CaptureFieldDef(const void *info, void *u1, void *u2) {
  gCalls.push_back({"OutFieldDef", {Arg(info), Arg(u1), Arg(u2)}});
}
void CaptureFieldDefsEnd(void *u1, void *u2) { gCalls.push_back({"OutFieldDefsEnd", {Arg(u1), Arg(u2)}}); }
void CaptureSectionKind(int32_t a, int32_t b, int32_t c, void *u1, void *u2) {
  gCalls.push_back({"OutSectionKind", {a, b, c, Arg(u1), Arg(u2)}});
}
void CaptureSectionParam(int32_t a, uint32_t b, int32_t c, int32_t d, void *u1, void *u2) {
  gCalls.push_back({"OutSectionParam", {a, b, c, d, Arg(u1), Arg(u2)}});
}

// Distinct user words, so that an exchanged pair shows.
void *const kUser1 = reinterpret_cast<void *>(0x0000111100001111);
void *const kUser2 = reinterpret_cast<void *>(0x0000222200002222);
// Initialised in order of definition within this source, so these two must stay above
// kHelperCases, which copies their values.
const int64_t kU1 = Arg(kUser1);
const int64_t kU2 = Arg(kUser2);

// OutRoutine takes no arguments, so each routine is stored under a cast type. The signatures of
// the capture functions must match those used by the helpers in OutputCalls.h, because calling
// through a different type is undefined and the compiler cannot see it here.
void InstallCapturingRoutines(FilterProc *proc) {
  VwSetSoRtn(DEZ_OUT_BREAK, reinterpret_cast<OutRoutine>(&CaptureBreak), proc);
  VwSetSoRtn(DEZ_OUT_CELL, reinterpret_cast<OutRoutine>(&CaptureCell), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_BEGIN, reinterpret_cast<OutRoutine>(&CaptureFieldDefsBegin), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEF, reinterpret_cast<OutRoutine>(&CaptureFieldDef), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_END, reinterpret_cast<OutRoutine>(&CaptureFieldDefsEnd), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_KIND, reinterpret_cast<OutRoutine>(&CaptureSectionKind), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_PARAM, reinterpret_cast<OutRoutine>(&CaptureSectionParam), proc);
}

TEST(OutputCalls, BreakAnswerWithoutAHostRoutine) {
  struct DummyCase {
    const char *slot;
    OutRoutine routine;  // what the slot holds; nullptr: never filled
    int32_t kind;
    int32_t answer;
  };
  const DummyCase kCases[] = {
      {"no routine", nullptr, DEZ_BREAK_RECORD, 0},       // go on to the next record
      {"no routine", nullptr, DEZ_BREAK_END_OF_DATA, 1},  // and stop at the end
      {"SODummy", &SODummy, DEZ_BREAK_RECORD, 0},
      {"SODummy", &SODummy, DEZ_BREAK_END_OF_DATA, 1},
  };
  for (const DummyCase &c : kCases) {
    SCOPED_TRACE(std::string(c.slot) + ", kind " + std::to_string(c.kind));
    Block block = NewBlock();
    ASSERT_NE(block, nullptr);
    // The other slots get recording routines as well, so a call that goes through the wrong slot
    // is caught by the check for an empty list.
    InstallCapturingRoutines(block.get());
    // Written directly, because VwSetSoRtn would turn a null routine into SODummy and the
    // never-filled state could not be tested.
    block->routineSlots[10] = c.routine;
    VwSetUser(kUser1, kUser2, block.get());
    gCalls.clear();
    const Bytes before = BytesOf(block.get());

    EXPECT_EQ(CallOutBreak(block.get(), c.kind, 1234), c.answer);

    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(BytesOf(block.get()), before);
  }
}

TEST(OutputCalls, BreakPassesItsArgumentsAndReturnsTheHostAnswer) {
  struct BreakCase {
    int32_t kind;
    uint32_t position;
    int32_t answer;
  };
  const BreakCase kCases[] = {
      {DEZ_BREAK_RECORD, 0, 0},
      {DEZ_BREAK_RECORD, 4000, 1},
      {DEZ_BREAK_RECORD, 0xFFFFFFFFu, 0x10000},  // returned whole; the stop request is the caller's cut
      {DEZ_BREAK_END_OF_DATA, 0, 7},
      {DEZ_BREAK_END_OF_DATA, 0, -1},
  };
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  InstallCapturingRoutines(block.get());
  VwSetUser(kUser1, kUser2, block.get());
  for (const BreakCase &c : kCases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", position " + std::to_string(c.position));
    gCalls.clear();
    // Set before the call, as CaptureBreak returns it. The helper must pass on values such as 7,
    // -1 and 0x10000 without reducing them to yes or no.
    gBreakAnswer = c.answer;

    EXPECT_EQ(CallOutBreak(block.get(), c.kind, c.position), c.answer);

    // Comparing the complete list also requires exactly one call. The position 0xFFFFFFFF must
    // arrive as 4294967295 and not as -1.
    EXPECT_EQ(gCalls, (std::vector<Call>{{"OutBreak", {c.kind, c.position, kU1, kU2}}}));
  }
  gBreakAnswer = 0;
}

// Pairs one helper call with the single record it must leave behind. The table serves two tests:
// with recording routines installed, and with none, where `expected` is not used.
struct HelperCase {
  const char *name;
  std::function<void(FilterProc *)> call;
  Call expected;
};

// Only the addresses of these two objects are compared. The recording routines never look at the
// contents, so an empty FieldInfo will do.
const FieldInfo kFieldInfo{};
const char kValue[] = "value";

// The rows with distinct values are there for the order of arguments: the usual calls pass several
// zeros, and two swapped zeros would go unnoticed.
const HelperCase kHelperCases[] = {
    {"cell", [](FilterProc *p) { CallOutCell(p, kValue); }, {"OutCell", {Arg(kValue), kU1, kU2}}},
    {"cell without value", [](FilterProc *p) { CallOutCell(p, nullptr); }, {"OutCell", {0, kU1, kU2}}},
    {"defs begin", [](FilterProc *p) { CallOutFieldDefsBegin(p); }, {"OutFieldDefsBegin", {kU1, kU2}}},
    {"field def",
     [](FilterProc *p) { CallOutFieldDef(p, &kFieldInfo); },
     {"OutFieldDef", {Arg(&kFieldInfo), kU1, kU2}}},
    {"defs end", [](FilterProc *p) { CallOutFieldDefsEnd(p); }, {"OutFieldDefsEnd", {kU1, kU2}}},
    {"section kind", [](FilterProc *p) { CallOutSectionKind(p, 2, 0, 0); }, {"OutSectionKind", {2, 0, 0, kU1, kU2}}},
    {"section kind, distinct values",
     [](FilterProc *p) { CallOutSectionKind(p, -3, 7, 65536); },
     {"OutSectionKind", {-3, 7, 65536, kU1, kU2}}},
    {"section param",
     [](FilterProc *p) { CallOutSectionParam(p, DEZ_SECTION_PARAM_A, DEZ_SECTION_PARAM_B, 0, 0); },
     {"OutSectionParam", {84, 2154340, 0, 0, kU1, kU2}}},
    {"section param, distinct values",
     [](FilterProc *p) { CallOutSectionParam(p, -1, 0xFFFFFFFFu, 5, -6); },
     {"OutSectionParam", {-1, 4294967295, 5, -6, kU1, kU2}}},
};

TEST(OutputCalls, TypedHelpersPassTheirArgumentsThenTheUserWords) {
  Block block = NewBlock();
  ASSERT_NE(block, nullptr);
  InstallCapturingRoutines(block.get());
  VwSetUser(kUser1, kUser2, block.get());
  for (const HelperCase &c : kHelperCases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    c.call(block.get());
    // One equality covers the routine reached, the order of its arguments, the user words at the
    // end and the number of calls.
    EXPECT_EQ(gCalls, std::vector<Call>{c.expected});
  }
}

TEST(OutputCalls, TypedHelpersWithoutHostRoutinesCallNothing) {
  struct EmptyCase {
    const char *name;
    bool localUp;  // slots hold SODummy after VwLocalUp; otherwise they hold no routine at all
  };
  for (const EmptyCase &e : {EmptyCase{"no routine", false}, EmptyCase{"SODummy", true}}) {
    SCOPED_TRACE(e.name);
    Block block = NewBlock();
    ASSERT_NE(block, nullptr);
    UntouchedFile file = MakeUntouchedFile();
    BufStream *stream = nullptr;
    // Without this call the slots keep the zeros of a new block, and the helpers must cope with
    // null. With it they hold SODummy, which takes no arguments and is not to be called as a typed
    // routine.
    if (e.localUp) VwLocalUp(&file.host, &stream, block.get());
    VwSetUser(kUser1, kUser2, block.get());
    const Bytes before = BytesOf(block.get());
    gCalls.clear();
    for (const HelperCase &c : kHelperCases) {
      SCOPED_TRACE(c.name);
      c.call(block.get());
    }
    EXPECT_TRUE(gCalls.empty());
    // The helpers must not change the block either, for instance by filling an empty slot on first
    // use.
    EXPECT_EQ(BytesOf(block.get()), before);
    // Only the SODummy case made a stream. The host file is the local object above, so its pointer
    // is not asked for, and the stream has to end before that object goes out of scope.
    if (stream != nullptr) VwLocalDown(stream, nullptr);
  }
}

}  // namespace
