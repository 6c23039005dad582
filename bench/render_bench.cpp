// The writers of dez, value by value: each text format's TextSink (into a buffer on /dev/null) and the
// SQLite sink (into an in-memory database), for every kind of value the typical table sends. Inputs
// are fixed; the output is checked after the timed loop.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "export/OutBuffer.h"
#include "export/sqlite/SqliteSink.h"
#include "export/text/TextSink.h"
#include "host/DezHost.h"
#include "host/Render.h"
#include "host/TextCodec.h"

namespace {

using dezhost::ValueType;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "render_bench: %s\n", what);
    std::abort();
  }
}

struct Case {
  const char *label;
  ValueType type;
  const char *text;  // kText: the stored bytes
  int64_t integer;
  double real;
};

// The values of the typical table, and the ones that take the slow paths.
const Case kCases[] = {
    {"name", ValueType::kText, "Ines Svensson", 0, 0},
    {"empty text", ValueType::kText, "", 0, 0},
    {"text with quote and comma", ValueType::kText, "said \"call back\", later", 0, 0},
    {"cp437 text", ValueType::kText, "J\x81rgen M\x81ller", 0, 0},
    {"int32", ValueType::kInt32, nullptr, 1234567, 0},
    {"int64", ValueType::kInt64, nullptr, -9000000000, 0},
    {"float64 price", ValueType::kFloat64, nullptr, 0, 7554.5},
    {"float64 long", ValueType::kFloat64, nullptr, 0, 0.1 + 0.2},
    {"float32", ValueType::kFloat32, nullptr, 0, 0.1},
    {"null", ValueType::kNull, nullptr, 0, 0},
};
constexpr int kFieldsPerRecord = 16;

dezhost::Value ValueOf(const Case &c) {
  dezhost::Value v;
  v.type = c.type;
  if (c.text != nullptr) v.text = c.text;
  v.integer = c.integer;
  v.real = c.real;
  v.real32 = static_cast<float>(c.real);
  return v;
}

std::vector<dezhost::Field> FieldsOf(ValueType type) {
  std::vector<dezhost::Field> fields(kFieldsPerRecord);
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].name = std::to_string(i);
    fields[i].name.insert(0, 1, 'F');
    fields[i].type = type == ValueType::kNull ? ValueType::kText : type;
    fields[i].sqlType = dezhost::SqlTypeOf(fields[i].type);
  }
  return fields;
}

// One record of sixteen values of one case per iteration, written by the TextSink of a format into a
// buffer on /dev/null.
void BM_TextValue(benchmark::State &state) {
  const auto format = static_cast<dez::Format>(state.range(0));
  const Case &c = kCases[state.range(1)];
  const std::vector<dezhost::Field> fields = FieldsOf(c.type);
  std::vector<std::string> names;
  for (const dezhost::Field &f : fields) names.push_back(f.name);
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  Check(codec != nullptr, "no codec");
  FILE *null = std::fopen("/dev/null", "w");
  Check(null != nullptr, "no /dev/null");
  dez::OutBuffer out(fileno(null));
  dez::TextStyle style;
  style.format = format;
  style.nullText = format == dez::Format::kTsv ? "\\N" : "";
  dez::TextSink sink(fields, names, *codec, out, style, nullptr);
  const dezhost::Value value = ValueOf(c);
  for (auto _ : state) {
    for (size_t i = 0; i < kFieldsPerRecord; ++i) sink.OnValue(i, value);
    benchmark::DoNotOptimize(sink.OnRecordEnd());
  }
  Check(out.Finish(), "the output was not written");
  std::fclose(null);
  static const char *const kFormats[] = {"csv", "tsv", "jsonl"};
  state.SetLabel(std::string(kFormats[state.range(0)]) + ": " + c.label);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFieldsPerRecord);
}
BENCHMARK(BM_TextValue)->ArgNames({"format", "case"})->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 9, 1)});

// One record of sixteen values of one case per iteration, through the SQLite sink into an in-memory
// database: the values made ready to bind, then bound and inserted 64 records to a statement.
void BM_SqliteValue(benchmark::State &state) {
  const Case &c = kCases[state.range(0)];
  const std::vector<dezhost::Field> fields = FieldsOf(c.type);
  sqlite3 *db = nullptr;
  Check(sqlite3_open(":memory:", &db) == SQLITE_OK, "no database");
  std::string create = "CREATE TABLE t(";
  std::string insert = "INSERT INTO t VALUES (";
  for (int i = 0; i < kFieldsPerRecord; ++i) {
    create += (i == 0 ? "c" : ",c") + std::to_string(i);
    insert += i == 0 ? "?" : ",?";
  }
  Check(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "no table");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "no transaction");
  sqlite3_stmt *statement = nullptr;
  Check(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr) == SQLITE_OK, "no statement");
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  uint64_t records = 0;
  {
    dez::SqliteSink sink(db, statement, fields, *codec, nullptr);
    const dezhost::Value value = ValueOf(c);
    for (auto _ : state) {
      for (size_t i = 0; i < kFieldsPerRecord; ++i) sink.OnValue(i, value);
      benchmark::DoNotOptimize(sink.OnRecordEnd());
      ++records;
    }
    Check(sink.Finish() && sink.written() == records, "records were not inserted");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  state.SetLabel(std::string("sqlite: ") + c.label);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFieldsPerRecord);
}
BENCHMARK(BM_SqliteValue)->ArgName("case")->DenseRange(0, 9);

// The rendering functions alone, for the numbers: the part of a value that std::to_chars does.
void BM_RenderReal(benchmark::State &state) {
  const double value = state.range(0) == 0 ? 7554.5 : 0.1 + 0.2;
  char out[dezhost::kNumberRoom];
  size_t total = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    total += static_cast<size_t>(dezhost::RenderReal(out, value, false) - out);
    benchmark::DoNotOptimize(out);
  }
  Check(total > 0, "nothing rendered");
  state.SetLabel(state.range(0) == 0 ? "7554.5" : "0.30000000000000004");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RenderReal)->ArgName("case")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
