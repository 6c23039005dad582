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
#include "tests/support/MemHost.h"

namespace {
thread_local int64_t tFailHeapAt = 0;  // the n-th malloc/calloc from now answers null; 0: never

bool TakeHeapFault() { return tFailHeapAt > 0 && --tFailHeapAt == 0; }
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

// A data file opened by the filter is closed again when its stream cannot be made.
TEST(HeapFailure, OpenDataFileClosesTheNewFileWhenTheStreamCannotBeMade) {
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "opened by the bare name" : "opened by the full name");
    deztest::MemDirectory dir;
    dir.AddFile("d/T.DBD", deztest::Bytes(100, 1));
    dir.AddFile("d/T.dbm", deztest::Bytes(100, 2));
    FilterProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    DezState &st = proc->state;
    st.defStream = StreamCreate(dir.OpenHostFile("d/T.DBD"));
    std::strcpy(st.fileName, relative ? "elsewhere/T.dbm" : "d/T.dbm");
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
    StreamDestroy(st.defStream);
    VwFreeProc(proc);
  }
}

}  // namespace
