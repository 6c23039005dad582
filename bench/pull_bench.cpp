// Pulling against pushing, per record of the typical table (bench/TypicalTable.h) in real files read
// through libdezhost and the loaded filter: Table::Read into a sink (push), Table::ReadNext one record
// at a time into the same sink (pull, one VwStreamReadRecord each), and the C API's dez_table_next,
// which also decodes every text to UTF-8, against a push sink that does the same decoding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/TypicalTable.h"
#include "dez/dez.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr uint64_t kRecords = 20000;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "pull_bench: %s\n", what);
    std::abort();
  }
}

// The typical table's two files, written once per process.
const std::string &TablePath() {
  static deztest::ScratchDir dir("pull_bench_");
  static const std::string path =
      deztest::WriteTableFiles(dir.path(), "TYPICAL", dezbench::TypicalTable(kRecords), "dbm");
  return path;
}

// Counts values and records; with a codec, decodes every text as the C API does.
class Sink : public dezhost::RecordSink {
 public:
  explicit Sink(dezhost::TextCodec *codec = nullptr) : codec_(codec) {}
  void OnValue(size_t, const dezhost::Value &value) override {
    ++values;
    if (codec_ != nullptr && value.type == dezhost::ValueType::kText) bytes += codec_->Decode(value.text).size();
  }
  bool OnRecordEnd() override {
    ++records;
    return true;
  }
  uint64_t values = 0, records = 0, bytes = 0;

 private:
  dezhost::TextCodec *codec_;
};

std::unique_ptr<dezhost::Table> OpenTable() {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(TablePath(), &error);
  Check(table != nullptr, "the table does not open");
  return table;
}

void Finish(benchmark::State &state, uint64_t records) {
  Check(records == kRecords * state.iterations(), "wrong record count");
  state.SetItemsProcessed(static_cast<int64_t>(records));
  state.SetLabel("records");
}

void BM_Push(benchmark::State &state) {
  auto table = OpenTable();
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  Sink sink(state.range(0) != 0 ? codec.get() : nullptr);
  for (auto _ : state) table->Read(sink);
  Finish(state, sink.records);
}
BENCHMARK(BM_Push)->ArgName("decode")->Arg(0)->Arg(1);

void BM_Pull(benchmark::State &state) {
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  Sink sink(state.range(0) != 0 ? codec.get() : nullptr);
  auto table = OpenTable();
  for (auto _ : state) {
    table->Rewind();
    while (table->ReadNext(sink).records == 1) {
    }
  }
  Finish(state, sink.records);
}
BENCHMARK(BM_Pull)->ArgName("decode")->Arg(0)->Arg(1);

// The C API decodes every text into its row: compare it with BM_Push/decode:1. With dates:1 the date
// column of the typical table is parsed into dates too, work the push reading does not do.
void BM_CNext(benchmark::State &state) {
  dez_options options;
  dez_options_init(&options);
  options.dates = state.range(0) != 0 ? DEZ_DATES_ISO : DEZ_DATES_AS_IS;
  dez_table *table = dez_table_open(TablePath().c_str(), &options, nullptr);
  Check(table != nullptr, "dez_table_open failed");
  uint64_t records = 0;
  for (auto _ : state) {
    Check(dez_table_rewind(table) == 0, "dez_table_rewind failed");
    const dez_row *row = nullptr;
    while (dez_table_next(table, &row) == 1) {
      benchmark::DoNotOptimize(dez_value_kind(dez_row_value(row, 0)));
      ++records;
    }
  }
  dez_table_close(table);
  Finish(state, records);
}
BENCHMARK(BM_CNext)->ArgName("dates")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
