// The filter's own heap allocations failing: the stream record and its buffer come from malloc and
// calloc, which this test executable wraps (-Wl,--wrap) so that the n-th call from the filter's code
// can answer null. Only code linked into this executable is wrapped; the C++ runtime is not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "filter/FilterProc.h"
#include "host/HostServices.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "records/DecodeCache.h"
#include "tests/support/Convert.h"
#include "tests/support/MemHost.h"
#include "tests/support/NativeFaults.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace {
thread_local int64_t tFailHeapAt = 0;  // the n-th malloc/calloc from now answers null; 0: never
thread_local int64_t tHeapCalls = 0;   // malloc/calloc calls of the code linked in

bool TakeHeapFault() {
  ++tHeapCalls;
  return tFailHeapAt > 0 && --tFailHeapAt == 0;
}
}  // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__wrap_malloc(size_t size) { return TakeHeapFault() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(size_t count, size_t size) { return TakeHeapFault() ? nullptr : __real_calloc(count, size); }
}

namespace {

TEST(HeapFailure, StreamCreateAnswersNullAndFreesWhatItHad) {
  deztest::MemDirectory dir;
  dir.AddFile("d/T.DBD", deztest::Bytes(100, 1));
  for (int64_t n : {1, 2}) {
    SCOPED_TRACE(n == 1 ? "the record" : "the buffer");
    tFailHeapAt = n;
    EXPECT_EQ(StreamCreate(dir.OpenHostFile("d/T.DBD")), nullptr);
    tFailHeapAt = 0;
  }
}

TEST(HeapFailure, VwLocalUpStoresNoneAndStillResetsTheSlots) {
  deztest::MemDirectory dir;
  dir.AddFile("d/T.DBD", deztest::Bytes(100, 1));
  FilterProc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  BufStream *stream = reinterpret_cast<BufStream *>(proc);  // anything but null
  tFailHeapAt = 1;
  VwLocalUp(dir.OpenHostFile("d/T.DBD"), &stream, proc);
  tFailHeapAt = 0;
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(proc->routineSlots[14], reinterpret_cast<OutRoutine>(&SODummy));
  HostFile *back = reinterpret_cast<HostFile *>(proc);
  VwLocalDown(stream, &back);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(dir.Calls(deztest::Op::Read), 0);
  VwFreeProc(proc);
}

// A FilterProc whose state has the definition stream over d/T.DBD and a data file of `dataSize` bytes,
// d/T.dbm, to be found under `name`; as a window refill finds them.
struct WindowState {
  deztest::MemDirectory dir;
  FilterProc *proc = VwAllocProc();
  DezState &st = proc->state;

  WindowState(size_t dataSize, const char *name) {
    dir.AddFile("d/T.DBD", deztest::Bytes(100, 1));
    dir.AddFile("d/T.dbm", deztest::Bytes(dataSize, 2));
    st.defStream = StreamCreate(dir.OpenHostFile("d/T.DBD"));
    std::strcpy(st.fileName, name);
  }
  ~WindowState() {
    StreamDestroy(st.defStream);
    VwFreeProc(proc);
  }
};

// A data file opened by the filter is closed again when its stream cannot be made.
TEST(HeapFailure, OpenDataFileClosesTheNewFileWhenTheStreamCannotBeMade) {
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "opened by the bare name" : "opened by the full name");
    WindowState w(100, relative ? "elsewhere/T.dbm" : "d/T.dbm");
    deztest::MemDirectory &dir = w.dir;
    DezState &st = w.st;
    tFailHeapAt = 1;
    EXPECT_EQ(OpenDataFile(st.fileName, st), kNoStream);
    tFailHeapAt = 0;
    EXPECT_EQ(dir.OpenedFiles(), 1);
    EXPECT_EQ(dir.LiveFiles(), 0);
    // The window reports the miss and stays usable.
    tFailHeapAt = 1;
    EXPECT_EQ(WindowFetch(0, 10, st), -1);
    tFailHeapAt = 0;
    EXPECT_EQ(WindowFetch(0, 10, st), 0);
    EXPECT_EQ(dir.LiveFiles(), 0);
  }
}

// Every refill opens the data file and wraps it in a stream, and closes both again; the stream is made
// in the memory of the one closed before, so only the first refill allocates, while option 112 is still
// asked on every one. A change of the option's answer gets a stream of the new size.
TEST(HeapFailure, RefillsReuseTheClosedStreamsMemory) {
  WindowState w(20000, "d/T.dbm");
  DezState &st = w.st;
  deztest::ResetNativeStats();
  tHeapCalls = 0;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(WindowFetch(3000 * k + 1, 10, st), 0);
  EXPECT_EQ(tHeapCalls, 2) << "the first stream and its buffer, then none";
  EXPECT_EQ(deztest::NativeStats().optionReads, 5);
  ASSERT_NE(st.defStream->spare, nullptr);
  EXPECT_EQ(st.defStream->spare->bufferSize, 2048u);
  dezhost::SetBufferOption(4);
  ASSERT_EQ(WindowFetch(17000, 10, st), 0);
  dezhost::SetBufferOption(std::nullopt);
  EXPECT_EQ(tHeapCalls, 4);
  EXPECT_EQ(st.defStream->spare->bufferSize, 4096u);
  EXPECT_EQ(w.dir.LiveFiles(), 0) << "every data file closed again";
}

// The record reader keeps what it decoded from the definition stream's buffer (records/DecodeCache.h).
// When memory for that cache runs out, it reads every descriptor and choice list as if there were none;
// the two runs must be the same run: every output call and every host call, in order.
struct CacheRun {
  std::vector<std::string> lines;
  std::vector<std::string> hostCalls;
  bool cached = false;  // the definition stream had its cache at the end
};

// Reads the table by VwStreamRead, then by VwStreamReadRecord at scattered positions with field
// definitions between them, with the n-th heap call of the reading failing (0: none).
CacheRun ReadWithCache(const deztest::TableFiles &files, std::optional<uint32_t> bufferKib, int64_t failAt) {
  deztest::ConvertOptions options;
  options.bufferKib = bufferKib;
  deztest::Session session(files, options);
  CacheRun run;
  if (session.Open() != DEZ_STATUS_OK) return run;
  session.Section();
  tFailHeapAt = failAt;
  session.Read();
  const uint32_t length = files.layout.recordLength;
  for (uint32_t k : {3u, 0u, 7u, 7u, 1u, 12u}) {
    session.ReadRecord(k * length);
    if (k == 7) session.Section();
  }
  tFailHeapAt = 0;
  run.cached = session.stream()->decodeCache != nullptr;
  run.lines = session.recorder().Lines();
  run.hostCalls = session.directory().LogLines();
  return run;
}

TEST(HeapFailure, WithoutItsDecodeCacheTheRecordReaderMakesTheSameCalls) {
  struct Case {
    const char *what;
    std::optional<uint32_t> bufferKib;
    int fields;
    size_t nameAreaExtra;
  };
  const Case cases[] = {
      {"the whole definition file in the buffer", std::nullopt, 12, 0},
      {"choice lists behind a 1 KiB buffer", 1, 12, 3000},
      {"descriptors across the end of a 1 KiB buffer", 1, 75, 0},
      {"lists half in the buffer", 1, 40, 200},
      {"a 1 KiB buffer and a 2 KiB name area", 1, 30, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    for (int k = 0; k < c.fields; ++k) {
      const std::string n = std::to_string(k);
      switch (k % 4) {
        case 0:
          t.AddField(deztest::Field::Choice("C" + n, {"a" + n, "bb" + n, std::string(k < 12 ? 3 : 300, 'c'), "d"}));
          break;
        case 1:
          t.AddField(deztest::Field::Text("T" + n, 4));
          break;
        case 2:
          t.AddField(k < 8 ? deztest::Field::NumericString("S" + n, 127, 7, "00-0000")
                           : deztest::Field::NumericString("S" + n, 3, 7));
          break;
        default:
          t.AddField(deztest::Field::Choice("K" + n, {"x", "yy"}));
          break;
      }
    }
    t.AddExtraBytes(deztest::Area::NameArea, deztest::Bytes(c.nameAreaExtra, 'n'));
    for (int r = 0; r < 14; ++r) {
      std::vector<deztest::Value> values;
      for (int k = 0; k < c.fields; ++k) {
        const auto pick = static_cast<uint8_t>((r * 7 + k * 3) % 5);  // 0: no value; 4 fails in a list of two
        switch (k % 4) {
          case 0:
            values.push_back(deztest::Raw({pick}));
            break;
          case 1:
            values.push_back(deztest::Text(std::to_string(r)));
            break;
          case 2:
            values.push_back(deztest::Chars(std::to_string(100 + r)));
            break;
          default:
            values.push_back(deztest::Raw({static_cast<uint8_t>(pick % 3)}));
            break;
        }
      }
      t.AddRecord(values);
    }
    const deztest::TableFiles files = t.Build();
    const CacheRun clean = ReadWithCache(files, c.bufferKib, 0);
    ASSERT_TRUE(clean.cached);
    bool uncachedSeen = false;
    for (int64_t n = 1; n <= 8 && !uncachedSeen; ++n) {
      SCOPED_TRACE(n);
      const CacheRun run = ReadWithCache(files, c.bufferKib, n);
      if (run.cached) continue;
      uncachedSeen = true;
      EXPECT_EQ(run.lines, clean.lines);
      EXPECT_EQ(run.hostCalls, clean.hostCalls);
    }
    EXPECT_TRUE(uncachedSeen) << "no heap call of the reading made the cache";
  }
}

}  // namespace
