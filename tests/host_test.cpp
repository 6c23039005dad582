// Tests of the reference host library: its file views over real files, the decoding of values, and the
// driving of libdezfilter.so (loaded from ../lib beside this test, as dez loads it) over tables written
// by the test builder into a scratch directory.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/DezHost.h"
#include "host/FieldForms.h"
#include "host/FileView.h"
#include "host/HostServices.h"
#include "tests/support/NativeFaults.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

// Counts the operator new calls of this thread, to show that reading allocates nothing per record.
// GCC takes the malloc/free pair of the replacement for a mismatch wherever it inlines a delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// The count only rises, so a reader takes the difference of two readings. Being per thread, it is
// not disturbed by allocations that other threads make meanwhile.
thread_local int64_t tNewCalls = 0;
}
// malloc(0) may answer null, which here would look like exhausted memory, so a request for 0 bytes
// asks for 1. A real failure must throw, because callers of this form of new do not check for
// null.
void *operator new(size_t size) {
  ++tNewCalls;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms are replaced together: whichever one the compiler picks for a delete, the memory came
// from malloc above and has to go back through free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

using dezhost::FileAccess;
using dezhost::ValueType;
using deztest::Field;

// What a failed open leaves in its result pointer: every bit set, not null. A caller that tests
// for null alone would take it for an open file.
HostFile *const kAllOnes = reinterpret_cast<HostFile *>(~uintptr_t{0});

// gtest builds a new fixture object for each test, so every test writes into a scratch directory
// of its own, and names such as SMALL or T.DBD can be used again without clashing.
class HostTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string &name, std::string_view bytes) { deztest::WriteFile(Path(name), bytes); }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }
  // NAME.DBD and NAME.<ext>; returns the definition file's path.
  std::string Write(const std::string &name, const deztest::Table &table, const std::string &ext = "dbm") {
    // The table is built and written here. The path that comes back can go straight to
    // Table::Open, while the data file is found by the host from that name.
    return deztest::WriteTableFiles(dir_, name, table, ext);
  }

  deztest::ScratchDir scratch_{"host_test_"};
  // Must stay below scratch_: members are initialised in the order of declaration, and this one is
  // taken from it.
  const std::string dir_ = scratch_.path();
};

// ---- File views ----

std::string ReadAll(HostFile *f, uint32_t chunk) {
  std::string got;
  // Chunks must not exceed these 64 bytes, since the chunk size is passed to read unchecked; the
  // callers use 3, 7 and 16.
  char buf[64];
  uint32_t count = 0;
  // Reads from the current position, not from the start. The end shows as a successful read of 0
  // bytes, so the body has to run once more after the last byte.
  do {
    EXPECT_EQ(f->read(f, buf, chunk, &count), 0);
    got.append(buf, count);
  } while (count > 0);
  return got;
}

TEST_F(HostTest, ViewOperationsOverARealFile) {
  WriteBytes("T.DBD", std::string("0123456789"));
  WriteBytes("T.dbm", std::string("abcdefghij"));
  // The two access modes differ in how often the system is asked, but what the filter sees through
  // the function table must be the same, so every step runs under both.
  for (const FileAccess access : {FileAccess::kKept, FileAccess::kReopen}) {
    SCOPED_TRACE(access == FileAccess::kKept ? "kept" : "reopen");
    dezhost::FileCache cache(access);
    // An open by path names no cache in its request, so this one is made current for as long as
    // the scope lasts.
    dezhost::ScopedFileCache current(&cache);
    dezhost::FileView *base = cache.OpenView(Path("T.DBD"), nullptr);
    ASSERT_NE(base, nullptr);
    HostFile *b = &base->ops;
    EXPECT_EQ(b->reserved, nullptr);
    ASSERT_NE(b->seek64, nullptr);
    ASSERT_NE(b->tell64, nullptr);
    // The answer to this question is the status alone, so there is no place to store a value.
    EXPECT_EQ(b->getInfo(b, DEZ_INFO_SEEK64, nullptr), 0);
    // Preset to the value that must not come back, so a call that returns 0 without writing an
    // answer fails the check below as well.
    uint32_t wide = 4;
    EXPECT_EQ(b->getInfo(b, DEZ_INFO_WIDE_NAME, &wide), 0);
    EXPECT_NE(wide, 4u);  // names stay 8-bit
    EXPECT_NE(b->getInfo(b, 99, nullptr), 0);

    HostFile *f = nullptr;
    ASSERT_EQ(b->open(&f, DEZ_OPEN_PATH, Path("T.dbm").c_str(), 1), 0);
    char buf[16] = {};
    uint32_t count = 0;
    EXPECT_EQ(f->read(f, buf, 4, &count), 0);
    EXPECT_EQ(std::string(buf, count), "abcd");
    uint32_t pos = 0;
    EXPECT_EQ(f->tell(f, &pos), 0);
    EXPECT_EQ(pos, 4u);
    // Moves to offset 8 from the start, although 4 bytes were read before: of the ten letters, i
    // and j remain.
    EXPECT_EQ(f->seek(f, 0, 8), 0);
    EXPECT_EQ(ReadAll(f, 16), "ij");  // then a read of 0 bytes, result 0, at the end
    EXPECT_EQ(f->seek64(f, 0, 1), 0);
    int64_t pos64 = 0;
    EXPECT_EQ(f->tell64(f, &pos64), 0);
    EXPECT_EQ(pos64, 1);
    // Nine bytes in chunks of 3: bcd, efg, hij, then an empty read. This continues from the offset
    // that seek64 set, so both kinds of seek move the same position.
    EXPECT_EQ(ReadAll(f, 3), "bcdefghij");
    EXPECT_EQ(f->close(f), 0);
    EXPECT_EQ(ReadAll(b, 7), "0123456789");  // the base view has its own position
    // The view that came from OpenView goes back through the cache, while files that came from an
    // open are closed by their own close.
    cache.CloseView(base);
  }
}

TEST_F(HostTest, FailedOpensAnswerAllOnes) {
  WriteBytes("T.DBD", std::string("x"));
  ::mkdir(Path("SUB").c_str(), 0755);
  dezhost::FileCache cache(FileAccess::kKept);
  dezhost::ScopedFileCache current(&cache);
  dezhost::FileView *base = cache.OpenView(Path("T.DBD"), nullptr);
  ASSERT_NE(base, nullptr);
  // The two requests and the subdirectory's name are named objects because the case table keeps
  // bare pointers into them; temporaries would be gone before the loop runs.
  HostOpenRelative missing{&base->ops, "NOPE.dbm"};
  HostOpenRelative noName{&base->ops, nullptr};
  const std::string subdir = Path("SUB");
  struct Case {
    const char *name;
    int32_t kind;
    const void *request;
  } const kCases[] = {
      {"kind 1, no such file", DEZ_OPEN_PATH, "NOPE.dbm"},    {"kind 1, empty name", DEZ_OPEN_PATH, ""},
      {"kind 1, a directory", DEZ_OPEN_PATH, subdir.c_str()}, {"kind 9, no such file", DEZ_OPEN_RELATIVE, &missing},
      {"kind 9, no name", DEZ_OPEN_RELATIVE, &noName},        {"unknown kind", 7, "T.DBD"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts as null, so that all ones afterwards proves that the failing open wrote the pointer
    // itself and did not just leave it alone.
    HostFile *f = nullptr;
    EXPECT_NE(base->ops.open(&f, c.kind, c.request, 1), 0);
    EXPECT_EQ(f, kAllOnes);
  }
  int error = 0;
  // OpenView reports failure differently from the filter's opens: it returns null and gives the
  // errno through the second argument, which may be null when the caller does not want it.
  EXPECT_EQ(cache.OpenView(subdir, &error), nullptr);
  EXPECT_EQ(error, EISDIR);
  cache.CloseView(base);
}

TEST_F(HostTest, RelativeOpenResolvesAgainstTheBaseDirectory) {
  ::mkdir(Path("SUB").c_str(), 0755);
  WriteBytes("SUB/T.DBD", std::string("def"));
  WriteBytes("SUB/T.dbm", std::string("data"));
  // A decoy of the same name one directory up. Resolving against the wrong directory would still
  // open a file, and only the contents would tell.
  WriteBytes("T.dbm", std::string("wrong"));
  dezhost::FileCache cache(FileAccess::kKept);
  dezhost::FileView *base = cache.OpenView(Path("SUB/T.DBD"), nullptr);
  ASSERT_NE(base, nullptr);
  HostOpenRelative request{&base->ops, "T.dbm"};
  HostFile *f = nullptr;
  // No cache is made current for this open: the request carries the base file, and that is enough
  // to find both the directory and the cache.
  ASSERT_EQ(base->ops.open(&f, DEZ_OPEN_RELATIVE, &request, 1), 0);
  EXPECT_EQ(ReadAll(f, 16), "data");
  EXPECT_EQ(cache.lastOpened(), Path("SUB/T.dbm"));
  // The same file by its full name shares the descriptor and block that the relative name made.
  HostFile *g = nullptr;
  {
    dezhost::ScopedFileCache current(&cache);
    // The path is spelled with a detour so that it differs as a string from the one opened before;
    // the sharing has to hold all the same.
    ASSERT_EQ(base->ops.open(&g, DEZ_OPEN_PATH, Path("SUB/../SUB/T.dbm").c_str(), 1), 0);
  }
  // The cast back works because ops lies at the start of a FileView, so the HostFile pointer that
  // was handed out is also the address of its view.
  EXPECT_EQ(reinterpret_cast<dezhost::FileView *>(f)->kept, reinterpret_cast<dezhost::FileView *>(g)->kept);
  f->close(f);
  g->close(g);
  cache.CloseView(base);
}

TEST_F(HostTest, KeptFilesReopenWithoutSystemCalls) {
  WriteBytes("T.DBD", std::string("def"));
  WriteBytes("T.dbm", std::string(5000, 'x'));
  for (const FileAccess access : {FileAccess::kKept, FileAccess::kReopen}) {
    SCOPED_TRACE(access == FileAccess::kKept ? "kept" : "reopen");
    dezhost::FileCache cache(access);
    dezhost::ScopedFileCache current(&cache);
    dezhost::FileView *base = cache.OpenView(Path("T.DBD"), nullptr);
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < 100; ++i) {
      HostFile *f = nullptr;
      ASSERT_EQ(base->ops.open(&f, DEZ_OPEN_PATH, Path("T.dbm").c_str(), 1), 0);
      char window[2048];
      uint32_t count = 0;
      ASSERT_EQ(f->seek(f, 0, static_cast<uint32_t>(i * 40)), 0);
      ASSERT_EQ(f->read(f, window, sizeof window, &count), 0);
      // The windows start 40 bytes apart. Up to i = 73 a full 2048 bytes remain; at i = 74 the
      // offset is 2960 and 2040 bytes are left, so from there on the read must come back short
      // with the exact remainder.
      EXPECT_EQ(count, std::min<uint32_t>(2048, 5000 - i * 40));
      f->close(f);
    }
    // OpenView is not counted here but does count as a system open, which is why 100 opens stand
    // beside 101 system opens when nothing is kept.
    EXPECT_EQ(cache.stats().opens, 100);
    // The definition file, then the data file: once when kept, at every open otherwise.
    EXPECT_EQ(cache.stats().systemOpens, access == FileAccess::kKept ? 2 : 101);
    cache.CloseView(base);
  }
}

// ---- Values ----

// The host sizes the definition file's stream buffer (option 112) to hold the whole file, so that the
// descriptors and choice lists that the filter reads again for every record cost no host call.
TEST(HostOptions, DefinitionBufferHoldsTheWholeFileUpToOneMiB) {
  struct Case {
    uint64_t bytes;
    uint32_t kib;
  };
  // Sizes round up to whole KiB and are held between 1 and 1024: 1025 bytes need 2, 4700 need 5,
  // and an empty file still gets 1. The last case has a size beyond 32 bits; cut to 32 bits it
  // would be 0 and wrongly give 1.
  for (const Case &c : {Case{0, 1}, Case{1, 1}, Case{292, 1}, Case{1024, 1}, Case{1025, 2}, Case{4700, 5},
                        Case{1u << 20, 1024}, Case{(1u << 20) + 1, 1024}, Case{uint64_t{1} << 40, 1024}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(dezhost::DefinitionBufferKib(c.bytes), c.kib);
  }
}

TEST(HostOptions, AThreadsBufferOptionAnswersOnlyThereAndYieldsToTheProcesses) {
  // Asks as the filter would and turns the reply into a number, with -1 for an option that is not
  // set. The size goes in as the room available, and the first four bytes of the value hold the
  // KiB.
  auto answer = [] {
    uint8_t value[16] = {};
    uint32_t size = sizeof value;
    if (UTGetGlobalOption(DEZ_OPTION_BUFFER_KIB, value, &size) != 0) return int64_t{-1};
    uint32_t kib = 0;
    std::memcpy(&kib, value, sizeof kib);
    return int64_t{kib};
  };
  EXPECT_EQ(answer(), -1);
  {
    const dezhost::ScopedThreadBufferOption outer(5);
    EXPECT_EQ(answer(), 5);
    {
      // Scopes nest: the inner value hides the outer one, and its end must bring back 5 rather
      // than clear the option.
      const dezhost::ScopedThreadBufferOption inner(9);
      EXPECT_EQ(answer(), 9);
    }
    EXPECT_EQ(answer(), 5);
    // Starts at 0, which is neither 5 nor -1, so the check also shows that the thread ran. The
    // join comes before the reading, so the two threads do not race for the variable.
    int64_t elsewhere = 0;
    std::thread([&] { elsewhere = answer(); }).join();
    EXPECT_EQ(elsewhere, -1);
    // The process-wide option wins over the scope that is still open on this thread.
    dezhost::SetBufferOption(3);
    EXPECT_EQ(answer(), 3);
    // Cleared by hand because no scope does it; left set, the option would answer in every later
    // test of this process.
    dezhost::SetBufferOption(std::nullopt);
  }
  EXPECT_EQ(answer(), -1);
}

// The default number of jobs: the CPUs this process may run on, so that under taskset -c 0,1 it is 2.
TEST(HostCpus, UsableCpusFollowTheAffinityMask) {
  cpu_set_t original;
  // Process id 0 means the calling thread. The mask is kept because it has to be put back after
  // each narrowing.
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(dezhost::UsableCpus(), static_cast<unsigned>(CPU_COUNT(&original)));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  }
  for (size_t want : {size_t{1}, size_t{2}}) {
    // On a machine or in a container with a single usable CPU the case for two cannot be set up,
    // so it is passed over.
    if (allowed.size() < want) continue;
    SCOPED_TRACE(want);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t k = 0; k < want; ++k) CPU_SET(allowed[k], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    // An EXPECT rather than an ASSERT: a failed ASSERT would leave the test before the mask is
    // restored, and every later test would run on the narrowed set.
    EXPECT_EQ(dezhost::UsableCpus(), want);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  }
}

TEST(HostValues, TypesOfTheValueForms) {
  struct Case {
    // The type depends on the pair. Form 4 is a 64-bit float under number mode 4 but a 64-bit
    // integer under mode 0, whereas form 11 is text under both.
    uint32_t valueForm, numberMode;
    ValueType type;
    dezhost::SqlType sql;
  } const kCases[] = {
      {11, 0, ValueType::kText, dezhost::SqlType::kText},    {11, 4, ValueType::kText, dezhost::SqlType::kText},
      {0, 0, ValueType::kInt32, dezhost::SqlType::kInteger}, {2, 4, ValueType::kFloat32, dezhost::SqlType::kReal},
      {4, 4, ValueType::kFloat64, dezhost::SqlType::kReal},  {4, 0, ValueType::kInt64, dezhost::SqlType::kInteger},
      {7, 0, ValueType::kNull, dezhost::SqlType::kText},  // a form the filter never sends
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.valueForm << "/" << c.numberMode);
    EXPECT_EQ(dezhost::ValueTypeOf(c.valueForm, c.numberMode), c.type);
    EXPECT_EQ(dezhost::SqlTypeOf(c.type), c.sql);
  }
}

TEST(HostValues, DecodeReadsUnalignedLittleEndianBytes) {
  // Aligned to 8 so that one byte further on is certain to be misaligned for 4-byte and 8-byte
  // values alike; 16 bytes leave room for the shifted 8-byte ones.
  alignas(8) uint8_t bytes[16] = {};
  uint8_t *at = bytes + 1;  // deliberately misaligned
  const int32_t i32 = -300;
  std::memcpy(at, &i32, 4);
  dezhost::Value v = dezhost::DecodeValue(at, ValueType::kInt32);
  EXPECT_EQ(v.type, ValueType::kInt32);
  EXPECT_EQ(v.integer, -300);
  // Does not fit in 32 bits, so a decoder that read only four bytes would be caught.
  const int64_t i64 = -9000000000;
  std::memcpy(at, &i64, 8);
  EXPECT_EQ(dezhost::DecodeValue(at, ValueType::kInt64).integer, -9000000000);
  const float f = 0.1f;
  std::memcpy(at, &f, 4);
  v = dezhost::DecodeValue(at, ValueType::kFloat32);
  EXPECT_EQ(v.type, ValueType::kFloat32);
  // Compared as a float in its own member: 0.1f widened to double is not equal to 0.1, so the
  // precision the filter sent has to be kept.
  EXPECT_EQ(v.real32, 0.1f);
  const double d = -2.5;
  std::memcpy(at, &d, 8);
  EXPECT_EQ(dezhost::DecodeValue(at, ValueType::kFloat64).real, -2.5);
  v = dezhost::DecodeValue("abc", ValueType::kText);
  EXPECT_EQ(v.type, ValueType::kText);
  EXPECT_EQ(v.text, "abc");
  // Two ways to a null: a missing pointer, whatever type was announced, and the type kNull,
  // whatever bytes the pointer leads to.
  EXPECT_EQ(dezhost::DecodeValue(nullptr, ValueType::kInt32).type, ValueType::kNull);
  EXPECT_EQ(dezhost::DecodeValue(at, ValueType::kNull).type, ValueType::kNull);
}

// ---- Tables through the filter ----

// Renders every value as kind:value, one string per record.
class Collect final : public dezhost::RecordSink {
 public:
  // Values gather in current_ until OnRecordEnd moves them on. A record that breaks off thus
  // leaves nothing in records, and the tests can count complete records by its size.
  void OnValue(size_t field, const dezhost::Value &v) override {
    if (!current_.empty()) current_ += "|";
    current_ += std::to_string(field) + "=";
    switch (v.type) {
      case ValueType::kNull:
        current_ += "null";
        break;
      case ValueType::kText:
        current_ += "text:" + std::string(v.text);
        break;
      case ValueType::kInt32:
        current_ += "i32:" + std::to_string(v.integer);
        break;
      case ValueType::kInt64:
        current_ += "i64:" + std::to_string(v.integer);
        break;
      case ValueType::kFloat32:
        // A NaN may print with or without a minus sign depending on its sign bit, so it gets one
        // fixed text to compare with.
        current_ += std::isnan(v.real32) ? std::string("f32:nan") : "f32:" + std::to_string(v.real32);
        break;
      case ValueType::kFloat64:
        current_ += "f64:" + std::to_string(v.real);
        break;
      // The tables in these tests have no date or time fields; the two cases keep the switch
      // complete.
      case ValueType::kDate:
      case ValueType::kTime:
        current_ += "kind:" + std::string(v.text);
        break;
    }
  }
  bool OnRecordEnd() override {
    records.push_back(current_);
    current_.clear();
    // The record is stored before the limit is checked, so the one that reaches the limit is kept:
    // with stopAfter = 1, the first record is in the list and the answer is already false.
    return stopAfter == 0 || records.size() < stopAfter;
  }
  std::vector<std::string> records;
  size_t stopAfter = 0;  // 0: never stop

 private:
  std::string current_;
};

// Four slots for one field of each kind the host has to tell apart. The number after a record's
// values is its status byte: 0 and 14 are delivered, 3 is skipped, so three records come out.
// Tests that patch or cut the data count on this order of slots.
deztest::Table SmallTable() {
  deztest::Table t;
  t.AddField(Field::Text("NAME", 8));
  t.AddField(Field::Int("N1", 1));
  t.AddField(Field::Int("N4", 4));
  t.AddField(Field::Int("N8", 8));
  t.AddField(Field::Real("R4", 1, 4, 8, 2));
  t.AddField(Field::Real("R8", 2, 8, 10, 3));
  t.AddField(Field::Choice("C", {"yes", "no"}));
  // The raw bytes are little-endian 0x8000000000000001, one above the smallest 64-bit integer,
  // which must arrive as a number: -9223372036854775807. The last byte is the choice counted from
  // 1, so 2 gives "no".
  t.AddRecord({deztest::Text("Smith"), deztest::Int8(-5), deztest::Int32(7), deztest::Raw({1, 0, 0, 0, 0, 0, 0, 0x80}),
               deztest::Float(0.5f), deztest::Double(-2.25), deztest::Raw({2})});
  // The edge values: the smallest 8-bit and 32-bit integers and choice 0 mean no value and arrive
  // as null, while an empty text stays a text and a NaN stays a float.
  t.AddRecord({deztest::Text(""), deztest::Int8(INT8_MIN), deztest::Int32(INT32_MIN), deztest::Zero(),
               deztest::Float(std::numeric_limits<float>::quiet_NaN()), deztest::Double(0), deztest::Raw({0})},
              0);
  // Skipped by its status, so the fields after the first need no values.
  t.AddRecord({deztest::Text("gone")}, 3);
  t.AddRecord({deztest::Text("Jones"), deztest::Int8(1), deztest::Int32(2), deztest::Zero(), deztest::Zero(),
               deztest::Zero(), deztest::Raw({1})},
              14);
  return t;
}

// What a full read of SmallTable gives: slots 0, 1 and 3, with the skipped slot 2 leaving no
// trace.
const std::vector<std::string> kSmallRecords = {
    "0=text:Smith|1=i32:-5|2=i32:7|3=i64:-9223372036854775807|4=f32:0.500000|5=f64:-2.250000|6=text:no",
    "0=text:|1=null|2=null|3=i64:0|4=f32:nan|5=f64:0.000000|6=null",
    "0=text:Jones|1=i32:1|2=i32:2|3=i64:0|4=f32:0.000000|5=f64:0.000000|6=text:yes",
};

TEST_F(HostTest, OpenReportsTheFields) {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(Write("SMALL", SmallTable()), &error);
  ASSERT_TRUE(table) << error.reason;
  EXPECT_EQ(table->formatName(), "DataEase 4.x");
  EXPECT_EQ(table->filterId(), 1205u);
  EXPECT_EQ(table->dataPath(), Path("SMALL.dbm"));
  EXPECT_EQ(table->dataSize(), static_cast<int64_t>(SmallTable().Build().data.size()));
  // Widths do not follow the stored size: all three integer fields report 11. Text and reals
  // report the width they were declared with, and the choice the length of its longest entry,
  // "yes".
  struct Expected {
    const char *name;
    uint32_t width;
    ValueType type;
    dezhost::SqlType sql;
  } const kFields[] = {
      {"NAME", 8, ValueType::kText, dezhost::SqlType::kText},
      {"N1", 11, ValueType::kInt32, dezhost::SqlType::kInteger},
      {"N4", 11, ValueType::kInt32, dezhost::SqlType::kInteger},
      {"N8", 11, ValueType::kInt64, dezhost::SqlType::kInteger},
      {"R4", 8, ValueType::kFloat32, dezhost::SqlType::kReal},
      {"R8", 10, ValueType::kFloat64, dezhost::SqlType::kReal},
      {"C", 3, ValueType::kText, dezhost::SqlType::kText},  // after a real: still text
  };
  // Must stop the test on a mismatch, because the loop below indexes the fields by the expected
  // count.
  ASSERT_EQ(table->fields().size(), std::size(kFields));
  for (size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(kFields[i].name);
    const dezhost::Field &f = table->fields()[i];
    EXPECT_EQ(f.name, kFields[i].name);
    EXPECT_EQ(f.width, kFields[i].width);
    EXPECT_EQ(f.type, kFields[i].type);
    EXPECT_EQ(f.sqlType, kFields[i].sql);
  }
}

TEST_F(HostTest, ReadStreamsTypedValuesAndCanStartOver) {
  auto table = dezhost::Table::Open(Write("SMALL", SmallTable()), nullptr);
  ASSERT_TRUE(table);
  Collect all;
  dezhost::ReadResult r = table->Read(all);
  EXPECT_EQ(all.records, kSmallRecords);
  EXPECT_EQ(r.records, 3u);
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(r.cutRecord);
  // The position reached is the size of the data file, so the skipped slot was passed over too and
  // nothing was left unread.
  EXPECT_EQ(r.endPosition, table->dataSize());

  Collect first;
  first.stopAfter = 1;
  // The same table is read again without reopening. Each Read starts from the first record, both
  // after a complete pass and, as the third one shows, after a pass that the sink stopped.
  r = table->Read(first);
  EXPECT_EQ(first.records, std::vector<std::string>(kSmallRecords.begin(), kSmallRecords.begin() + 1));
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.records, 1u);

  Collect again;
  table->Read(again);
  EXPECT_EQ(again.records, kSmallRecords);
}

TEST_F(HostTest, OpenErrorsGiveTheReason) {
  // One overridden word of the definition is enough for the filter to refuse the file with its own
  // status.
  deztest::Table damaged = SmallTable();
  damaged.OverrideWord(deztest::Word::L3, 8);
  Write("DAMAGED", damaged);
  WriteBytes("EMPTY.DBD", std::string());
  WriteBytes("EMPTY.dbm", std::string());
  WriteBytes("LONELY.DBD", SmallTable().Build().definition);
  WriteBytes("NODOT", SmallTable().Build().definition);
  ::mkdir(Path("old.dir").c_str(), 0755);
  // The only dot in this path below the scratch directory belongs to the directory. Replacing
  // everything after it would turn old.dir/TABLE into old.dbm, which is why that file is written
  // as bait.
  WriteBytes("old.dir/TABLE", SmallTable().Build().definition);
  WriteBytes("old.dbm", SmallTable().Build().data);  // must not be taken for old.dir/TABLE's data
  ::mkdir(Path("DIR.DBD").c_str(), 0755);
  struct Case {
    const char *file;
    // In each row exactly one of the two is set: the filter's status when the filter refused the
    // table, or the errno when the definition file could not be opened at all.
    int filterStatus, systemError;
    const char *reason;
  } const kCases[] = {
      {"DAMAGED.DBD", 9, 0, "damaged definition file"},
      {"EMPTY.DBD", 10, 0, "empty or unreadable definition file"},
      {"LONELY.DBD", 12, 0, "data file not found (tried LONELY.dbm, LONELY.DBM)"},
      {"NODOT", 12, 0, "data file not found (the name has no extension)"},
      {"old.dir/TABLE", 12, 0, "data file not found (the name has no extension)"},
      {"MISSING.DBD", 0, ENOENT, "No such file or directory"},
      {"DIR.DBD", 0, EISDIR, "Is a directory"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    dezhost::OpenError error;
    EXPECT_EQ(dezhost::Table::Open(Path(c.file), &error), nullptr);
    EXPECT_EQ(error.filterStatus, c.filterStatus);
    EXPECT_EQ(error.systemError, c.systemError);
    EXPECT_EQ(error.reason, c.reason);
  }
}

// Declared early because the test below needs it before its definition.
deztest::Table ManyRecords(int n);

TEST_F(HostTest, DataEndingInsideARecordIsReported) {
  const uint32_t length = SmallTable().ComputeLayout().recordLength;
  deztest::Table cutInside = SmallTable();
  // The first record stays whole and five bytes of the second remain, so one record is delivered
  // and the end counts as a cut.
  cutInside.CutData(length + 5);  // inside the second record
  deztest::Table cutBetween = SmallTable();
  cutBetween.CutData(2 * length);  // after the second record, before the skipped one: a clean end
  deztest::Table endMarker = SmallTable();
  // The status byte is the first byte of a slot, so the offset of the slot itself is patched.
  endMarker.PatchData(length, {16});  // the second record's status byte ends the data
  deztest::Table badChoice = SmallTable();
  // Slot 3 plus the offset of field 6 inside the record. Choices count from 1 and the list has two
  // entries, so 3 has no text: the record cannot be completed, and this is reported like a cut
  // one.
  badChoice.PatchData(3 * length + SmallTable().ComputeLayout().dataOffsets[6], {3});  // "Jones" picks choice 3 of 2
  const uint32_t manyLength = ManyRecords(1).ComputeLayout().recordLength;
  struct Case {
    const char *name;
    deztest::Table table;
    uint64_t records;
    bool cut;
    uint32_t shrinkAfterOpen;  // the data file is cut to this size once the table is open; 0: not
  } const kCases[] = {
      {"CUTINSIDE", cutInside, 1, true, 0},
      {"CUTBETWEEN", cutBetween, 2, false, 0},
      {"ENDMARKER", endMarker, 1, false, 0},
      {"BADCHOICE", badChoice, 2, true, 0},
      // The kept file is read by the size it had when opened: the bytes that are gone must not be
      // made up from the block read before.
      {"SHRUNKAFTEROPEN", ManyRecords(20000), 10000, true, 10000 * manyLength + 5},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto table = dezhost::Table::Open(Write(c.name, c.table), nullptr);
    ASSERT_TRUE(table);
    if (c.shrinkAfterOpen > 0) {
      // Done after Open, so the table still holds the old size of 20000 records. With 27-byte
      // records the file now ends at 270005: 10000 whole records and five bytes of the next.
      ASSERT_EQ(::truncate(Path(std::string(c.name) + ".dbm").c_str(), c.shrinkAfterOpen), 0);
    }
    Collect sink;
    const dezhost::ReadResult r = table->Read(sink);
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(sink.records.size(), c.records);
    EXPECT_EQ(r.cutRecord, c.cut);
    EXPECT_FALSE(r.stopped);
  }
}

// Every slot of the data file is accounted for: delivered, skipped, the end mark and what lies after
// it, a cut last record. The sum always gives the slots of the file.
TEST_F(HostTest, ReadAccountsForEverySlot) {
  using Ending = dezhost::RecordAccounting::Ending;
  const uint32_t length = SmallTable().ComputeLayout().recordLength;  // slots: deliver, deliver, skip, deliver
  const uint32_t choiceAt = SmallTable().ComputeLayout().dataOffsets[6];
  // Each case gets a fresh SmallTable, so that one case's change does not carry over into the
  // next.
  auto with = [](auto change) {
    deztest::Table t = SmallTable();
    change(t);
    return t;
  };
  // Statuses run 1, 0, 1, 0, 1, 0, so each delivered record is found only after stepping over a
  // skipped slot. The record length must still come out as one slot of 5 bytes, not as the 10
  // bytes between two deliveries.
  deztest::Table everySecondSkipped;  // no record is delivered where its search began
  everySecondSkipped.AddField(Field::Int("N", 2));
  for (int i = 0; i < 6; ++i)
    everySecondSkipped.AddRecord({deztest::Int16(static_cast<int16_t>(i))}, i % 2 == 0 ? 1 : 0);
  // Three slots exist, but as none is delivered nothing shows how long a slot is; the expected
  // length and all the counts are therefore 0.
  deztest::Table allSkipped;
  allSkipped.AddField(Field::Int("N", 2));
  for (int i = 0; i < 3; ++i) allSkipped.AddRecord({deztest::Int16(1)}, 5);
  deztest::Table noRecords;
  noRecords.AddField(Field::Int("N", 2));
  struct Case {
    const char *name;
    deztest::Table table;
    Ending ending;
    uint32_t recordLength;
    // endSlot is the index, from 0, of the slot where reading ended. In MARKTHENBYTES two records
    // are delivered, the mark is in slot 2 and one slot follows it: 2 + 0 + 1 + 1 gives the 4
    // slots.
    uint64_t slots, delivered, skipped, endSlot, afterEnd;
    // Bytes at the end of the file that do not fill a slot. CUTLAST is one byte short of four
    // slots, which leaves three slots and length - 1 bytes.
    uint32_t trailing;
  } const kCases[] = {
      {"CLEAN", SmallTable(), Ending::kEndOfFile, length, 4, 3, 1, 4, 0, 0},
      {"ENDMARK", with([&](deztest::Table &t) { t.PatchData(length, {16}); }), Ending::kEndMark, length, 4, 1, 0, 1, 2,
       0},
      {"ENDMARKLAST", with([&](deztest::Table &t) { t.PatchData(3 * length, {255}); }), Ending::kEndMark, length, 4, 2,
       1, 3, 0, 0},
      {"MARKTHENBYTES", with([&](deztest::Table &t) {
         t.PatchData(2 * length, {16}), t.AddRawRecord({1, 2, 3});
       }),
       Ending::kEndMark, length, 4, 2, 0, 2, 1, 3},
      {"CUTINSIDE", with([&](deztest::Table &t) { t.CutData(length + 5); }), Ending::kCutRecord, length, 1, 1, 0, 1, 0,
       5},
      {"CUTLAST", with([&](deztest::Table &t) { t.CutData(4 * length - 1); }), Ending::kCutRecord, length, 3, 2, 1, 3,
       0, length - 1},
      {"BADCHOICE", with([&](deztest::Table &t) { t.PatchData(length + choiceAt, {3}); }), Ending::kCutRecord, length,
       4, 1, 0, 1, 2, 0},
      // No record ended, so nothing showed the record length.
      {"BADFIRST", with([&](deztest::Table &t) { t.PatchData(choiceAt, {3}); }), Ending::kCutRecord, 0, 0, 0, 0, 0, 0,
       0},
      {"SKIPSFIRST", everySecondSkipped, Ending::kEndOfFile, 5, 6, 3, 3, 6, 0, 0},
      {"ALLSKIPPED", allSkipped, Ending::kEndOfFile, 0, 0, 0, 0, 0, 0, 0},
      {"NORECORDS", noRecords, Ending::kEndOfFile, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto table = dezhost::Table::Open(Write(c.name, c.table), nullptr);
    ASSERT_TRUE(table);
    Collect sink;
    const dezhost::RecordAccounting a = table->Read(sink).accounting;
    EXPECT_EQ(a.ending, c.ending);
    EXPECT_EQ(a.recordLength, c.recordLength);
    EXPECT_EQ(a.dataSize, table->dataSize());
    EXPECT_EQ(a.slots, c.slots);
    EXPECT_EQ(a.delivered, c.delivered);
    EXPECT_EQ(a.delivered, sink.records.size());
    EXPECT_EQ(a.skipped, c.skipped);
    EXPECT_EQ(a.endSlot, c.endSlot);
    EXPECT_EQ(a.afterEnd, c.afterEnd);
    EXPECT_EQ(a.trailingBytes, c.trailing);
    // Pulled one record at a time, the table is accounted for as Read accounts for it.
    auto pulled = dezhost::Table::Open(Path(std::string(c.name) + ".DBD"), nullptr);
    ASSERT_TRUE(pulled);
    Collect one;
    dezhost::ReadResult last;
    // The bound of 100 is far above the six slots of the largest table here; it makes a reader
    // that does not report the end fail the test instead of hanging it.
    for (int n = 0; n < 100 && !last.endOfData; ++n) last = pulled->ReadNext(one);
    const dezhost::RecordAccounting p = last.accounting;
    EXPECT_EQ(one.records, sink.records);
    EXPECT_EQ(p.ending, a.ending);
    EXPECT_EQ(p.recordLength, a.recordLength);
    EXPECT_EQ(p.delivered, a.delivered);
    EXPECT_EQ(p.skipped, a.skipped);
    EXPECT_EQ(p.endSlot, a.endSlot);
    EXPECT_EQ(p.afterEnd, a.afterEnd);
    EXPECT_EQ(p.trailingBytes, a.trailingBytes);
    // Without a record length there are no slots to add up, so the sums below would say nothing.
    if (a.recordLength == 0) continue;
    EXPECT_EQ(a.endOffset, a.endSlot * a.recordLength);
    // Reading that ended at a mark or a bad record used up a whole slot, which belongs to neither
    // count. At the end of the file, or in a partial last record, endSlot equals slots and nothing
    // is added: CUTLAST gives 2 + 1 + 0 + 0 = 3.
    const uint64_t endingSlot = a.endSlot < a.slots ? 1 : 0;
    EXPECT_EQ(a.delivered + a.skipped + endingSlot + a.afterEnd, a.slots);
  }
}

// Tables copied from DOS reach Linux in any letter case: the filter's opens (both kinds) find the one
// file whose name differs only in ASCII letter case, and refuse to choose between two.
TEST_F(HostTest, OpensFindTheNameInAnyLetterCase) {
  const deztest::TableFiles files = SmallTable().Build();
  struct Case {
    const char *dir;
    const char *definition;
    // The host tries the definition's base name with .dbm, then with .DBM. In "exactupper" the
    // first try, T.dbm, has two candidates in other cases, yet the exact T.DBM of the second try
    // must still win over the ambiguity.
    std::vector<const char *> dataFiles;
    const char *opened;  // the data file found, or null
    const char *reason;  // the open error, when none is found
  } const kCases[] = {
      {"upper", "Customer.Dbd", {"CUSTOMER.DBM"}, "CUSTOMER.DBM", nullptr},
      {"lower", "Customer.Dbd", {"customer.dbm"}, "customer.dbm", nullptr},
      {"mixed", "CUSTOMER.DBD", {"Customer.Dbm"}, "Customer.Dbm", nullptr},
      {"exactwins", "Customer.Dbd", {"CUSTOMER.DBM", "Customer.dbm"}, "Customer.dbm", nullptr},
      {"exactupper", "T.DBD", {"t.dbm", "T.DBM"}, "T.DBM", nullptr},
      {"two",
       "Customer.Dbd",
       {"CUSTOMER.DBM", "customer.dbm"},
       nullptr,
       "ambiguous data file: CUSTOMER.DBM and customer.dbm differ only in letter case"},
      {"three",
       "A.DBD",
       {"A.dbM", "a.DBM", "a.dbm"},
       nullptr,
       "ambiguous data file: A.dbM, a.DBM and a.dbm differ only in letter case"},
      {"none", "Customer.Dbd", {"CUSTOMERS.DBM"}, nullptr, "data file not found (tried Customer.dbm, Customer.DBM)"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.dir);
    ::mkdir(Path(c.dir).c_str(), 0755);
    const std::string dir = std::string(c.dir) + "/";
    WriteBytes(dir + c.definition, files.definition);
    for (const char *data : c.dataFiles) WriteBytes(dir + data, files.data);
    for (const FileAccess access : {FileAccess::kKept, FileAccess::kReopen}) {
      SCOPED_TRACE(access == FileAccess::kKept ? "kept" : "reopen");
      dezhost::TableOptions options;
      options.access = access;
      dezhost::OpenError error;
      auto table = dezhost::Table::Open(Path(dir + c.definition), &error, options);
      if (c.opened == nullptr) {
        EXPECT_FALSE(table);
        EXPECT_EQ(error.filterStatus, 12);
        // Compared only on this path: rows that expect a file leave the reason null.
        EXPECT_EQ(error.reason, c.reason);
        continue;
      }
      ASSERT_TRUE(table) << error.reason;
      EXPECT_EQ(table->dataPath(), Path(dir + c.opened));
      Collect sink;
      table->Read(sink);  // every window reopens the data file by the name the filter holds
      EXPECT_EQ(sink.records, kSmallRecords);
    }
  }

  // Both kinds of open, through the definition file's HostFile.
  ::mkdir(Path("ops").c_str(), 0755);
  WriteBytes("ops/T.DBD", std::string("def"));
  WriteBytes("ops/Data.Dbm", std::string("data"));
  WriteBytes("ops/Two.dbm", std::string("1"));
  WriteBytes("ops/TWO.DBM", std::string("2"));
  dezhost::FileCache cache(FileAccess::kKept);
  dezhost::ScopedFileCache current(&cache);
  dezhost::FileView *base = cache.OpenView(Path("ops/T.DBD"), nullptr);
  ASSERT_NE(base, nullptr);
  const std::string full = Path("ops/DATA.DBM");
  // Matches neither Two.dbm nor TWO.DBM exactly, so no exact name can settle the choice between
  // them.
  const std::string fullTwo = Path("ops/two.DBM");
  HostOpenRelative relative{&base->ops, "data.dbm"};
  HostOpenRelative relativeTwo{&base->ops, "Two.Dbm"};
  struct OpCase {
    const char *name;
    int32_t kind;
    const void *request;
    const char *contents;  // null: the open fails
  } const kOps[] = {
      {"kind 1", DEZ_OPEN_PATH, full.c_str(), "data"},
      {"kind 9", DEZ_OPEN_RELATIVE, &relative, "data"},
      {"kind 1, two candidates", DEZ_OPEN_PATH, fullTwo.c_str(), nullptr},
      {"kind 9, two candidates", DEZ_OPEN_RELATIVE, &relativeTwo, nullptr},
  };
  for (const OpCase &c : kOps) {
    SCOPED_TRACE(c.name);
    HostFile *f = nullptr;
    const int32_t status = base->ops.open(&f, c.kind, c.request, 1);
    if (c.contents == nullptr) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(f, kAllOnes);
      // Two.dbm was written first but is listed second: the names come in byte order, capitals
      // before small letters, whatever order the directory gives them in.
      EXPECT_EQ(cache.ambiguousName(), "TWO.DBM and Two.dbm");
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadAll(f, 16), c.contents);
    // The path reported is the one on disk, not the spelling that was asked for.
    EXPECT_EQ(cache.lastOpened(), Path("ops/Data.Dbm"));
    f->close(f);
  }
  cache.CloseView(base);
}

class Throwing final : public dezhost::RecordSink {
 public:
  void OnValue(size_t field, const dezhost::Value &) override {
    // Throws at the third value, in the middle of a record, so that the read is abandoned with two
    // values already delivered.
    if (field == 2) throw std::runtime_error("sink failed");
  }
  bool OnRecordEnd() override { return true; }
};

TEST_F(HostTest, ASinkExceptionLeavesThroughRead) {
  auto table = dezhost::Table::Open(Write("SMALL", SmallTable()), nullptr);
  ASSERT_TRUE(table);
  Throwing throwing;
  EXPECT_THROW(table->Read(throwing), std::runtime_error);
  Collect sink;
  // The same table is used again: the abandoned pass must leave nothing behind that shifts or
  // shortens the next one.
  table->Read(sink);
  EXPECT_EQ(sink.records, kSmallRecords);
}

// The IDs run from 0 to n - 1, so their sum is n(n - 1)/2. A sink can check with one number that
// no record was lost, repeated or garbled.
deztest::Table ManyRecords(int n) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 20));
  for (int i = 0; i < n; ++i) t.AddRecord({deztest::Int32(i), deztest::Text("n" + std::to_string(i))});
  return t;
}

class Count final : public dezhost::RecordSink {
 public:
  // Adds up the IDs and ignores the names. Unlike Collect it builds no strings, so it can be used
  // where allocations are counted.
  void OnValue(size_t, const dezhost::Value &v) override { sum += v.type == ValueType::kInt32 ? v.integer : 0; }
  bool OnRecordEnd() override { return true; }
  int64_t sum = 0;
};

TEST_F(HostTest, AccountingOfRangesIsTheAccountingOfRead) {
  deztest::Table t = ManyRecords(500);
  const uint32_t length = t.ComputeLayout().recordLength;
  t.PatchData(7 * length, {1});     // a skipped record
  t.PatchData(400 * length, {16});  // the end mark, with 99 slots after it
  const std::string path = Write("RANGES", t);
  auto table = dezhost::Table::Open(path, nullptr);
  ASSERT_TRUE(table);
  Count sink;
  const dezhost::RecordAccounting read = table->Read(sink).accounting;
  EXPECT_EQ(read.ending, dezhost::RecordAccounting::Ending::kEndMark);
  // The mark is in slot 400, so slots 0 to 399 come before it, and one of them, slot 7, is
  // skipped.
  EXPECT_EQ(read.delivered, 399u);
  EXPECT_EQ(read.skipped, 1u);
  EXPECT_EQ(read.afterEnd, 99u);

  const uint32_t learned = table->LearnRecordLength();
  ASSERT_EQ(learned, length);
  dezhost::ReadResult whole;
  // Ranges of 100 slots, each read through a table of its own. The fifth starts at slot 400, meets
  // the end mark at once and sets endOfData, which ends the loop.
  for (uint64_t start = 0; !whole.endOfData; start += 100 * length) {
    auto part = dezhost::Table::Open(path, nullptr);
    ASSERT_TRUE(part);
    dezhost::RecordRange range;
    range.start = static_cast<uint32_t>(start);
    range.end = start + 100 * length;
    range.recordLength = learned;
    // ReadRange's result replaces the whole struct, so the total so far is saved and added back:
    // 99, 199, 299, 399, and 399 again after the last range.
    const uint64_t before = whole.records;
    whole = part->ReadRange(sink, range);
    whole.records += before;
  }
  // The summed count together with the last range's ending and position must be enough to rebuild
  // the accounting of a single pass.
  const dezhost::RecordAccounting ranges = table->Account(whole, learned);
  EXPECT_EQ(ranges.ending, read.ending);
  EXPECT_EQ(ranges.delivered, read.delivered);
  EXPECT_EQ(ranges.skipped, read.skipped);
  EXPECT_EQ(ranges.endSlot, read.endSlot);
  EXPECT_EQ(ranges.afterEnd, read.afterEnd);

  Collect first;
  first.stopAfter = 1;
  auto small = dezhost::Table::Open(Write("SMALL", SmallTable()), nullptr);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Read(first).accounting.ending, dezhost::RecordAccounting::Ending::kStopped);
}

TEST_F(HostTest, TheDataFileIsKeptWhileTheFilterReopensIt) {
  const std::string path = Write("MANY", ManyRecords(20000));  // 27-byte records: 75 to a window
  for (const FileAccess access : {FileAccess::kKept, FileAccess::kReopen}) {
    SCOPED_TRACE(access == FileAccess::kKept ? "kept" : "reopen");
    dezhost::TableOptions options;
    options.access = access;
    auto table = dezhost::Table::Open(path, nullptr, options);
    ASSERT_TRUE(table);
    Count sink;
    EXPECT_EQ(table->Read(sink).records, 20000u);
    // The number of records alone would not notice a window read from the wrong place; the sum of
    // the IDs does.
    EXPECT_EQ(sink.sum, int64_t{20000} * 19999 / 2);
    const dezhost::FileStats &stats = table->fileStats();
    // One open while the table opens, one for every window, and one more that finds the end.
    EXPECT_EQ(stats.opens, 1 + (20000 + 74) / 75 + 1);
    // For 20000 records there are 267 windows, hence 269 opens. Without keeping, each is a system
    // open and the definition file adds one: 270. With keeping, each of the two files is opened
    // once.
    EXPECT_EQ(stats.systemOpens, access == FileAccess::kKept ? 2 : 1 + stats.opens);
    // Kept files are read a block at a time: the definition file once, the data file once for about
    // every block's worth of windows.
    const int64_t dataSize = table->dataSize();
    const int64_t block = dezhost::KeptFile::kBlockSize;
    if (access == FileAccess::kKept) {
      // The least possible: the definition file in one block, and the data in blocks that do not
      // overlap.
      EXPECT_GE(stats.blockReads, 1 + (dataSize + block - 1) / block);
      // The most allowed: a window of up to 2048 bytes that crosses the end of a block may have
      // its start read again with the next one, so each block still brings the reading at least
      // block - 2048 bytes forward.
      EXPECT_LE(stats.blockReads, 1 + (dataSize + block - 2048 - 1) / (block - 2048));
    } else {
      EXPECT_EQ(stats.blockReads, 0);
    }
  }
}

TEST_F(HostTest, ReadingAllocatesNothingPerRecord) {
  const std::string few = Write("FEW", ManyRecords(100));
  const std::string many = Write("MANY", ManyRecords(50000));
  // One count for the short and one for the long table. With 100 and 50000 records, any allocation
  // per record or per window would show in the second.
  int64_t allocations[2] = {};
  int i = 0;
  for (const std::string &path : {few, many}) {
    auto table = dezhost::Table::Open(path, nullptr);
    ASSERT_TRUE(table);
    Count sink;
    table->Read(sink);  // the first pass may fill the spare views
    const int64_t before = tNewCalls;
    table->Read(sink);
    allocations[i++] = tNewCalls - before;
  }
  EXPECT_EQ(allocations[0], 0);
  EXPECT_EQ(allocations[1], 0);
}

TEST_F(HostTest, NativeMemoryIsGivenBack) {
  // Sets the counters back so that earlier tests do not show in the live count.
  deztest::ResetNativeStats();
  {
    auto table = dezhost::Table::Open(Write("SMALL", SmallTable()), nullptr);
    ASSERT_TRUE(table);
    Collect sink;
    table->Read(sink);
    EXPECT_GT(deztest::NativeStats().live, 0);  // the FilterProc
  }
  EXPECT_EQ(deztest::NativeStats().live, 0);
  {
    dezhost::OpenError error;
    // The file does not exist yet, so this open fails before there is a definition to read. The
    // next one gets as far as the filter, which finds no data file. Both ways out must give back
    // what was allocated.
    EXPECT_FALSE(dezhost::Table::Open(Path("LONELY.DBD"), &error));
    WriteBytes("LONELY.DBD", SmallTable().Build().definition);
    EXPECT_FALSE(dezhost::Table::Open(Path("LONELY.DBD"), &error));
    EXPECT_EQ(error.filterStatus, 12);
  }
  EXPECT_EQ(deztest::NativeStats().live, 0);
  // Makes the very next native allocation fail. SMALL.DBD is still there from the first block, so
  // the lack of memory is the one thing that can stop this open.
  deztest::FailNativeAllocAt(1);
  dezhost::OpenError error;
  EXPECT_FALSE(dezhost::Table::Open(Path("SMALL.DBD"), &error));
  EXPECT_EQ(error.reason, "out of memory");
  // Turns the fault off again so that it cannot reach a later test.
  deztest::FailNativeAllocAt(0);
}

TEST_F(HostTest, TablesOnSeveralThreadsShareNothing) {
  const std::string small = Write("SMALL", SmallTable());
  const std::string many = Write("MANY", ManyRecords(3000));
  // The threads count their failures and the main thread checks the total: an ASSERT inside a
  // thread would only leave that thread's function, not the test.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop changes it while the threads run. Everything
    // else is taken by reference and lives until after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Even threads read the small table and odd ones the long one, so each file is open in up
        // to four threads at once, each with its own Table and sink.
        auto table = dezhost::Table::Open(t % 2 == 0 ? small : many, nullptr);
        if (!table) {
          ++failures;
          continue;
        }
        if (t % 2 == 0) {
          Collect sink;
          table->Read(sink);
          if (sink.records != kSmallRecords) ++failures;
        } else {
          Count sink;
          if (table->Read(sink).records != 3000 || sink.sum != int64_t{3000} * 2999 / 2) ++failures;
        }
      }
    });
  }
  // All threads must have ended before the total is read and before the paths and the counter they
  // refer to go out of scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
