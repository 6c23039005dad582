// The buffered stream, VwLocalUp / VwLocalDown and the data file window, over the in-memory host.
// Host calls are asserted through the directory's log: what the filter asks the host is as much the
// behaviour as what it returns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "filter/FilterProc.h"
#include "filter/OutputCalls.h"
#include "host/HostServices.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "tests/support/MemHost.h"
#include "tests/support/NativeFaults.h"

namespace {

using deztest::Bytes;
using deztest::Op;
using Lines = std::vector<std::string>;

// Checks buffered reading against pattern files whose bytes follow from their offsets. A
// StreamFixture or WindowFixture builds an in-memory directory, applies a case's setup and opens
// the definition file; the test then reads, seeks or fetches and compares bytes, state and logged
// host calls. The stream tests cover fills, seeks, buffer sizes and host failures, the window
// tests cover hits, refills, file names and failed opens. The buffer option and the option and
// native memory faults outlive a case, so the fixtures' destructors clear them.
const char *const kDef = "d/T.DBD";
const char *const kData = "d/T.dbm";

// Byte i of every test file; 255 first appears at offset 36.
uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// The pattern repeats after 256 bytes, so offsets 0 and 2048 hold the same value. Where a wrong
// offset could differ by such a multiple, the logged seeks and counts have to show it.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = PatternByte(static_cast<int64_t>(i));
  return b;
}

// A stream over a host file of `size` pattern bytes.
struct StreamFixture {
  deztest::MemDirectory dir;
  HostFile *file = nullptr;
  BufStream *stream = nullptr;

  // setup runs before the open, so that directory settings such as withSeek64 are in place when
  // the host file is made. The buffer option is read when the stream is created, so a test sets it
  // before building the fixture.
  explicit StreamFixture(size_t size = 5000, std::function<void(deztest::MemDirectory &)> setup = {}) {
    dir.AddFile(kDef, Pattern(size));
    if (setup) setup(dir);
    file = dir.OpenHostFile(kDef);
    stream = StreamCreate(file);
  }
  ~StreamFixture() {
    StreamDestroy(stream);
    // Left in place, a 4 KiB buffer or an armed option fault would reach the next case.
    dezhost::SetBufferOption(std::nullopt);
    deztest::FailOptionReadAt(0);
  }
  deztest::MemFile &host() { return *dir.FileOf(file); }
  // Reads n bytes; false at the first -1.
  bool Skip(int n) {
    for (int i = 0; i < n; ++i) {
      if (StreamReadByte(stream) < 0) return false;
    }
    return true;
  }
};

// ---- BufStream ----

TEST(BufStream, FillPositionsTheHostFileWithTheChosenPair) {
  struct Case {
    const char *what;
    int64_t hostPosition;  // where the host file stands before the first read
    int32_t seek64Info;
    bool withSeek64;
    bool tell64Null;
    bool seek64Null;
    Lines log;
  };
  // The fill compares the host's position with the one it wants and seeks when they differ: at 0
  // no seek is logged, at 5 there is one to offset 0. The 64-bit pair needs getInfo 24 to answer 0
  // and both functions to be there; with either one null, both calls use the 32-bit pair, not a
  // mix.
  const Case cases[] = {
      {"at 0, 64-bit pair",
       0,
       0,
       true,
       false,
       false,
       {"getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=0 -> 0", "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"elsewhere, 64-bit pair",
       5,
       0,
       true,
       false,
       false,
       {"getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=5 -> 0", "seek64 d/T.DBD origin=0 offset=0 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"elsewhere, getInfo 24 refuses",
       5,
       -1,
       true,
       false,
       false,
       {"getInfo d/T.DBD id=24 -> -1", "tell d/T.DBD pos=5 -> 0", "seek d/T.DBD origin=0 offset=0 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"elsewhere, getInfo 24 agrees but both null",
       5,
       0,
       false,
       false,
       false,
       {"getInfo d/T.DBD id=24 -> 0", "tell d/T.DBD pos=5 -> 0", "seek d/T.DBD origin=0 offset=0 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"elsewhere, tell64 null",
       5,
       0,
       true,
       true,
       false,
       {"getInfo d/T.DBD id=24 -> 0", "tell d/T.DBD pos=5 -> 0", "seek d/T.DBD origin=0 offset=0 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"elsewhere, seek64 null",
       5,
       0,
       true,
       false,
       true,
       {"getInfo d/T.DBD id=24 -> 0", "tell d/T.DBD pos=5 -> 0", "seek d/T.DBD origin=0 offset=0 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f(5000, [&](deztest::MemDirectory &d) {
      d.seek64InfoResult = c.seek64Info;
      d.withSeek64 = c.withSeek64;
    });
    // Cleared after the open but before the first read, so the fill meets a host that agrees to 64
    // bits with one function missing.
    if (c.tell64Null) f.file->tell64 = nullptr;
    if (c.seek64Null) f.file->seek64 = nullptr;
    f.host().position = c.hostPosition;
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(0));
    EXPECT_EQ(f.dir.LogLines(), c.log);
    // The pair is chosen again on every fill.
    f.dir.ClearLog();
    // One byte is already read, so 2047 more empty the 2048-byte buffer and the next read starts a
    // second fill. ClearLog keeps the call counts, hence 2 getInfo calls in all.
    ASSERT_TRUE(f.Skip(2047));
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(2048));
    EXPECT_EQ(f.dir.Calls(Op::GetInfo), 2);
  }
}

TEST(BufStream, MovedHostFileIsSoughtBackBeforeTheNextFill) {
  struct Case {
    const char *what;
    int32_t seek64Info;
    std::optional<int64_t> moveTo;  // where the host file is moved between the two fills
    Lines log;                      // of the second fill
  };
  const Case cases[] = {
      {"not moved",
       0,
       std::nullopt,
       {"getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=2048 -> 0", "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"moved back, 64-bit",
       0,
       10,
       {"getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=10 -> 0", "seek64 d/T.DBD origin=0 offset=2048 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"moved on, 32-bit",
       -1,
       4000,
       {"getInfo d/T.DBD id=24 -> -1", "tell d/T.DBD pos=4000 -> 0", "seek d/T.DBD origin=0 offset=2048 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f(5000, [&](deztest::MemDirectory &d) { d.seek64InfoResult = c.seek64Info; });
    // Uses the first buffer to its last byte without starting the next fill, which leaves the host
    // file at 2048. The move then falls between two fills.
    ASSERT_TRUE(f.Skip(2048));
    if (c.moveTo) f.host().position = *c.moveTo;
    f.dir.ClearLog();
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(2048));
    EXPECT_EQ(f.dir.LogLines(), c.log);
  }
}

TEST(BufStream, SeekInsideTheBufferMakesNoHostCall) {
  struct Case {
    const char *what;
    uint32_t target;
    Lines log;  // host calls of the seek and the read after it
  };
  // The buffer holds offsets 2048-4095 when each case starts (the read position at 3000).
  const Case cases[] = {
      {"forward inside", 3500, {}},
      {"back inside", 2100, {}},
      {"buffer start", 2048, {}},
      {"last buffered byte", 4095, {}},
      {"exactly the buffer end",
       4096,
       {"seek d/T.DBD origin=0 offset=4096 -> 0", "getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=4096 -> 0",
        "read d/T.DBD size=2048 count=904 -> 0"}},
      {"before the buffer",
       2047,
       {"seek d/T.DBD origin=0 offset=2047 -> 0", "getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=2047 -> 0",
        "read d/T.DBD size=2048 count=2048 -> 0"}},
      {"last byte of the file",
       4999,
       {"seek d/T.DBD origin=0 offset=4999 -> 0", "getInfo d/T.DBD id=24 -> 0", "tell64 d/T.DBD pos=4999 -> 0",
        "read d/T.DBD size=2048 count=1 -> 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f;
    ASSERT_TRUE(f.Skip(3000));
    f.dir.ClearLog();
    // A target outside the buffer makes StreamSeek call the host's 32-bit seek at once; the fill
    // then finds the position right and adds no seek of its own. At 4096, one past the buffer, the
    // read delivers the remaining 5000 - 4096 = 904 bytes.
    EXPECT_EQ(StreamSeek(f.stream, c.target), 0);
    EXPECT_EQ(StreamOffset(f.stream), c.target);
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(c.target));
    EXPECT_EQ(StreamOffset(f.stream), c.target + 1);
    EXPECT_EQ(f.dir.LogLines(), c.log);
  }
}

TEST(BufStream, EndOfFileAnswersMinusOneAndAsksTheHostEveryTime) {
  StreamFixture f(40);
  // Offset 36 holds 36 * 7 + 3 = 255, which would equal -1 if the byte were taken as signed. The
  // 36 bytes before it and the 3 after it bring the stream to its end at 40.
  ASSERT_TRUE(f.Skip(36));
  EXPECT_EQ(StreamReadByte(f.stream), 255);  // data, not the end
  ASSERT_TRUE(f.Skip(3));
  f.dir.ClearLog();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StreamReadByte(f.stream), -1);
    // One host read delivered all 40 bytes and still counts after ClearLog, so the first attempt
    // at the end makes 2. The end is not remembered: each further attempt costs another host read.
    EXPECT_EQ(f.dir.Calls(Op::Read), 2 + i);
    EXPECT_EQ(StreamOffset(f.stream), 40);
  }
  EXPECT_EQ(f.dir.LogLines().back(), "read d/T.DBD size=2048 count=0 -> 0");
  // Still usable: a seek back reads again.
  EXPECT_EQ(StreamSeek(f.stream, 36), 0);
  EXPECT_EQ(StreamReadByte(f.stream), 255);
}

TEST(BufStream, BufferSizeFromOption112) {
  struct Case {
    const char *what;
    std::optional<uint32_t> kib;
    bool optionReadFails;
    uint32_t bufferSize;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, 2048},
      {"1 KiB", 1, false, 1024},
      {"4 KiB", 4, false, 4096},
      {"read fails", 4, true, 2048},
      {"0: an empty buffer", 0, false, 0},
      {"4 GiB and 1 KiB: the 32-bit product wraps to 1 KiB", 4194305, false, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the fixture, since the stream takes its buffer size at creation. In the last case
    // 4194305 * 1024 is 4294968320, or 2^32 + 1024, which leaves 1024.
    dezhost::SetBufferOption(c.kib);
    deztest::FailOptionReadAt(c.optionReadFails ? 1 : 0);
    StreamFixture f(10000);
    EXPECT_EQ(f.stream->bufferSize, c.bufferSize);
    // With no room in the buffer, a read asks the host for 0 bytes and gets none, which looks like
    // the end of the file: three reads, three host calls, three times -1.
    if (c.bufferSize == 0) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(StreamReadByte(f.stream), -1);
      EXPECT_EQ(f.dir.Calls(Op::Read), 3);
      EXPECT_EQ(f.dir.LogLines().back(), "read d/T.DBD size=0 count=0 -> 0");
      continue;
    }
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(0));
    EXPECT_EQ(f.dir.Log().back().size, c.bufferSize);
    // One byte was taken above, so bufferSize - 1 more use up the buffer without a second host
    // read; the byte after that needs one.
    ASSERT_TRUE(f.Skip(static_cast<int>(c.bufferSize) - 1));
    EXPECT_EQ(f.dir.Calls(Op::Read), 1);
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(c.bufferSize));
    EXPECT_EQ(f.dir.Calls(Op::Read), 2);
  }
}

TEST(BufStream, ShortReadsDeliverEveryByteInOrder) {
  struct Case {
    uint32_t maxRead;
    std::optional<uint32_t> kib;
  };
  // A cap below the buffer size makes the fills short: at 100 bytes a read, the 5000 bytes take 50
  // fills, and at 2047 a fill stays one byte short of the buffer. UINT32_MAX sets no effective
  // cap, and 333 is tried with a 4 KiB buffer.
  const Case cases[] = {
      {1, std::nullopt}, {100, std::nullopt}, {2047, std::nullopt}, {UINT32_MAX, std::nullopt}, {333, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maxRead);
    dezhost::SetBufferOption(c.kib);
    StreamFixture f(5000, [&](deztest::MemDirectory &d) { d.maxReadBytes = c.maxRead; });
    Bytes got;
    // b stays an int until it is known not to be the end, so a data byte of 255 does not stop the
    // loop.
    for (int b; (b = StreamReadByte(f.stream)) >= 0;) got.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(got, Pattern(5000));
  }
}

TEST(BufStream, HostFailuresDuringAFillAreRetriedAtTheSamePlace) {
  struct Case {
    const char *what;
    std::function<void(StreamFixture &)> fault;  // set after the first buffer was read
    int first;                                   // the next read
  };
  const Case cases[] = {
      {"read fails", [](StreamFixture &f) { f.dir.FailNth(Op::Read, 1); }, -1},
      {"seek fails",
       [](StreamFixture &f) {
         // Moved away so that the fill has to seek. At 2048 it would find the position right and
         // make no seek64 call, and the armed fault would not be met.
         f.host().position = 0;
         f.dir.FailNth(Op::Seek64, 1);
       },
       -1},
      {"tell fails: its answer is ignored, the preset 0 makes it seek",
       [](StreamFixture &f) { f.dir.FailNth(Op::Tell64, 1); }, PatternByte(2048)},
      {"getInfo fails: the 32-bit pair", [](StreamFixture &f) { f.dir.FailNth(Op::GetInfo, 1); }, PatternByte(2048)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f;
    ASSERT_TRUE(f.Skip(2048));
    // FailNth counts from the moment it is set, so 1 means the next call of that kind although the
    // first fill already made some.
    c.fault(f);
    EXPECT_EQ(StreamReadByte(f.stream), c.first);
    // A failed fill consumes nothing: the offset stays at 2048 and, with the fault used up, the
    // next try delivers the same byte.
    if (c.first == -1) {
      EXPECT_EQ(StreamOffset(f.stream), 2048);
      EXPECT_EQ(StreamReadByte(f.stream), PatternByte(2048));
    }
    EXPECT_EQ(StreamReadByte(f.stream), PatternByte(2049));
  }
}

TEST(BufStream, FailedSeekRecordsTheTargetAndTheFillSeeksAgain) {
  StreamFixture f;
  ASSERT_TRUE(f.Skip(10));
  f.dir.FailNth(Op::Seek, 1);
  f.dir.ClearLog();
  EXPECT_EQ(StreamSeek(f.stream, 3000), -1);
  EXPECT_EQ(StreamOffset(f.stream), 3000);
  EXPECT_EQ(StreamReadByte(f.stream), PatternByte(3000));
  // The first fill read 2048 bytes though 10 were used, so the host stands at 2048, and the failed
  // seek left it there. The stream already counts from 3000, so the fill sees the difference,
  // seeks, and gets 5000 - 3000 = 2000 bytes.
  EXPECT_EQ(f.dir.LogLines(), (Lines{"seek d/T.DBD origin=0 offset=3000 -> -1", "getInfo d/T.DBD id=24 -> 0",
                                     "tell64 d/T.DBD pos=2048 -> 0", "seek64 d/T.DBD origin=0 offset=3000 -> 0",
                                     "read d/T.DBD size=2048 count=2000 -> 0"}));
}

// ---- VwLocalUp / VwLocalDown ----

void SomeRoutine() {}

TEST(LocalUpDown, WrapAndUnwrapWithoutTouchingTheHostFile) {
  deztest::MemDirectory dir;
  dir.AddFile(kDef, Pattern(100));
  HostFile *file = dir.OpenHostFile(kDef);
  // A position other than 0, so that a rewind or a read in either call would show in the checks
  // below.
  dir.FileOf(file)->position = 7;
  FilterProc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  VwSetSoRtn(DEZ_OUT_CELL, &SomeRoutine, proc);
  BufStream *stream = nullptr;
  VwLocalUp(file, &stream, proc);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->hostFile, file);
  EXPECT_EQ(proc->routineSlots[kSlotOutCell], &SODummy);  // installed before VwLocalUp: lost
  EXPECT_EQ(StreamOffset(stream), 0);
  HostFile *back = nullptr;
  VwLocalDown(stream, &back);
  EXPECT_EQ(back, file);
  EXPECT_TRUE(dir.LogLines().empty());
  EXPECT_EQ(dir.FileOf(file)->position, 7);
  EXPECT_FALSE(dir.FileOf(file)->closed);

  // After VwLocalUp ran out of memory the host holds none: VwLocalDown stores null.
  back = file;
  // back holds file before the call, so the null checked next must have been stored by it.
  VwLocalDown(nullptr, &back);
  EXPECT_EQ(back, nullptr);
  VwFreeProc(proc);
}

// ---- Data file window ----

// A FilterProc whose state has the definition stream and the data file's name, as VwStreamOpen leaves them.
struct WindowFixture {
  deztest::MemDirectory dir;
  FilterProc *proc = VwAllocProc();
  DezState &state = proc->state;
  // Members are initialised in this order, so the count is taken after VwAllocProc, and the
  // destructor compares before VwFreeProc. What proc itself holds is therefore on both sides of
  // the comparison.
  int64_t nativeLive = deztest::NativeStats().live;

  explicit WindowFixture(size_t dataSize = 5000, const char *name = kData,
                         std::function<void(deztest::MemDirectory &)> setup = {}) {
    dir.AddFile(kDef, Pattern(64));
    // A size of 0 adds no data file, which leaves it to setup to put one under another name or
    // none at all.
    if (dataSize > 0) dir.AddFile(kData, Pattern(dataSize));
    if (setup) setup(dir);
    state.defStream = StreamCreate(dir.OpenHostFile(kDef));
    std::strcpy(state.fileName, name);
  }
  ~WindowFixture() {
    // The definition's host file is still open here and is not part of LiveFiles, which counts the
    // data files opened by the window code.
    EXPECT_EQ(dir.LiveFiles(), 0) << "a data file was left open";
    EXPECT_EQ(deztest::NativeStats().live, nativeLive) << "native memory was left allocated";
    StreamDestroy(state.defStream);
    VwFreeProc(proc);
    deztest::FailNativeAllocAt(0);
  }
  int Opens() const { return static_cast<int>(dir.Calls(Op::Open)); }
  bool WindowHolds(int64_t offset, int count) const {
    for (int i = 0; i < count; ++i) {
      // Taking off windowStart turns a file offset into a window index: offset 110 in a window at
      // 100 is index 10. The caller must know that the window covers the span, since nothing here
      // checks it.
      if (state.window[offset - state.windowStart + i] != PatternByte(offset + i)) return false;
    }
    return true;
  }
};

TEST(DataWindow, HitsAndMisses) {
  struct Case {
    const char *what;
    int64_t offset;
    int32_t length;
    int result;
    bool refill;
  };
  // Each case starts with the window at offsets 100-2147.
  const Case cases[] = {
      {"the span that filled it", 100, 10, 0, false},
      {"inside", 110, 20, 10, false},
      {"the whole window", 100, 2048, 0, false},
      {"ends exactly at the window end", 101, 2047, 1, false},
      {"one byte further", 101, 2048, 0, true},
      {"starts before the window", 99, 1, 0, true},
      {"empty span at the window end", 2148, 0, 2048, false},
      {"one byte at the window end", 2148, 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    // A miss refills from the requested offset, so windowStart becomes 100 and the span is at
    // index 0.
    ASSERT_EQ(WindowFetch(100, 10, f.state), 0);
    ASSERT_EQ(f.state.windowLen, 2048);
    f.dir.ClearLog();
    // A span hits when it starts in the window and does not pass its end at 100 + 2048 = 2148: 101
    // + 2047 just fits, 101 + 2048 does not. An empty span at 2148 also fits and gives index 2048,
    // one past the last valid byte.
    EXPECT_EQ(WindowFetch(c.offset, c.length, f.state), c.result);
    if (c.refill) {
      // A refill opens the data file, seeks, reads and closes it again, so the file is not held
      // open between fetches.
      EXPECT_EQ(f.dir.LogLines(), (Lines{"open kind=1 \"d/T.dbm\" flags=1 -> 0 (d/T.dbm)",
                                         "seek d/T.dbm origin=0 offset=" + std::to_string(c.offset) + " -> 0",
                                         "read d/T.dbm size=2048 count=2048 -> 0", "close d/T.dbm -> 0"}));
      EXPECT_EQ(f.state.windowStart, c.offset);
    } else {
      EXPECT_TRUE(f.dir.LogLines().empty());
      EXPECT_EQ(f.state.windowStart, 100u);
    }
    EXPECT_TRUE(f.WindowHolds(c.offset, c.length));
  }
}

TEST(DataWindow, FreshStateAndTheFileEnd) {
  struct Case {
    const char *what;
    int64_t offset;
    int32_t length;
    int result;
    uint32_t windowStart;
    int windowLen;
    int opens;
  };
  // The data file holds 5000 bytes; the window starts empty at 0, as VwStreamOpen leaves it.
  const Case cases[] = {
      {"empty span at 0 right after open", 0, 0, 0, 0, 0, 0},
      {"one byte at 0", 0, 1, 0, 0, 2048, 1},
      {"span ending at the file end", 4990, 10, 0, 4990, 10, 1},
      {"file ends inside the span", 4990, 20, -1, 4990, 10, 1},
      {"span at the file end", 5000, 1, -1, 5000, 0, 1},
      {"span past the file end", 6000, 4, -1, 6000, 0, 1},
      {"span longer than the window", 0, 2049, -1, 0, 2048, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    // A result of -1 does not mean an empty window. For 20 bytes at 4990 the 10 that exist are
    // kept, and a length of 2049 fills all 2048 bytes yet cannot be served. The empty span at 0 is
    // a hit even in the empty window, so nothing is opened.
    EXPECT_EQ(WindowFetch(c.offset, c.length, f.state), c.result);
    EXPECT_EQ(f.state.windowStart, c.windowStart);
    EXPECT_EQ(f.state.windowLen, c.windowLen);
    EXPECT_EQ(f.Opens(), c.opens);
    EXPECT_EQ(f.state.window[c.windowLen], 0) << "the byte after the valid ones";
    EXPECT_TRUE(f.WindowHolds(c.windowStart, c.windowLen));
  }
}

TEST(DataWindow, ShortRefillKeepsItsBytesAndLongSpansAlwaysRefill) {
  WindowFixture f;
  // Filled with a nonzero byte so that the 0 found at index 10 must come from the refill.
  std::memset(f.state.window, 0xAA, sizeof f.state.window);
  EXPECT_EQ(WindowFetch(4990, 20, f.state), -1);
  EXPECT_EQ(f.state.window[10], 0);
  EXPECT_EQ(WindowFetch(4995, 5, f.state), 5);  // inside what the short refill delivered
  EXPECT_EQ(f.Opens(), 1);

  // Each pass opens the file again although the window already starts at 0: 2049 bytes do not fit
  // in 2048, so its contents cannot make a hit.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WindowFetch(0, 2049, f.state), -1);
    EXPECT_EQ(f.Opens(), 1 + i);
  }
  // A full window leaves the extra byte as it was: 0 since the state was cleared.
  WindowFixture g;
  EXPECT_EQ(WindowFetch(0, 2048, g.state), 0);
  EXPECT_EQ(g.state.windowLen, 2048);
  EXPECT_EQ(g.state.window[2048], 0);
}

TEST(DataWindow, SpansNearTheOffsetLimits) {
  struct Case {
    const char *what;
    uint32_t windowStart;  // a window of 2048 valid bytes placed there
    int64_t offset;
    int32_t length;
    int result;
    int opens;
  };
  // The window at 0xFFFFF800 ends at exactly 2^32, and its last byte is index 2047. A span of 2
  // from there passes 2^32 and gets -1 without an open, while the miss past 2^31 does open the
  // file and finds it too short.
  const Case cases[] = {
      // In 32-bit arithmetic 0x7FFFFFFF + 10 wraps negative and would look like a hit.
      {"span past 2^31 over a window at 0", 0, 0x7FFFFFFF, 10, -1, 1},
      {"hit just below 2^31", 0x7FFFFF00, 0x7FFFFF00 + 100, 10, 100, 0},
      {"hit across 2^31", 0x7FFFFF00, 0x7FFFFFFF, 2, 0xFF, 0},
      {"hit at the last addressable byte", 0xFFFFF800, 0xFFFFFFFF, 1, 2047, 0},
      {"span past 2^32 is never delivered", 0xFFFFF800, 0xFFFFFFFF, 2, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    // Placed by hand, as the 5000-byte file cannot fill a window this far out; the result and the
    // opens are checked, not the bytes.
    f.state.windowStart = c.windowStart;
    f.state.windowLen = 2048;
    EXPECT_EQ(WindowFetch(c.offset, c.length, f.state), c.result);
    EXPECT_EQ(f.Opens(), c.opens);
  }
}

TEST(DataWindow, FullNameFirstThenTheBareNameNextToTheDefinition) {
  struct Case {
    const char *what;
    const char *name;  // the data file's name in the state
    const char *bare;  // what the relative open must ask for; null: the full name opens
  };
  const Case cases[] = {
      {"full name opens: no relative open", kData, nullptr},
      {"no separator", "T.dbm", "T.dbm"},
      {"slashes", "x/y/T.dbm", "T.dbm"},
      {"backslashes", "x\\y\\T.dbm", "T.dbm"},
      {"drive colon", "c:T.dbm", "T.dbm"},
      {"mixed a/b\\c:d", "a/b\\c:T.dbm", "T.dbm"},
      {"single leading slash: the whole name", "/T.dbm", "/T.dbm"},
      {"single leading backslash: the whole name", "\\T.dbm", "\\T.dbm"},
      {"two leading slashes: the second counts", "//T.dbm", "T.dbm"},
      {"trailing separator: empty bare name", "x/", ""},
      {"trailing colon: empty bare name", "x/T:", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f(0, c.name, [&](deztest::MemDirectory &d) {
      // The file sits beside the definition under the expected bare name, so a name cut at the
      // wrong separator finds nothing. A null bare puts it under the full name instead.
      d.AddFile(c.bare != nullptr ? std::string("d/") + c.bare : kData, Pattern(100));
    });
    BufStream *stream = OpenDataFile(f.state.fileName, f.state);
    ASSERT_FALSE(IsNoStream(stream));
    // CloseDataFile takes the stream from the state, so it has to be stored there first.
    f.state.dataStream = stream;
    CloseDataFile(f.state);
    EXPECT_EQ(f.state.dataStream, nullptr);
    if (c.bare == nullptr) {
      EXPECT_EQ(f.dir.LogLines(), (Lines{"open kind=1 \"d/T.dbm\" flags=1 -> 0 (d/T.dbm)", "close d/T.dbm -> 0"}));
      continue;
    }
    const std::string found = std::string("d/") + c.bare;
    EXPECT_EQ(f.dir.LogLines(),
              (Lines{"open kind=1 \"" + std::string(c.name) + "\" flags=1 -> -1", "getInfo d/T.DBD id=14 -> 0",
                     "open kind=9 base=d/T.DBD \"" + std::string(c.bare) + "\" flags=1 -> 0 (" + found + ")",
                     "close " + found + " -> 0"}));
  }
}

TEST(DataWindow, SixteenBitBareNameAndItsNativeMemory) {
  struct Case {
    const char *what;
    bool fileThere;
  };
  for (const Case &c : {Case{"the open succeeds", true}, Case{"the open fails", false}}) {
    SCOPED_TRACE(c.what);
    WindowFixture f(0, "elsewhere/T.dbm", [&](deztest::MemDirectory &d) {
      // With this answer to getInfo 14 the bare name is passed in 16-bit characters, which needs a
      // native allocation.
      d.wideNameInfoAnswer = 4;
      if (c.fileThere) d.AddFile(kData, Pattern(100));
    });
    const deztest::NativeMemoryStats before = deztest::NativeStats();
    EXPECT_EQ(WindowFetch(0, 10, f.state), c.fileThere ? 0 : -1);
    EXPECT_EQ(f.dir.LogLines()[2], std::string("open kind=9 base=d/T.DBD \"T.dbm\" wide flags=1 -> ") +
                                       (c.fileThere ? "0 (d/T.dbm)" : "-1"));
    // One allocation for the wide name, given back whether the open succeeds or fails.
    EXPECT_EQ(deztest::NativeStats().allocations, before.allocations + 1);
    EXPECT_EQ(deztest::NativeStats().live, before.live);
  }
}

TEST(DataWindow, EveryFailureGivesMinusOneAndLeavesNothingOpen) {
  struct Case {
    const char *what;
    std::function<void(deztest::MemDirectory &)> setup;
    bool windowEmptied;  // false: the window keeps its old contents
  };
  const Case cases[] = {
      {"no file under either name", [](deztest::MemDirectory &d) { d.RemoveFile(kData); }, false},
      {"getInfo 14 fails",
       [](deztest::MemDirectory &d) {
         // The full name must fail first, or getInfo 14 would not be asked and its fault would
         // stay unused.
         d.FailNth(Op::Open, 1);
         d.FailNth(Op::GetInfo, 1);
       },
       false},
      {"native memory runs out for the 16-bit name",
       [](deztest::MemDirectory &d) {
         d.FailNth(Op::Open, 1);
         d.wideNameInfoAnswer = 4;
         deztest::FailNativeAllocAt(1);
       },
       false},
      {"both opens fail", [](deztest::MemDirectory &d) { d.FailFrom(Op::Open, 1); }, false},
      {"both opens answer all ones",
       [](deztest::MemDirectory &d) {
         // Both counts fall within one refill: 1 is the open by full name, 2 the open by bare
         // name.
         d.AllOnesOnOpenNth(1);
         d.AllOnesOnOpenNth(2);
       },
       false},
      {"the seek fails", [](deztest::MemDirectory &d) { d.FailNth(Op::Seek, 1); }, true},
      {"the read fails", [](deztest::MemDirectory &d) { d.FailNth(Op::Read, 1); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    // Fills the window at 0 before the fault is set, so the checks can tell a window left alone
    // from one that was emptied.
    ASSERT_EQ(WindowFetch(0, 10, f.state), 0);
    c.setup(f.dir);
    EXPECT_EQ(WindowFetch(3000, 10, f.state), -1);
    // The old window is given up once a file has been opened: a failed seek or read leaves it
    // empty at 3000 and the file closed. When no open succeeds, the 2048 bytes at 0 remain valid.
    if (c.windowEmptied) {
      EXPECT_EQ(f.state.windowStart, 3000u);
      EXPECT_EQ(f.state.windowLen, 0);
      EXPECT_EQ(f.state.window[0], 0);
      EXPECT_EQ(f.dir.Log().back().op, Op::Close);
    } else {
      EXPECT_EQ(f.state.windowStart, 0u);
      EXPECT_EQ(f.state.windowLen, 2048);
      EXPECT_TRUE(f.WindowHolds(0, 2048));
      EXPECT_EQ(f.state.dataStream, kNoStream);
    }
  }
}

// The host's file table counts a new file of all ones as a failed open (issue #17): the bare name is
// tried next, as after a nonzero answer, in every refill and not only in the first.
TEST(DataWindow, AnAllOnesOpenIsAFailedOpen) {
  struct Case {
    const char *what;
    std::function<void(deztest::MemDirectory &)> setup;  // applied before the second refill
    int result;
    Lines opens;  // the second refill's opens
  };
  const std::string allOnesFull = "open kind=1 \"d/T.dbm\" flags=1 -> 0 (all ones)";
  const std::string failedFull = "open kind=1 \"d/T.dbm\" flags=1 -> -1";
  const std::string relativeOpens = "open kind=9 base=d/T.DBD \"T.dbm\" flags=1 -> 0 (d/T.dbm)";
  const std::string relativeAllOnes = "open kind=9 base=d/T.DBD \"T.dbm\" flags=1 -> 0 (all ones)";
  const Case cases[] = {
      {"full name all ones, the bare name opens",
       [](deztest::MemDirectory &d) { d.AllOnesOnOpenNth(1); },
       0,
       {allOnesFull, relativeOpens}},
      {"full name all ones, the 16-bit bare name opens",
       [](deztest::MemDirectory &d) {
         d.AllOnesOnOpenNth(1);
         d.wideNameInfoAnswer = 4;
       },
       0,
       {allOnesFull, "open kind=9 base=d/T.DBD \"T.dbm\" wide flags=1 -> 0 (d/T.dbm)"}},
      {"full name all ones, the bare name all ones too",
       [](deztest::MemDirectory &d) {
         d.AllOnesOnOpenNth(1);
         d.AllOnesOnOpenNth(2);
       },
       -1,
       {allOnesFull, relativeAllOnes}},
      {"full name fails, the bare name all ones",
       [](deztest::MemDirectory &d) {
         d.FailNth(Op::Open, 1);
         d.AllOnesOnOpenNth(2);
       },
       -1,
       {failedFull, relativeAllOnes}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    ASSERT_EQ(WindowFetch(0, 10, f.state), 0);
    // Marks where the second refill's calls begin, so that the first refill's open stays out of
    // the comparison.
    const size_t before = f.dir.Log().size();
    c.setup(f.dir);
    // Offset 3000 is outside the window at 0-2047, so the fetch has to open the file again and
    // meets the faults.
    EXPECT_EQ(WindowFetch(3000, 10, f.state), c.result);
    Lines opens;
    for (size_t i = before; i < f.dir.Log().size(); ++i) {
      if (f.dir.Log()[i].op == Op::Open) opens.push_back(deztest::ToString(f.dir.Log()[i]));
    }
    EXPECT_EQ(opens, c.opens);
    if (c.result == 0) {
      EXPECT_EQ(f.state.windowStart, 3000u);
      EXPECT_TRUE(f.WindowHolds(3000, 10));
    } else {
      EXPECT_EQ(f.state.windowStart, 0u);
      EXPECT_EQ(f.state.dataStream, kNoStream);
    }
  }
}

TEST(DataWindow, OpenDataFileAnswersAndCloseDataFileRecords) {
  WindowFixture f;
  // An empty name gives kNoStream before the host is asked anything.
  EXPECT_EQ(OpenDataFile("", f.state), kNoStream);
  EXPECT_EQ(f.dir.TotalCalls(), 0);

  f.state.dataStream = OpenDataFile(kData, f.state);
  ASSERT_FALSE(IsNoStream(f.state.dataStream));
  EXPECT_EQ(f.dir.LiveFiles(), 1);
  // Closing leaves null in the state, while a failed open leaves kNoStream, so the two outcomes
  // can be told apart.
  CloseDataFile(f.state);
  EXPECT_EQ(f.state.dataStream, nullptr);

  f.state.dataStream = OpenDataFile("d/none.dbm", f.state);
  EXPECT_EQ(f.state.dataStream, kNoStream);
  // kNoStream is neither closed nor replaced by null; the single closed file counted below is the
  // one opened earlier.
  CloseDataFile(f.state);
  EXPECT_EQ(f.state.dataStream, kNoStream);
  EXPECT_EQ(f.dir.ClosedFiles(), 1);
}

}  // namespace
