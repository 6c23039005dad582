// The Parquet writer's hot paths: a footer in Thrift's compact protocol (ours against libthrift's
// TCompactProtocol, when its headers are installed, for the same fields), and the encoding of column
// chunks (dictionary texts, plain numbers) with each codec.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "export/parquet/Columns.h"
#include "export/parquet/Encoding.h"
#include "export/parquet/Thrift.h"

#ifdef DEZ_BENCH_LIBTHRIFT
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#endif

namespace {

using dezparquet::CompactType;
using dezparquet::CompactWriter;

// The footer's bulk: `groups` row groups of `columns` column chunks, each with its metadata and
// statistics, as FileWriter writes them.
constexpr int kGroups = 10;
// With kGroups of 10 this makes 400 column chunks in each footer, the count that both footer
// benchmarks report as their items.
constexpr int kColumns = 40;

// Writes one whole footer into `out`. Field ids, values and their order must stay in step with
// BM_FooterLibthrift, which compares its bytes with these and reports an error when they differ.
void FooterOurs(std::string &out) {
  CompactWriter w(out);
  w.I32(1, 1);
  // A compact list states its element count in its header, so the loop below must write exactly
  // kGroups elements.
  w.BeginList(4, CompactType::kStruct, kGroups);
  for (int g = 0; g < kGroups; ++g) {
    // An element of a list has no field header of its own; the EndStruct at the bottom of the loop
    // body closes it.
    w.BeginElement();
    w.BeginList(1, CompactType::kStruct, kColumns);
    for (int c = 0; c < kColumns; ++c) {
      w.BeginElement();
      // The offsets differ from chunk to chunk, so their varints differ in length too: group 0,
      // column 0 gives 0 and group 9, column 39 gives 9390000.
      w.I64(2, g * 1000000 + c * 10000);
      w.BeginStruct(3);
      w.I32(1, 6);
      w.BeginList(2, CompactType::kI32, 3);
      w.ElementI32(0);
      w.ElementI32(3);
      w.ElementI32(8);
      w.BeginList(3, CompactType::kBinary, 1);
      w.ElementBinary("COLUMN_NAME");
      w.I32(4, 6);
      w.I64(5, 131072);
      w.I64(6, 500000);
      w.I64(7, 200000);
      // The data page is placed 100 bytes after the dictionary page of field 11: for group 2,
      // column 3 that is 2030100 against 2030000.
      w.I64(9, g * 1000000 + c * 10000 + 100);
      w.I64(11, g * 1000000 + c * 10000);
      w.BeginStruct(12);
      w.I64(3, 17);
      w.Binary(5, "Zurich");
      w.Binary(6, "Aarhus");
      // Closes the statistics of field 12; the next EndStruct closes the metadata of field 3, so
      // that the two fields after it belong to the column chunk again.
      w.EndStruct();
      w.EndStruct();
      w.I64(4, 90000000 + c);
      w.I32(5, 40);
      w.EndStruct();
    }
    w.I64(2, 20000000);
    w.I64(3, 131072);
    w.EndStruct();
  }
  w.End();
}

void BM_FooterCompactWriter(benchmark::State &state) {
  std::string out;
  for (auto _ : state) {
    // Each iteration starts from an empty string whose capacity normally stays, so growing it
    // weighs on the first iteration and hardly on the rest.
    out.clear();
    FooterOurs(out);
    benchmark::DoNotOptimize(out.data());
  }
  // An item is one column chunk, not one footer, so the rate can be set beside that of
  // BM_FooterLibthrift.
  state.SetItemsProcessed(state.iterations() * kGroups * kColumns);
  state.SetLabel(std::to_string(out.size()) + " bytes");
}
BENCHMARK(BM_FooterCompactWriter);

#ifdef DEZ_BENCH_LIBTHRIFT
void BM_FooterLibthrift(benchmark::State &state) {
  using apache::thrift::protocol::T_I32;
  using apache::thrift::protocol::T_I64;
  using apache::thrift::protocol::T_LIST;
  using apache::thrift::protocol::T_STRING;
  using apache::thrift::protocol::T_STRUCT;
  using Buffer = apache::thrift::transport::TMemoryBuffer;
  auto buffer = std::make_shared<Buffer>();
  // The protocol is bound to the concrete buffer type, so its calls into the transport can be
  // resolved at compile time.
  apache::thrift::protocol::TCompactProtocolT<Buffer> p(buffer);
  // The compact protocol writes a field's id and type but not its name; the names passed here only
  // satisfy libthrift's interface.
  auto i32 = [&](const char *name, int16_t id, int32_t v) {
    p.writeFieldBegin(name, T_I32, id);
    p.writeI32(v);
    p.writeFieldEnd();
  };
  auto i64 = [&](const char *name, int16_t id, int64_t v) {
    p.writeFieldBegin(name, T_I64, id);
    p.writeI64(v);
    p.writeFieldEnd();
  };
  auto binary = [&](const char *name, int16_t id, const std::string &v) {
    p.writeFieldBegin(name, T_STRING, id);
    p.writeBinary(v);
    p.writeFieldEnd();
  };
  // Built before the timed loop, because writeBinary takes a std::string and making one per call
  // would be measured as well.
  const std::string column = "COLUMN_NAME", high = "Zurich", low = "Aarhus";
  size_t size = 0;
  for (auto _ : state) {
    // Forgets the previous footer but keeps the memory, as the clear in BM_FooterCompactWriter
    // does.
    buffer->resetBuffer();
    p.writeStructBegin("FileMetaData");
    i32("version", 1, 1);
    p.writeFieldBegin("row_groups", T_LIST, 4);
    p.writeListBegin(T_STRUCT, kGroups);
    for (int g = 0; g < kGroups; ++g) {
      p.writeStructBegin("RowGroup");
      p.writeFieldBegin("columns", T_LIST, 1);
      p.writeListBegin(T_STRUCT, kColumns);
      for (int c = 0; c < kColumns; ++c) {
        p.writeStructBegin("ColumnChunk");
        i64("file_offset", 2, g * 1000000 + c * 10000);
        p.writeFieldBegin("meta_data", T_STRUCT, 3);
        p.writeStructBegin("ColumnMetaData");
        i32("type", 1, 6);
        p.writeFieldBegin("encodings", T_LIST, 2);
        p.writeListBegin(T_I32, 3);
        p.writeI32(0);
        p.writeI32(3);
        p.writeI32(8);
        p.writeListEnd();
        p.writeFieldEnd();
        p.writeFieldBegin("path_in_schema", T_LIST, 3);
        p.writeListBegin(T_STRING, 1);
        p.writeBinary(column);
        p.writeListEnd();
        p.writeFieldEnd();
        i32("codec", 4, 6);
        i64("num_values", 5, 131072);
        i64("total_uncompressed_size", 6, 500000);
        i64("total_compressed_size", 7, 200000);
        i64("data_page_offset", 9, g * 1000000 + c * 10000 + 100);
        i64("dictionary_page_offset", 11, g * 1000000 + c * 10000);
        p.writeFieldBegin("statistics", T_STRUCT, 12);
        p.writeStructBegin("Statistics");
        i64("null_count", 3, 17);
        binary("max_value", 5, high);
        binary("min_value", 6, low);
        // libthrift's writeStructEnd writes no byte, so the stop that ends a struct's fields has
        // to be written by hand before it, here and for each struct around it.
        p.writeFieldStop();
        p.writeStructEnd();
        p.writeFieldEnd();
        p.writeFieldStop();
        p.writeStructEnd();
        p.writeFieldEnd();
        i64("offset_index_offset", 4, 90000000 + c);
        i32("offset_index_length", 5, 40);
        p.writeFieldStop();
        p.writeStructEnd();
      }
      p.writeListEnd();
      p.writeFieldEnd();
      i64("total_byte_size", 2, 20000000);
      i64("num_rows", 3, 131072);
      p.writeFieldStop();
      p.writeStructEnd();
    }
    p.writeListEnd();
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    // getBuffer lends a pointer to the bytes without copying them, so this adds next to nothing to
    // the timed work.
    buffer->getBuffer(&bytes, &n);
    size = n;
    benchmark::DoNotOptimize(bytes);
  }
  // The same bytes as ours, or it measures other work.
  std::string ours;
  // Made after the timed loop, so the check costs the measurement nothing. The buffer still holds
  // the last iteration's footer, since it is reset only at the start of an iteration.
  FooterOurs(ours);
  uint8_t *bytes = nullptr;
  uint32_t n = 0;
  buffer->getBuffer(&bytes, &n);
  if (std::string(reinterpret_cast<char *>(bytes), n) != ours) state.SkipWithError("libthrift wrote other bytes");
  state.SetItemsProcessed(state.iterations() * kGroups * kColumns);
  state.SetLabel(std::to_string(size) + " bytes");
}
BENCHMARK(BM_FooterLibthrift);
#endif

// BM_EncodeColumn: a row group's column chunk of 131,072 values: texts of few values (a dictionary),
// distinct numbers (plain); with each codec.
void BM_EncodeColumn(benchmark::State &state) {
  const bool texts = state.range(0) == 0;
  const auto codec = static_cast<dezparquet::Codec>(state.range(1));
  dezparquet::ColumnData data;
  // The fixed seed gives every run and every codec the same values, so that sizes and times can be
  // compared.
  std::mt19937 random(1);
  const char *kCities[] = {"Aarhus", "Bursa", "Köln", "Madrid", "Malmö", "Paris", "Quito", "Zürich"};
  for (int i = 0; i < 131072; ++i) {
    // Rows 0, 17, 34 and so on are null: 7711 of the 131,072, which leaves 123,361 values.
    if (i % 17 == 0) {
      data.Null();
    } else if (texts) {
      data.Bytes(kCities[random() % 8]);
    } else {
      // At most 4294967295 / 100, so numbers up to 42949672.95 with two decimals, and few repeats
      // among them.
      data.Fixed(static_cast<double>(random()) / 100);
    }
  }
  dezparquet::EncodeOptions options;
  options.codec = codec;
  const dezparquet::ColumnSpec columnSpec{"C", texts ? dezparquet::Kind::kString : dezparquet::Kind::kDouble};
  size_t bytes = 0;
  for (auto _ : state) {
    const dezparquet::EncodedChunk chunk = dezparquet::EncodeColumn(columnSpec, data, options);
    // The size is kept outside the loop because the chunk is destroyed at the end of each
    // iteration.
    bytes = chunk.bytes.size();
    benchmark::DoNotOptimize(chunk.bytes.data());
  }
  if (bytes == 0) state.SkipWithError("nothing encoded");
  state.SetItemsProcessed(state.iterations() * 131072);
  // The byte rate counts the values that go in, while the label shows the size of the encoded
  // chunk that comes out.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.values.size()));
  state.SetLabel(std::string(texts ? "texts" : "doubles") + ", " + dezparquet::CodecName(codec) + ", " +
                 std::to_string(bytes) + " bytes");
}
// Two kinds of data times four codec numbers, so eight runs.
BENCHMARK(BM_EncodeColumn)->ArgNames({"texts0_doubles1", "codec"})->ArgsProduct({{0, 1}, {0, 1, 2, 6}});

}  // namespace

BENCHMARK_MAIN();
