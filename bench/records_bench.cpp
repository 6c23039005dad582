// The record path: reading descriptors, formatting each field type, and whole records of the typical
// ten-field business table (bench/TypicalTable.h), all through no-op output routines so only the
// filter's work is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/TypicalTable.h"
#include "definition/FieldDesc.h"
#include "filter/FilterProc.h"
#include "host/HostServices.h"
#include "io/BufStream.h"
#include "records/DeliverField.h"
#include "tests/support/MemHost.h"

namespace {

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "records_bench: %s\n", what);
    std::abort();
  }
}

struct Counts {
  int64_t cells = 0;
  int64_t records = 0;
};

void CountCell(const void *, void *u1, void *) { ++static_cast<Counts *>(u1)->cells; }
int32_t CountBreak(int32_t kind, uint32_t, void *u1, void *) {
  ++static_cast<Counts *>(u1)->records;
  return kind == DEZ_BREAK_END_OF_DATA ? 1 : 0;
}

struct Fixture {
  deztest::MemDirectory dir;
  FilterProc *proc = nullptr;
  BufStream *stream = nullptr;
  Counts counts;

  explicit Fixture(const deztest::TableFiles &files) {
    dir.logging = false;
    dir.AddFile("d/T.DBD", files.definition);
    dir.AddFile("d/T.dbm", files.data);
    proc = VwAllocProc();
    Check(proc != nullptr, "VwAllocProc failed");
    VwLocalUp(dir.OpenHostFile("d/T.DBD"), &stream, proc);
    VwSetSoRtn(DEZ_OUT_CELL, reinterpret_cast<OutRoutine>(&CountCell), proc);
    VwSetSoRtn(DEZ_OUT_BREAK, reinterpret_cast<OutRoutine>(&CountBreak), proc);
    VwSetUser(&counts, nullptr, proc);
    FilterInfo info{};
    Check(VwStreamOpen(stream, 0, "d/T.DBD", &info, proc) == 0, "VwStreamOpen failed");
  }
  ~Fixture() {
    HostFile *file = nullptr;
    VwLocalDown(stream, &file);
    VwFreeProc(proc);
  }
};

// Reads the whole table with VwStreamRead: records/s of the filter alone.
void BM_ReadTable(benchmark::State &state) {
  const int records = static_cast<int>(state.range(0));
  Fixture f(dezbench::TypicalTable(static_cast<uint64_t>(records)).Build());
  for (auto _ : state) {
    const uint8_t cursor[8] = {};
    VwSetData(cursor, f.proc);
    f.counts = {};
    VwStreamRead(f.stream, f.proc);
  }
  Check(f.counts.records == records + 1 && f.counts.cells == 10 * int64_t{records}, "wrong record count");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
  state.SetLabel("records");
}
BENCHMARK(BM_ReadTable)->ArgName("records")->Arg(10000);

// Whole records of 10 to 200 fields (the typical mix, narrowed), per value: with the filter's default
// 2 KiB buffer (bufferKib 0), which a definition file of more than about 130 fields outgrows, and with
// the buffer that the reference host gives a definition file (the whole file, option 112).
void BM_WideTable(benchmark::State &state) {
  const int fields = static_cast<int>(state.range(0));
  const bool wholeFile = state.range(1) == 1;
  const int records = 20000;
  const deztest::TableFiles files = dezbench::WideTable(fields / 10, records).Build();
  const uint32_t kib = dezhost::DefinitionBufferKib(files.definition.size());
  if (wholeFile) dezhost::SetBufferOption(kib);
  Fixture f(files);
  dezhost::SetBufferOption(std::nullopt);
  for (auto _ : state) {
    const uint8_t cursor[8] = {};
    VwSetData(cursor, f.proc);
    f.counts = {};
    VwStreamRead(f.stream, f.proc);
  }
  Check(f.counts.records == records + 1 && f.counts.cells == int64_t{fields} * records, "wrong record count");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records * fields);
  state.SetLabel("values, definition file " + std::to_string(files.definition.size()) + " bytes" +
                 (wholeFile ? ", buffer " + std::to_string(kib) + " KiB" : ", buffer 2 KiB"));
}
BENCHMARK(BM_WideTable)->ArgNames({"fields", "wholeFile"})->ArgsProduct({{10, 50, 100, 150, 200}, {0, 1}});

// One descriptor walk over the ten descriptors, as every record does it.
void BM_ReadFieldDesc(benchmark::State &state) {
  Fixture f(dezbench::TypicalTable(1).Build());
  FieldDesc desc{};
  for (auto _ : state) {
    StreamSeek(f.stream, 40);
    uint32_t walk = 40;
    for (int k = 0; k < 10; ++k) ReadFieldDesc(f.stream, walk, walk, desc);
    benchmark::DoNotOptimize(desc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
}
BENCHMARK(BM_ReadFieldDesc);

// DeliverField for one field of the typical table, record after record within one window.
void BM_DeliverField(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  deztest::Table table = dezbench::TypicalTable(16);
  const std::string name = table.Fields()[static_cast<size_t>(field)].name;
  Fixture f(table.Build());
  FieldDesc desc{};
  uint32_t walk = 40 + 16u * static_cast<uint32_t>(field);
  StreamSeek(f.stream, walk);
  Check(ReadFieldDesc(f.stream, walk, walk, desc) == 0, "descriptor");
  f.proc->state.recordPos = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DeliverField(f.proc, desc));
  Check(f.counts.cells > 0, "no cell");
  state.SetLabel(name);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeliverField)->ArgName("field")->DenseRange(0, 9);

}  // namespace

BENCHMARK_MAIN();
