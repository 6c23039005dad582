// The Parquet writer's parts: Thrift's compact protocol, the RLE/bit-packed hybrid, column chunks
// (dictionary and plain pages, statistics), codecs, whole files checked by the layout checker, and row
// groups that come out the same however the records were handed over. What readers make of the files
// is tested by DuckDB and hyparquet (tests/parquet/).
#include <gtest/gtest.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "export/parquet/Codec.h"
#include "export/parquet/ColumnSink.h"
#include "export/parquet/Columns.h"
#include "export/parquet/Encoding.h"
#include "export/parquet/FileWriter.h"
#include "export/parquet/Layout.h"
#include "export/parquet/Thrift.h"

namespace dezparquet {
namespace {

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Thrift, CompactWriterBytes) {
  struct Case {
    const char *name;
    void (*write)(CompactWriter &);
    const char *hex;
  };
  const Case kCases[] = {
      {"i32 short delta", [](CompactWriter &w) { w.I32(1, 3); }, "15 06"},
      {"negative zigzag", [](CompactWriter &w) { w.I32(2, -1); }, "25 01"},
      {"i64 large", [](CompactWriter &w) { w.I64(1, 300); }, "16 d8 04"},
      {"long delta", [](CompactWriter &w) { w.I32(16, 1); }, "05 20 02"},
      {"bools in header",
       [](CompactWriter &w) {
         w.Bool(1, true);
         w.Bool(2, false);
       },
       "11 12"},
      {"binary", [](CompactWriter &w) { w.Binary(4, "ab"); }, "48 02 61 62"},
      {"nested struct resets ids",
       [](CompactWriter &w) {
         w.BeginStruct(5);
         w.I32(1, 0);
         w.EndStruct();
         w.I32(6, 0);
       },
       "5c 15 00 00 15 00"},
      {"short list",
       [](CompactWriter &w) {
         w.BeginList(1, CompactType::kI32, 2);
         w.ElementI32(1);
         w.ElementI32(-2);
       },
       "19 25 02 03"},
      {"long list",
       [](CompactWriter &w) {
         w.BeginList(1, CompactType::kTrue, 15);
         for (int i = 0; i < 15; ++i) w.ElementBool(i == 0);
       },
       "19 f1 0f 01 02 02 02 02 02 02 02 02 02 02 02 02 02 02"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    CompactWriter w(out);
    c.write(w);
    EXPECT_EQ(Hex(out), c.hex);
  }
}

TEST(Thrift, ReaderReadsWhatWriterWrote) {
  std::string out;
  CompactWriter w(out);
  w.I32(1, -123456);
  w.I64(3, std::numeric_limits<int64_t>::min());
  w.Binary(4, std::string(300, 'x'));
  w.BeginList(20, CompactType::kStruct, 20);
  for (int i = 0; i < 20; ++i) {
    w.BeginElement();
    w.I64(1, i);
    w.Bool(2, i % 2 == 0);
    w.EndStruct();
  }
  w.End();
  CompactValue v;
  size_t used = 0;
  ASSERT_TRUE(ReadCompactStruct(out, &v, &used));
  EXPECT_EQ(used, out.size());
  EXPECT_EQ(v.Child(1)->integer, -123456);
  EXPECT_EQ(v.Child(3)->integer, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(v.Child(4)->bytes.size(), 300u);
  ASSERT_EQ(v.Child(20)->children.size(), 20u);
  EXPECT_EQ(v.Child(20)->children[7].Child(1)->integer, 7);
  EXPECT_EQ(v.Child(20)->children[7].Child(2)->integer, 0);
  // Every cut of it is refused, none read past its end.
  for (size_t n = 0; n < out.size(); ++n) {
    EXPECT_FALSE(ReadCompactStruct(std::string_view(out).substr(0, n), &v, &used)) << n;
  }
}

// DecodeHybrid: the test's own reader of the hybrid, `n` values.
std::vector<uint32_t> DecodeHybrid(const std::string &in, int bitWidth, size_t n) {
  std::vector<uint32_t> out;
  size_t at = 0;
  while (out.size() < n && at < in.size()) {
    uint64_t header = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<uint8_t>(in[at++]);
      header |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) break;
    }
    if (header & 1) {
      const size_t values = (header >> 1) * 8;
      uint64_t acc = 0;
      int bits = 0;
      for (size_t i = 0; i < values; ++i) {
        while (bits < bitWidth) {
          acc |= uint64_t{static_cast<uint8_t>(in[at++])} << bits;
          bits += 8;
        }
        out.push_back(static_cast<uint32_t>(acc & ((uint64_t{1} << bitWidth) - 1)));
        acc >>= bitWidth;
        bits -= bitWidth;
      }
    } else {
      uint32_t v = 0;
      for (int b = 0; b < (bitWidth + 7) / 8; ++b)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at++])) << (8 * b);
      out.insert(out.end(), header >> 1, v);
    }
  }
  out.resize(std::min(out.size(), n));
  return out;
}

TEST(Hybrid, RoundTripsEverySequence) {
  std::mt19937 random(7);
  struct Case {
    const char *name;
    int bitWidth;
    std::vector<uint32_t> values;
  };
  std::vector<Case> cases = {
      {"one value", 1, {1}},
      {"a long run", 1, std::vector<uint32_t>(1000, 1)},
      {"odd literals then a run", 3, {1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7}},
      {"a run too short after the padding", 2, {1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 0, 1}},
      {"widest", 32, {0xFFFFFFFFu, 0, 0x80000000u, 1, 2, 3, 4, 5, 6}},
  };
  Case mixed{"random runs and literals", 17, {}};
  for (int i = 0; i < 5000; ++i) {
    const uint32_t v = random() % 131072;
    mixed.values.insert(mixed.values.end(), random() % 4 == 0 ? random() % 40 : 1, v);
  }
  cases.push_back(mixed);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendHybrid(c.values.data(), c.values.size(), c.bitWidth, &out);
    EXPECT_EQ(DecodeHybrid(out, c.bitWidth, c.values.size()), c.values);
  }
  // A run of 1000 ones is one RLE run: a header and a byte.
  std::string run;
  AppendHybrid(cases[1].values.data(), 1000, 1, &run);
  EXPECT_EQ(Hex(run), "d0 0f 01");
}

std::string Decompress(Codec codec, std::string_view in, size_t size) {
  std::string out(size, '\0');
  switch (codec) {
    case Codec::kNone:
      return std::string(in);
    case Codec::kSnappy: {
      size_t n = size;
      if (snappy_uncompress(in.data(), in.size(), out.data(), &n) != SNAPPY_OK) return "?";
      out.resize(n);
      return out;
    }
    case Codec::kZstd: {
      const size_t n = ZSTD_decompress(out.data(), size, in.data(), in.size());
      if (ZSTD_isError(n)) return "?";
      out.resize(n);
      return out;
    }
    case Codec::kGzip: {
      z_stream z{};
      inflateInit2(&z, 16 + 15);
      z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef *>(out.data());
      z.avail_out = static_cast<uInt>(size);
      const int rc = inflate(&z, Z_FINISH);
      out.resize(z.total_out);
      inflateEnd(&z);
      return rc == Z_STREAM_END ? out : "?";
    }
  }
  return "?";
}

TEST(Codec, EveryCodecRoundTrips) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "record " + std::to_string(i % 97) + ";";
  for (const char *name : {"none", "snappy", "gzip", "zstd", "ZSTD"}) {
    SCOPED_TRACE(name);
    const std::optional<Codec> codec = CodecNamed(name);
    ASSERT_TRUE(codec);
    std::string packed = "head";
    ASSERT_TRUE(Compress(*codec, text, &packed));
    EXPECT_EQ(packed.substr(0, 4), "head");
    EXPECT_EQ(Decompress(*codec, std::string_view(packed).substr(4), text.size()), text);
  }
  EXPECT_FALSE(CodecNamed("lz4"));
}

ColumnData Texts(const std::vector<const char *> &values) {
  ColumnData c;
  for (const char *v : values) v == nullptr ? c.Null() : c.Bytes(v);
  return c;
}

TEST(Chunk, FewDistinctTextsGoThroughADictionary) {
  std::vector<const char *> values;
  for (int i = 0; i < 10000; ++i) values.push_back(i % 7 == 0 ? nullptr : i % 3 == 0 ? "open" : "closed");
  const ColumnData data = Texts(values);
  EncodeOptions options;
  options.codec = Codec::kNone;
  const EncodedChunk chunk = EncodeColumn({"STATUS", Kind::kString}, data, options);
  EXPECT_TRUE(chunk.dictionary);
  EXPECT_EQ(chunk.dictionaryEntries, 2);
  EXPECT_EQ(chunk.rows, 10000);
  EXPECT_EQ(chunk.stats.nulls, 1429);
  EXPECT_EQ(chunk.stats.min, "closed");
  EXPECT_EQ(chunk.stats.max, "open");
  // The same values without the dictionary are much larger.
  options.dictionary = false;
  const EncodedChunk plain = EncodeColumn({"STATUS", Kind::kString}, data, options);
  EXPECT_FALSE(plain.dictionary);
  EXPECT_GT(plain.bytes.size(), 5 * chunk.bytes.size());
}

TEST(Chunk, DistinctValuesStayPlainAndPagesSplit) {
  ColumnData data;
  for (int64_t i = 0; i < 300000; ++i) data.Fixed(i * 1000003);
  EncodeOptions options;
  options.codec = Codec::kNone;
  const EncodedChunk chunk = EncodeColumn({"ID", Kind::kInt64}, data, options);
  EXPECT_FALSE(chunk.dictionary);
  // 8 bytes a value: a page ends at its 50,000th record, before a megabyte.
  ASSERT_EQ(chunk.pages.size(), 6u);
  EXPECT_EQ(chunk.pages[1].firstRow, 50000u);
  int64_t min = 0;
  int64_t max = 0;
  std::memcpy(&min, chunk.stats.min.data(), 8);
  std::memcpy(&max, chunk.stats.max.data(), 8);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 299999 * int64_t{1000003});
}

TEST(Chunk, FloatStatisticsSkipNaNAndWidenZeros) {
  struct Case {
    const char *name;
    std::vector<double> values;
    bool bounds;
    double min, max;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case kCases[] = {
      {"NaN is no bound", {nan, 1.5, -2.5, nan}, true, -2.5, 1.5},
      {"only NaN: no bounds", {nan, nan}, false, 0, 0},
      {"zeros: -0 to +0", {0.0, 0.0}, true, -0.0, 0.0},
      {"infinities are bounds", {-inf, 3, inf}, true, -inf, inf},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ColumnData data;
    for (const double v : c.values) data.Fixed(v);
    const EncodedChunk chunk = EncodeColumn({"X", Kind::kDouble}, data, EncodeOptions{});
    ASSERT_EQ(chunk.stats.hasMinMax, c.bounds);
    if (!c.bounds) continue;
    double min = 0;
    double max = 0;
    std::memcpy(&min, chunk.stats.min.data(), 8);
    std::memcpy(&max, chunk.stats.max.data(), 8);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(std::signbit(min), std::signbit(c.min));
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(std::signbit(max), std::signbit(c.max));
  }
}

const std::vector<ColumnSpec> kSpecs = {
    {"I32", Kind::kInt32}, {"I64", Kind::kInt64}, {"F", Kind::kFloat},  {"D", Kind::kDouble},
    {"S", Kind::kString},  {"B", Kind::kBytes},   {"DAY", Kind::kDate}, {"T", Kind::kTime},
};

// Fill: record r of the test table into `columns`.
void Fill(uint64_t r, std::vector<ColumnData> &columns) {
  const bool null = r % 11 == 3;
  auto put = [&](size_t c, auto value) { null ? columns[c].Null() : columns[c].Fixed(value); };
  put(0, static_cast<int32_t>(r * 7 - 1000));
  put(1, static_cast<int64_t>(r) << 40);
  put(2, static_cast<float>(r) / 3);
  put(3, r % 5 == 0 ? std::nan("") : static_cast<double>(r) / 7);
  null ? columns[4].Null() : columns[4].Bytes(r % 2 == 0 ? "Köln" : "name " + std::to_string(r % 40));
  null ? columns[5].Null() : columns[5].Bytes(std::string(r % 9, static_cast<char>(0x80 + r % 50)));
  put(6, static_cast<int32_t>(r % 30000) - 10000);
  put(7, static_cast<int64_t>(r % 86400) * 1000000);
}

std::string WriteFile(uint64_t records, uint64_t groupRecords, Codec codec, const std::vector<uint64_t> &chunks,
                      unsigned threads = 1) {
  std::string file;
  FileOptions options;
  options.encode.codec = codec;
  options.createdBy = "dez version test";
  options.keyValues = {{"dez.table", "TEST"}};
  ColumnPool pool(kSpecs.size());  // outlives the writer, which holds pieces of its columns
  FileWriter writer(
      kSpecs, options,
      [&](std::string_view bytes) {
        file.append(bytes);
        return true;
      },
      threads);
  RowGroups groups(writer, kSpecs, groupRecords);
  uint64_t r = 0;
  if (chunks.empty()) {
    for (; r < records; ++r) {
      Fill(r, groups.current());
      EXPECT_TRUE(groups.RecordAdded());
    }
  }
  // Chunks of the given sizes, made apart and handed over as a decoding thread hands them.
  for (size_t k = 0; r < records; ++k) {
    const uint32_t number = pool.Get();
    const uint64_t n = std::min(chunks[k % chunks.size()], records - r);
    for (uint64_t i = 0; i < n; ++i) Fill(r++, pool.At(number));
    const ColumnPiece chunk = pool.Claim(number);
    EXPECT_EQ(chunk.to, n);
    EXPECT_TRUE(groups.Take(chunk));
  }
  EXPECT_TRUE(groups.Finish());
  return file;
}

// A record the data ends inside (or one outside a chunk's range) is taken back whole: its values leave
// every column, the fields after it were never given, and the next record starts clean.
TEST(Sink, ADroppedRecordLeavesNoValue) {
  std::string error;
  auto codec = dezhost::TextCodec::Create("utf-8", &error);
  ASSERT_TRUE(codec);
  const std::vector<ColumnSpec> columnSpecs = {{"N", Kind::kInt32}, {"T", Kind::kString}, {"D", Kind::kDouble}};
  std::vector<ColumnData> columns(columnSpecs.size());
  ColumnSink sink(columnSpecs, *codec, columns, nullptr);
  auto text = [](const char *t) {
    dezhost::Value v;
    v.type = dezhost::ValueType::kText;
    v.text = t;
    return v;
  };
  auto integer = [](int64_t i) {
    dezhost::Value v;
    v.type = dezhost::ValueType::kInt32;
    v.integer = i;
    return v;
  };
  sink.OnValue(0, integer(1));
  sink.OnValue(1, text("kept"));
  ASSERT_TRUE(sink.OnRecordEnd());  // D missing: a null
  sink.OnValue(0, integer(2));
  sink.OnValue(1, text("dropped \xff"));
  sink.OnRecordDropped();
  sink.OnValue(1, text("second"));  // N missing: a null before it
  ASSERT_TRUE(sink.OnRecordEnd());
  EXPECT_EQ(columns[0].present, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(columns[0].count, 1u);
  EXPECT_EQ(columns[0].values.size(), 4u);
  EXPECT_EQ(columns[1].present, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(std::string_view(columns[1].values), std::string_view("\x04\0\0\0kept\x06\0\0\0second", 18));
  EXPECT_EQ(columns[2].present, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(columns[2].count, 0u);
  EXPECT_EQ(sink.replaced(), 0u);  // the dropped record's U+FFFD is not counted
}

TEST(File, EveryCodecLaysOutRowGroupsAndPages) {
  for (const Codec codec : {Codec::kNone, Codec::kSnappy, Codec::kGzip, Codec::kZstd}) {
    SCOPED_TRACE(CodecName(codec));
    const std::string file = WriteFile(25000, 10000, codec, {});
    Layout layout;
    std::string why;
    ASSERT_TRUE(CheckLayout(file, &layout, &why)) << why;
    EXPECT_EQ(layout.rows, 25000);
    EXPECT_EQ(layout.rowGroups, 3);
    EXPECT_EQ(layout.columns, 8);
    EXPECT_EQ(layout.dataPages, 24);
    EXPECT_GT(layout.dictionaryPages, 0);
  }
}

TEST(File, AnEmptyTableHasASchemaAndNoRowGroups) {
  const std::string file = WriteFile(0, 100, Codec::kZstd, {});
  Layout layout;
  std::string why;
  ASSERT_TRUE(CheckLayout(file, &layout, &why)) << why;
  EXPECT_EQ(layout.rows, 0);
  EXPECT_EQ(layout.rowGroups, 0);
  EXPECT_EQ(layout.columns, 8);
}

TEST(File, ChunksOfAnySizeGiveTheSameBytesOnAnyThreads) {
  const std::string whole = WriteFile(23456, 5000, Codec::kZstd, {});
  for (const std::vector<uint64_t> &chunks :
       std::vector<std::vector<uint64_t>>{{1}, {4999, 2}, {5000}, {17, 3000, 12000}, {100000}}) {
    for (const unsigned threads : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(chunks.size()) + " chunk sizes, " + std::to_string(threads) + " threads");
      EXPECT_TRUE(WriteFile(23456, 5000, Codec::kZstd, chunks, threads) == whole);
    }
  }
}

// Thrift's strings are UTF-8: a name that is not is refused; raw names are the code points of their bytes.
TEST(File, CheckLayoutRefusesNamesThatAreNotUtf8) {
  auto write = [](const std::vector<ColumnSpec> &columnSpecs) {
    std::string file;
    FileWriter writer(columnSpecs, FileOptions{}, [&](std::string_view piece) {
      file.append(piece);
      return true;
    });
    RowGroups groups(writer, columnSpecs, 10);
    groups.current()[0].Fixed(int32_t{7});
    EXPECT_TRUE(groups.RecordAdded());
    EXPECT_TRUE(groups.Finish());
    return file;
  };
  Layout layout;
  std::string why;
  EXPECT_FALSE(CheckLayout(write({{"N\x82", Kind::kInt32}}), &layout, &why));
  EXPECT_EQ(why, "a name, key-value or created_by that is not UTF-8");
  dezhost::Field field;
  field.name = "N\x82";
  field.type = dezhost::ValueType::kInt32;
  const std::vector<ColumnSpec> raw = ColumnsOf({field}, {field.name}, true);
  EXPECT_EQ(raw[0].name, "N\u0082");
  EXPECT_TRUE(CheckLayout(write(raw), &layout, &why)) << why;
}

// The row groups are written by whichever encoding thread finishes the front one: once stopped (the
// export starts over, or gives up), the writer writes nothing more, and what it wrote is the start of
// the whole file; a write that fails fails the rest.
TEST(File, AStoppedOrFailedWriterWritesNoMore) {
  const std::string whole = WriteFile(23456, 1000, Codec::kZstd, {});
  for (const int failAt : {-1, 0, 3}) {
    SCOPED_TRACE(failAt);
    std::string file;
    int writes = 0;
    FileOptions options;
    options.createdBy = "dez version test";
    options.keyValues = {{"dez.table", "TEST"}};
    ColumnPool pool(kSpecs.size());
    auto writer = std::make_unique<FileWriter>(
        kSpecs, options,
        [&](std::string_view bytes) {
          if (writes++ == failAt) return false;
          file.append(bytes);
          return true;
        },
        3);
    RowGroups groups(*writer, kSpecs, 1000);
    bool taken = true;
    for (uint64_t r = 0; r < 12000 && taken;) {
      const uint32_t number = pool.Get();
      for (uint64_t i = 0; i < 700; ++i) Fill(r++, pool.At(number));
      taken = groups.Take(pool.Claim(number));
    }
    if (failAt >= 0) {
      EXPECT_FALSE(taken && groups.Finish());
    } else {
      writer->Stop();
      EXPECT_FALSE(groups.Finish());
    }
    const std::string stopped = file;
    writer.reset();
    EXPECT_EQ(file, stopped);
    EXPECT_LT(file.size(), whole.size());
    EXPECT_EQ(file, whole.substr(0, file.size()));
  }
}

TEST(File, CheckLayoutRefusesCutsAndFlips) {
  const std::string file = WriteFile(3000, 1000, Codec::kSnappy, {});
  Layout layout;
  std::string why;
  ASSERT_TRUE(CheckLayout(file, &layout, &why)) << why;
  for (size_t n = 0; n < file.size(); n += 7) {
    EXPECT_FALSE(CheckLayout(std::string_view(file).substr(0, n), &layout, &why)) << n;
  }
  // Flipped bytes in the footer may or may not break it; they must never be read past the file.
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    std::string bad = file;
    bad[bad.size() - 9 - random() % 400] ^= static_cast<char>(1 << (random() % 8));
    CheckLayout(bad, &layout, &why);
  }
}

}  // namespace
}  // namespace dezparquet
