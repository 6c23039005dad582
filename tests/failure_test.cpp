// Every host call of a whole conversion made to fail, one at a time. Each table is converted once
// without faults, counting the calls of each kind (native allocations, option reads, the filter's heap
// allocations, and the host file's open, read, seek, tell, getInfo, seek64, tell64, close); then it is
// converted again for each n from 1 to that count with only the n-th call of that kind failing. Every
// run must end cleanly (no crash; LeakSanitizer in the sanitizer build), close every file the filter
// opened, give back the native memory, and either answer a status code with no output or deliver a
// prefix of the fault-free output: the same section or one cut short, then whole records and maybe the
// first cells of the next one, then the end of the data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "filter/DezFilter.h"
#include "tests/support/Convert.h"
#include "tests/support/MemHost.h"
#include "tests/support/NativeFaults.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

// The filter's stream record and buffer come from calloc and malloc; this executable wraps both
// (-Wl,--wrap) so that the n-th call from code linked into it can answer null. The host library and
// the C++ runtime are not wrapped, so during a conversion only the filter's own calls are counted.
namespace {
thread_local int64_t tHeapCalls = 0;
thread_local int64_t tFailHeapAt = 0;  // 1-based call number from the last reset; 0: never

bool TakeHeapCall() {
  ++tHeapCalls;
  return tFailHeapAt != 0 && tHeapCalls == tFailHeapAt;
}
}  // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__wrap_malloc(size_t size) { return TakeHeapCall() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(size_t count, size_t size) { return TakeHeapCall() ? nullptr : __real_calloc(count, size); }
}

namespace {

using deztest::Bytes;
using deztest::Field;
using deztest::Op;
using Lines = std::vector<std::string>;
namespace b = deztest;

// The kinds of calls made to fail.
enum class Kind {
  kNativeAlloc,
  kOptionRead,
  kHeap,
  kOpen,
  kAllOnesOpen,
  kRead,
  kSeek,
  kTell,
  kGetInfo,
  kSeek64,
  kTell64,
  kClose
};
constexpr Kind kKinds[] = {Kind::kNativeAlloc, Kind::kOptionRead, Kind::kHeap,   Kind::kOpen,
                           Kind::kAllOnesOpen, Kind::kRead,       Kind::kSeek,   Kind::kTell,
                           Kind::kGetInfo,     Kind::kSeek64,     Kind::kTell64, Kind::kClose};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

const char *KindName(Kind kind) {
  static const char *const kNames[] = {
      "native alloc", "option read", "heap alloc", "open", "open answering all ones", "read", "seek", "tell",
      "getInfo",      "seek64",      "tell64",     "close"};
  return kNames[static_cast<int>(kind)];
}

// The host file operation of a kind, for the kinds that are one.
bool FileOpOf(Kind kind, Op *op) {
  switch (kind) {
    case Kind::kOpen:
      *op = Op::Open;
      return true;
    case Kind::kRead:
      *op = Op::Read;
      return true;
    case Kind::kSeek:
      *op = Op::Seek;
      return true;
    case Kind::kTell:
      *op = Op::Tell;
      return true;
    case Kind::kGetInfo:
      *op = Op::GetInfo;
      return true;
    case Kind::kSeek64:
      *op = Op::Seek64;
      return true;
    case Kind::kTell64:
      *op = Op::Tell64;
      return true;
    case Kind::kClose:
      *op = Op::Close;
      return true;
    default:
      return false;
  }
}

struct HostSetup {
  const char *name;
  bool withSeek64;       // files carry seek64 / tell64, and getInfo 24 allows them
  const char *openName;  // the name given to VwStreamOpen; null: the definition file's own
  bool wideNames;        // getInfo 14 answers 4: relative opens take 16-bit names in native memory
};

struct Outcome {
  int32_t status = -1;
  Lines lines;
  std::vector<uint32_t> forms;
  int64_t calls[kKindCount] = {};
  int64_t liveFiles = 0;
  int64_t badCloses = 0;
  int64_t nativeLive = 0;
  bool runaway = false;
};

// Convert: the whole host order over the table, with the n-th call of `kind` failing (n = 0: none).
Outcome Convert(const b::TableFiles &files, const HostSetup &host, Kind kind, int64_t n,
                const std::vector<uint32_t> *forms) {
  Outcome run;
  b::ConvertOptions options;
  options.bufferKib = 1;  // a small stream buffer: the definition file is read in several fills
  if (host.openName != nullptr) options.openName = host.openName;
  options.setupDirectory = [&](b::MemDirectory &dir) {
    dir.logging = false;
    dir.withSeek64 = host.withSeek64;
    dir.seek64InfoResult = host.withSeek64 ? 0 : 1;
    dir.wideNameInfoAnswer = host.wideNames ? 4 : 0;
    Op op;
    if (n == 0) return;
    if (kind == Kind::kAllOnesOpen)
      dir.AllOnesOnOpenNth(n);
    else if (FileOpOf(kind, &op))
      dir.FailNth(op, n);
  };
  deztest::ResetNativeStats();
  deztest::FailNativeAllocAt(kind == Kind::kNativeAlloc ? n : 0);
  deztest::FailOptionReadAt(kind == Kind::kOptionRead ? n : 0);
  tHeapCalls = 0;
  tFailHeapAt = kind == Kind::kHeap ? n : 0;
  deztest::Tape tape(forms);
  {
    b::Session session(files, options);
    if (session.proc() != nullptr) {
      tape.Install(session.proc());
      run.status = session.Open();
      if (run.status == DEZ_STATUS_OK) {
        session.Section();
        session.Read();
      }
    }
    session.Finish();
    const int64_t heapCalls = tHeapCalls;
    tFailHeapAt = 0;
    const deztest::NativeMemoryStats native = deztest::NativeStats();
    deztest::FailNativeAllocAt(0);
    deztest::FailOptionReadAt(0);
    const b::MemDirectory &dir = session.directory();
    for (Kind k : kKinds) {
      Op op;
      int64_t &calls = run.calls[static_cast<int>(k)];
      if (k == Kind::kNativeAlloc)
        calls = native.allocations;
      else if (k == Kind::kOptionRead)
        calls = native.optionReads;
      else if (k == Kind::kHeap)
        calls = heapCalls;
      else if (k == Kind::kAllOnesOpen)
        calls = dir.Calls(Op::Open);
      else if (FileOpOf(k, &op))
        calls = dir.Calls(op);
    }
    run.liveFiles = dir.LiveFiles();
    run.badCloses = dir.BadCloses();
    run.nativeLive = native.live;
  }
  run.lines = std::move(tape.lines);
  run.forms = std::move(tape.seenForms);
  run.runaway = tape.runaway;
  return run;
}

// PrefixProblem: why `got` is not an acceptable outcome next to the fault-free `full`, or "".
std::string PrefixProblem(const Lines &full, const Lines &got) {
  size_t sectionEnd = 0;
  auto starts = [](const std::string &line, const char *word) { return line.rfind(word, 0) == 0; };
  while (sectionEnd < full.size() && !starts(full[sectionEnd], "SectionParam ")) ++sectionEnd;
  if (got.size() < 3 || !starts(got[0], "SectionKind ") || got[1] != "FieldDefsBegin") return "no section start";
  size_t i = 2;
  while (i < got.size() && got[i].rfind("FieldDef ", 0) == 0) {
    if (i >= sectionEnd || got[i] != full[i]) return "field definition " + std::to_string(i - 2) + " differs";
    ++i;
  }
  const bool allFields = full[i] == "FieldDefsEnd";
  if (i < got.size() && got[i] == "FieldDefsEnd")
    ++i;
  else if (allFields)
    return "every field delivered but no FieldDefsEnd";
  if (i >= got.size() || !starts(got[i], "SectionParam ")) return "the section does not end with SectionParam";
  ++i;
  const Lines records(got.begin() + static_cast<long>(i), got.end());
  const Lines fullRecords(full.begin() + static_cast<long>(sectionEnd) + 1, full.end());
  if (records.empty() || records.back() != "Break 2 @0") return "the records do not end with the end of the data";
  if (records.size() > fullRecords.size()) return "more record output than without faults";
  for (size_t k = 0; k + 1 < records.size(); ++k) {
    if (records[k] != fullRecords[k]) return "record output line " + std::to_string(k) + " differs: " + records[k];
  }
  return "";
}

// The tables: each shows one thing the failure loop must cover.
b::Table ChoicesAndPictures() {
  b::Table t;
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("choice number " + std::to_string(i) + std::string(40, 'x'));
  t.AddField(Field::NumericString("PHONE", 127, 8, "000-0000"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green", "Blue"}));
  t.AddField(Field::NumericString("CODE", 127, 6, "(000)0"));
  t.AddField(Field::Text("NAME", 20));
  t.AddField(Field::Choice("MANY", many));  // the definition file outgrows one stream buffer
  t.AddField(Field::NumericString("SSN", 3, 11));
  for (int r = 0; r < 40; ++r) {
    const std::string digits = std::to_string(1000000 + r * 7919);
    t.AddRecord(
        {b::Chars(digits), b::Raw({static_cast<uint8_t>(1 + r % 3)}), b::Chars(digits.substr(0, 4)),
         b::Text("name " + std::to_string(r)), b::Raw({static_cast<uint8_t>(1 + (r * 7) % 40)}), b::Chars("123456789")},
        r % 5 == 4 ? 1 : 0);
  }
  return t;
}

b::Table LongRecords() {
  b::Table t;
  for (int k = 0; k < 10; ++k) t.AddField(Field::Text("T" + std::to_string(k), 255));
  t.AddField(Field::Int("N", 4));
  t.AddField(Field::Date("D"));
  for (int r = 0; r < 4; ++r) {
    std::vector<b::Value> values;
    for (int k = 0; k < 10; ++k) values.push_back(b::Text(std::string(200 + k + r, static_cast<char>('a' + k))));
    values.push_back(b::Int32(r * 1000));
    values.push_back(b::Chars("12310" + std::to_string(r)));
    t.AddRecord(values, r == 1 ? 3 : 0);
  }
  return t;
}

b::Table SkippedRecords() {
  b::Table t;
  t.AddField(Field::Text("NAME", 30));
  t.AddField(Field::Int("N", 2));
  t.AddField(Field::Real("R", 1, 8, 10, 3));
  const uint8_t statuses[] = {0, 1, 3, 2, 15, 14, 5, 7, 9, 4, 11, 13, 6, 1, 1, 1, 1, 8, 16, 0};
  for (int r = 0; r < 120; ++r) {
    const uint8_t status = statuses[r % 20];
    t.AddRecord({b::Text("record " + std::to_string(r)), b::Int16(static_cast<int16_t>(r)), b::Double(r / 4.0)},
                r < 100 && status == 16 ? 0 : status);
  }
  return t;
}

struct TableCase {
  const char *name;
  b::Table (*make)();
  int records;  // record ends without faults
};

const TableCase kTables[] = {
    {"choices and pictures", ChoicesAndPictures, 32},
    {"records longer than 2048 bytes", LongRecords, 3},
    {"skipped records", SkippedRecords, 46},
};

const HostSetup kHosts[] = {
    {"seek64", true, nullptr, false},
    {"32-bit positions", false, nullptr, false},
    // The full name opens nothing, so every open of the data file is the relative one.
    {"relative 16-bit names", true, "C:\\db\\TABLE.DBD", true},
};

class FailureLoop : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FailureLoop, EveryCallFailingInTurnGivesAPrefixOrAStatus) {
  const TableCase &table = kTables[std::get<0>(GetParam())];
  const HostSetup &host = kHosts[std::get<1>(GetParam())];
  const b::TableFiles files = table.make().Build();

  const Outcome clean = Convert(files, host, Kind::kNativeAlloc, 0, nullptr);
  ASSERT_EQ(clean.status, DEZ_STATUS_OK);
  ASSERT_FALSE(clean.lines.empty());
  EXPECT_EQ(clean.lines.back(), "Break 2 @0");
  int recordEnds = 0;
  for (const std::string &line : clean.lines) recordEnds += line.rfind("Break 5 ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(recordEnds, table.records);
  EXPECT_EQ(clean.liveFiles, 0);
  EXPECT_EQ(clean.nativeLive, 0);
  // Every kind that the conversion uses at all is there to be failed.
  for (Kind kind : {Kind::kNativeAlloc, Kind::kOptionRead, Kind::kHeap, Kind::kOpen, Kind::kRead, Kind::kSeek,
                    Kind::kGetInfo, Kind::kClose}) {
    EXPECT_GT(clean.calls[static_cast<int>(kind)], 0) << KindName(kind);
  }
  EXPECT_GT(clean.calls[static_cast<int>(host.withSeek64 ? Kind::kTell64 : Kind::kTell)], 0);
  if (host.wideNames) {
    EXPECT_GT(clean.calls[static_cast<int>(Kind::kNativeAlloc)], 1);
  }

  for (Kind kind : kKinds) {
    const int64_t count = clean.calls[static_cast<int>(kind)];
    for (int64_t n = 1; n <= count + 1; ++n) {
      SCOPED_TRACE(std::string(KindName(kind)) + " number " + std::to_string(n) + " of " + std::to_string(count) +
                   " failing");
      const Outcome run = Convert(files, host, kind, n, &clean.forms);
      EXPECT_EQ(run.liveFiles, 0) << "a file the filter opened is left open";
      EXPECT_EQ(run.badCloses, 0) << "the filter closed a file of the host's";
      EXPECT_EQ(run.nativeLive, 0) << "native memory is not given back";
      EXPECT_FALSE(run.runaway);
      if (n > count) {
        // One past the last call: nothing fails, so the output is the fault-free one.
        EXPECT_EQ(run.status, DEZ_STATUS_OK);
        EXPECT_EQ(run.lines, clean.lines);
        continue;
      }
      if (run.status != DEZ_STATUS_OK) {
        EXPECT_TRUE(run.status == DEZ_STATUS_DAMAGED || run.status == DEZ_STATUS_UNREADABLE ||
                    run.status == DEZ_STATUS_NO_DATA || (kind == Kind::kNativeAlloc && n == 1 && run.status == -1))
            << "status " << run.status;
        EXPECT_TRUE(run.lines.empty()) << "output after a refused open";
        continue;
      }
      EXPECT_EQ(PrefixProblem(clean.lines, run.lines), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FailureLoop,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(kTables))),
                                          testing::Range(0, static_cast<int>(std::size(kHosts)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>> &test) {
                           std::string name = std::string(kTables[std::get<0>(test.param)].name) + "_" +
                                              kHosts[std::get<1>(test.param)].name;
                           for (char &c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
