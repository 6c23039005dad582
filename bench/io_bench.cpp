// The input paths every value goes through: the buffered stream's one-byte read and the data file
// window's hit test and refill. Inputs are built once by the test builder and served by the in-memory
// host, or for the refill also by the reference host over real files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "filter/FilterProc.h"
#include "host/FileView.h"
#include "host/HostServices.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "tests/support/MemHost.h"
#include "tests/support/TableBuilder.h"

namespace {

// A data file of `records` records of fieldLength + 3 bytes, each holding one text field,
// filled from a fixed seed.
deztest::Bytes MakeDataFile(int records, uint8_t fieldLength) {
  deztest::Table t;
  t.AddField(deztest::Field::Text("NAME", fieldLength));
  uint32_t seed = 12345;
  for (int i = 0; i < records; ++i) {
    std::string text(fieldLength, ' ');
    for (char &c : text) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);  // every byte value, 255 included
    }
    t.AddRecord({deztest::Chars(text)}, static_cast<uint8_t>(i & 14));
  }
  return t.Build().data;
}

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "io_bench: %s\n", what);
    std::abort();
  }
}

// Reads the whole file byte by byte through a stream with the given buffer size.
void BM_StreamReadByte(benchmark::State &state) {
  const int fileKiB = static_cast<int>(state.range(0));
  const int bufferKiB = static_cast<int>(state.range(1));
  const deztest::Bytes bytes = MakeDataFile(fileKiB * 1024 / 253, 250);
  uint64_t expected = 0;
  for (uint8_t b : bytes) expected += b;

  deztest::MemDirectory dir;
  dir.logging = false;
  dir.AddFile("d/T.DBD", bytes);
  HostFile *file = dir.OpenHostFile("d/T.DBD");
  dezhost::SetBufferOption(bufferKiB == 2 ? std::nullopt : std::optional<uint32_t>(bufferKiB));
  BufStream *stream = StreamCreate(file);
  Check(stream != nullptr, "StreamCreate failed");

  uint64_t sum = 0;
  for (auto _ : state) {
    StreamSeek(stream, 0);
    sum = 0;
    for (int b; (b = StreamReadByte(stream)) >= 0;) sum += static_cast<uint64_t>(b);
    benchmark::DoNotOptimize(sum);
  }
  Check(sum == expected, "StreamReadByte delivered other bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
  StreamDestroy(stream);
  dezhost::SetBufferOption(std::nullopt);
}
BENCHMARK(BM_StreamReadByte)->ArgNames({"fileKiB", "bufferKiB"})->Args({64, 2})->Args({16384, 2})->Args({16384, 64});

// Fetches every record of one full window, as the record reader walks them, all hits.
void BM_WindowFetchHit(benchmark::State &state) {
  const auto recordLength = static_cast<int32_t>(state.range(0));
  const deztest::Bytes bytes = MakeDataFile(4 * 2048 / recordLength, static_cast<uint8_t>(recordLength - 3));

  deztest::MemDirectory dir;
  dir.logging = false;
  dir.AddFile("d/T.DBD", {0});
  dir.AddFile("d/T.dbm", bytes);
  FilterProc *proc = VwAllocProc();
  Check(proc != nullptr, "VwAllocProc failed");
  DezState &s = proc->state;
  s.defStream = StreamCreate(dir.OpenHostFile("d/T.DBD"));
  std::strcpy(s.fileName, "d/T.dbm");
  Check(WindowFetch(0, recordLength, s) == 0, "the first fetch missed");
  const int64_t perWindow = kWindowSize / recordLength;
  const int64_t opensBefore = dir.Calls(deztest::Op::Open);

  uint64_t sum = 0;
  for (auto _ : state) {
    for (int64_t r = 0; r < perWindow; ++r) {
      const int at = WindowFetch(r * recordLength, recordLength, s);
      sum += at < 0 ? 0 : s.window[at];
    }
    benchmark::DoNotOptimize(sum);
  }
  Check(dir.Calls(deztest::Op::Open) == opensBefore, "a fetch missed the window");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perWindow);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * perWindow * recordLength);
  StreamDestroy(s.defStream);
  VwFreeProc(proc);
}
BENCHMARK(BM_WindowFetchHit)->ArgName("recordLength")->Arg(16)->Arg(128);

// Fetches records that are never in the window: every fetch refills it, opening the data file, seeking,
// reading 2048 bytes and closing it, through the in-memory test host (host 0) or the reference host's
// kept file (host 1), which answers the reopen without a system call.
void BM_WindowFetchMiss(benchmark::State &state) {
  const auto recordLength = static_cast<int32_t>(state.range(0));
  const bool referenceHost = state.range(1) == 1;
  const deztest::Bytes bytes = MakeDataFile(4 * kWindowSize / recordLength, static_cast<uint8_t>(recordLength - 3));

  deztest::MemDirectory dir;
  dir.logging = false;
  dir.AddFile("d/T.DBD", {0});
  dir.AddFile("d/T.dbm", bytes);
  char scratch[] = "/tmp/io_bench_XXXXXX";
  std::string dataPath;
  std::optional<dezhost::FileCache> cache;
  dezhost::FileView *definition = nullptr;
  FilterProc *proc = VwAllocProc();
  Check(proc != nullptr, "VwAllocProc failed");
  DezState &s = proc->state;
  if (referenceHost) {
    Check(::mkdtemp(scratch) != nullptr, "no scratch directory");
    const std::string dirPath = scratch;
    for (const auto &[name, content] : {std::pair<const char *, deztest::Bytes>{"T.DBD", {0}}, {"T.dbm", bytes}}) {
      FILE *f = std::fopen((dirPath + "/" + name).c_str(), "wb");
      Check(f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size(), "write failed");
      std::fclose(f);
    }
    dataPath = dirPath + "/T.dbm";
    cache.emplace(dezhost::FileAccess::kKept);
    definition = cache->OpenView(dirPath + "/T.DBD", nullptr);
    Check(definition != nullptr, "no definition view");
    s.defStream = StreamCreate(&definition->ops);
    std::strcpy(s.fileName, dataPath.c_str());
  } else {
    s.defStream = StreamCreate(dir.OpenHostFile("d/T.DBD"));
    std::strcpy(s.fileName, "d/T.dbm");
  }
  std::optional<dezhost::ScopedFileCache> current;
  if (referenceHost) current.emplace(&*cache);

  // Two records a window and a half apart: each fetch lies outside the window the other left.
  const int64_t far = (kWindowSize * 3 / 2 / recordLength) * recordLength;
  uint64_t sum = 0;
  int64_t last = 0;
  for (auto _ : state) {
    last = last == 0 ? far : 0;
    const int at = WindowFetch(last, recordLength, s);
    sum += at < 0 ? 0 : s.window[at];
  }
  benchmark::DoNotOptimize(sum);
  Check(s.windowStart == static_cast<uint32_t>(last) && s.windowLen == kWindowSize, "the last fetch did not refill");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(referenceHost ? "reference host, kept file" : "in-memory test host");
  StreamDestroy(s.defStream);
  VwFreeProc(proc);
  current.reset();
  if (definition != nullptr) cache->CloseView(definition);
  cache.reset();
  if (referenceHost) {
    const std::string command = std::string("rm -rf '") + scratch + "'";
    Check(std::system(command.c_str()) == 0, "scratch directory left behind");
  }
}
BENCHMARK(BM_WindowFetchMiss)->ArgNames({"recordLength", "host"})->Args({128, 0})->Args({128, 1});

}  // namespace

BENCHMARK_MAIN();
