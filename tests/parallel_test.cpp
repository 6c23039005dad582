// Tests of one table split across threads: the record length learned through the filter's cursor, the
// reading of record ranges by the reference host (dezhost::Table::ReadRange), and dez export -j N on a
// single table, whose output must be the single-threaded export's, byte for byte, whatever the number
// of jobs and chunks. Tables are made by the test builder in a scratch directory.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "export/OutBuffer.h"
#include "export/sqlite/SqliteSink.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"
#include "tests/support/RecordLines.h"
#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;
using deztest::Outcome;

// A small business table: texts, integers of three widths, a real and a choice; every record
// different, so that a record delivered twice or lost shows.
deztest::Table Business(int records, int firstStatusOddEvery = 0) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 12));
  t.AddField(Field::Int("QTY", 2));
  t.AddField(Field::Real("PRICE", 1, 8, 10, 2));
  t.AddField(Field::Choice("TIER", {"low", "mid", "high"}));
  t.AddField(Field::Text("NOTE", 9));
  for (int i = 0; i < records; ++i) {
    const bool skipped = firstStatusOddEvery > 0 && i % firstStatusOddEvery == 0;
    t.AddRecord(
        {deztest::Int32(i + 1), deztest::Text("name, " + std::to_string(i)),
         deztest::Int16(i % 7 == 0 ? INT16_MIN : static_cast<int16_t>(i * 3)), deztest::Double(i * 1.25),
         deztest::Raw({static_cast<uint8_t>(i % 4)}), deztest::Text(i % 3 == 0 ? "" : "\"q\" " + std::to_string(i))},
        skipped ? static_cast<uint8_t>(1 + 2 * (i % 7)) : static_cast<uint8_t>(2 * (i % 8)));
  }
  return t;
}

// The tables of the tests, each with what it shows.
struct Case {
  const char *name;
  deztest::Table table;
};

std::vector<Case> Cases() {
  const uint32_t length = Business(1).ComputeLayout().recordLength;
  std::vector<Case> cases;
  cases.push_back({"PLAIN", Business(40)});
  cases.push_back({"SKIPPED", Business(40, 3)});  // every third record skipped, the first one too
  deztest::Table runs = Business(40);
  for (const int i : {5, 6, 7, 8, 9, 20, 21, 39}) runs.PatchData(i * length, {3});  // runs of skips, the last record
  cases.push_back({"SKIPRUNS", runs});
  deztest::Table mark = Business(40);
  mark.PatchData(23 * length, {16});  // the data ends at record 24; the records after it are not read
  cases.push_back({"ENDMARK", mark});
  deztest::Table mark255 = Business(40, 5);
  mark255.PatchData(31 * length, {255});
  cases.push_back({"ENDMARKAFTERSKIPS", mark255});
  deztest::Table cut = Business(40);
  cut.CutData(39 * length + 7);  // the data file ends inside the last record
  cases.push_back({"CUT", cut});
  deztest::Table cutAfterSkips = Business(40, 2);
  cutAfterSkips.CutData(38 * length + 1);
  cases.push_back({"CUTAFTERSKIPS", cutAfterSkips});
  deztest::Table badChoice = Business(40);
  badChoice.PatchData(17 * length + badChoice.ComputeLayout().dataOffsets[4], {9});  // choice 9 of 3
  cases.push_back({"BADCHOICE", badChoice});
  cases.push_back({"ONE", Business(1)});
  cases.push_back({"EMPTY", Business(0)});
  deztest::Table allAfterSkips = Business(40, 2);  // every record follows a skipped one: 2L is learned
  cases.push_back({"ALLAFTERSKIPS", allAfterSkips});
  return cases;
}

class ParallelTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(dir_, name, table);
  }

  // Runs dez with `args` in the scratch directory, DEZ_CHUNK_RECORDS set to `chunkRecords` (0: unset).
  Outcome Dez(const std::vector<std::string> &args, int chunkRecords) {
    deztest::RunOptions options;
    options.env = {chunkRecords > 0 ? "DEZ_CHUNK_RECORDS=" + std::to_string(chunkRecords) : "DEZ_CHUNK_RECORDS"};
    return deztest::RunDez(dir_, args, options);
  }

  deztest::ScratchDir scratch_{"parallel_test_"};
  const std::string dir_ = scratch_.path();
};

// Renders every record as one line of kind:value; forgets a dropped record.
class Collect final : public deztest::RecordLines {
 public:
  void OnValue(size_t field, const dezhost::Value &v) override {
    current_ += std::to_string(field) + "=";
    switch (v.type) {
      case dezhost::ValueType::kText:
        current_ += "text:" + std::string(v.text);
        break;
      case dezhost::ValueType::kInt32:
      case dezhost::ValueType::kInt64:
        current_ += "int:" + std::to_string(v.integer);
        break;
      case dezhost::ValueType::kFloat32:
      case dezhost::ValueType::kFloat64:
        current_ += "real:" + std::to_string(v.type == dezhost::ValueType::kFloat32 ? v.real32 : v.real);
        break;
      default:
        current_ += "null";
    }
    current_ += "|";
  }
};

// ---- The record length, through the interface ----

TEST_F(ParallelTest, TheRecordLengthIsLearnedFromTheCursor) {
  const uint32_t length = Business(1).ComputeLayout().recordLength;
  struct Expected {
    const char *name;
    uint32_t length;  // 0: cannot be learned
  } const kExpected[] = {
      {"PLAIN", length},
      {"SKIPPED", length},  // some sampled records follow no skipped one
      {"SKIPRUNS", length},
      {"ENDMARK", length},
      {"ENDMARKAFTERSKIPS", length},
      {"CUT", length},
      {"CUTAFTERSKIPS", 2 * length},  // every record follows a skipped one: a multiple, which is safe
      {"BADCHOICE", length},
      {"ONE", 0},  // a single record shows no length
      {"EMPTY", 0},
      {"ALLAFTERSKIPS", 2 * length},
  };
  const std::vector<Case> cases = Cases();
  ASSERT_EQ(cases.size(), std::size(kExpected));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_STREQ(cases[i].name, kExpected[i].name);
    auto table = dezhost::Table::Open(Write(cases[i].name, cases[i].table), nullptr);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->LearnRecordLength(), kExpected[i].length);
    // Learning leaves the table to be read from the start.
    Collect afterwards;
    table->Read(afterwards);
    auto fresh = dezhost::Table::Open(Path(std::string(cases[i].name) + ".DBD"), nullptr);
    ASSERT_TRUE(fresh);
    Collect expected;
    fresh->Read(expected);
    EXPECT_EQ(afterwards.records, expected.records);
  }
}

TEST_F(ParallelTest, TwoRecordsAreEnoughToLearnTheLength) {
  auto table = dezhost::Table::Open(Write("TWO", Business(2)), nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->LearnRecordLength(2), Business(1).ComputeLayout().recordLength);
  EXPECT_EQ(table->LearnRecordLength(1), Business(1).ComputeLayout().recordLength);  // at least two are read
}

// ---- Ranges of records ----

// Reads `table` in `parts` consecutive ranges, each through its own Table on its own thread; returns
// the records of the ranges in order, up to and including the first that met the end of the data,
// and that range's result.
std::vector<std::string> ReadInRanges(const std::string &path, uint32_t length, uint64_t dataSize, int parts,
                                      dezhost::ReadResult *last) {
  const uint64_t records = (dataSize + length - 1) / length;
  std::vector<Collect> sinks(static_cast<size_t>(parts));
  std::vector<dezhost::ReadResult> results(static_cast<size_t>(parts));
  std::vector<std::thread> threads;
  for (int p = 0; p < parts; ++p) {
    threads.emplace_back([&, p] {
      dezhost::RecordRange range;
      range.recordLength = length;
      range.start = static_cast<uint32_t>(records * static_cast<uint64_t>(p) / parts * length);
      range.end = p + 1 == parts ? UINT64_MAX : records * static_cast<uint64_t>(p + 1) / parts * length;
      auto table = dezhost::Table::Open(path, nullptr);
      if (table) results[static_cast<size_t>(p)] = table->ReadRange(sinks[static_cast<size_t>(p)], range);
    });
  }
  for (std::thread &t : threads) t.join();
  std::vector<std::string> all;
  uint64_t count = 0;
  for (int p = 0; p < parts; ++p) {
    const dezhost::ReadResult &r = results[static_cast<size_t>(p)];
    EXPECT_EQ(r.records, sinks[static_cast<size_t>(p)].records.size());
    all.insert(all.end(), sinks[static_cast<size_t>(p)].records.begin(), sinks[static_cast<size_t>(p)].records.end());
    count += r.records;
    *last = r;
    last->records = count;
    if (r.endOfData) break;
  }
  return all;
}

TEST_F(ParallelTest, RangesTogetherReadWhatOneReadReads) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.table);
    auto table = dezhost::Table::Open(path, nullptr);
    ASSERT_TRUE(table);
    Collect whole;
    const dezhost::ReadResult expected = table->Read(whole);
    const uint32_t length = c.table.ComputeLayout().recordLength;
    for (const uint32_t learned : {length, 2 * length}) {  // the length or a multiple of it
      for (const int parts : {1, 2, 3, 7, 41}) {
        SCOPED_TRACE(testing::Message() << parts << " ranges of records " << learned << " bytes long");
        dezhost::ReadResult last;
        const std::vector<std::string> got =
            ReadInRanges(path, learned, static_cast<uint64_t>(table->dataSize()), parts, &last);
        EXPECT_EQ(got, whole.records);
        EXPECT_EQ(last.records, expected.records);
        EXPECT_TRUE(last.endOfData);
        EXPECT_EQ(last.cutRecord, expected.cutRecord);
      }
    }
  }
}

TEST_F(ParallelTest, ARangeStopsAtTheFirstRecordPastItsEnd) {
  const uint32_t length = Business(1).ComputeLayout().recordLength;
  auto table = dezhost::Table::Open(Write("PLAIN", Business(40)), nullptr);
  ASSERT_TRUE(table);
  dezhost::RecordRange range;
  range.recordLength = length;
  range.start = 10 * length;
  range.end = 13 * length;
  Collect sink;
  dezhost::ReadResult r = table->ReadRange(sink, range);
  EXPECT_EQ(r.records, 3u);
  EXPECT_FALSE(r.endOfData);
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(r.cutRecord);
  ASSERT_EQ(sink.records.size(), 3u);
  EXPECT_EQ(sink.records[0].substr(0, 9), "0=int:11|");
  EXPECT_EQ(r.endPosition, 14 * length);  // the record at 13 was read, then dropped
  // The same Table reads another range, and a range past the data's end holds nothing.
  range.start = 38 * length;
  range.end = UINT64_MAX;
  Collect tail;
  r = table->ReadRange(tail, range);
  EXPECT_EQ(r.records, 2u);
  EXPECT_TRUE(r.endOfData);
  range.start = 50 * length;
  Collect none;
  r = table->ReadRange(none, range);
  EXPECT_EQ(r.records, 0u);
  EXPECT_TRUE(r.endOfData);
  EXPECT_FALSE(r.cutRecord);
}

// ---- dez export -j N on one table ----

TEST_F(ParallelTest, SplitExportsAreTheSingleThreadedExport) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string table = Write(c.name, c.table);
    // A byte order mark without a header line comes before the first chunk too.
    const std::vector<std::vector<std::string>> styles = {
        {"-f", "csv"}, {"-f", "tsv"}, {"-f", "jsonl"}, {"-f", "csv", "--bom", "--no-header"}};
    for (const std::vector<std::string> &style : styles) {
      SCOPED_TRACE(testing::PrintToString(style));
      std::vector<std::string> one = {"export", "-j", "1", table};
      one.insert(one.begin() + 1, style.begin(), style.end());
      const Outcome expected = Dez(one, 0);
      if (style.size() > 2) {
        EXPECT_EQ(expected.out.substr(0, 3), "\xEF\xBB\xBF");
      }
      for (const int jobs : {2, 7}) {
        for (const int chunkRecords : {1, 2, 3, 7}) {
          SCOPED_TRACE(testing::Message() << jobs << " jobs, chunks of " << chunkRecords << " records");
          std::vector<std::string> split = {"export", "-j", std::to_string(jobs), table};
          split.insert(split.begin() + 1, style.begin(), style.end());
          const Outcome got = Dez(split, chunkRecords);
          EXPECT_EQ(got.status, expected.status);
          EXPECT_EQ(got.err, expected.err);
          EXPECT_EQ(got.out, expected.out);
        }
      }
    }
  }
}

std::vector<std::string> Rows(const std::string &path, const std::string &table) {
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY rowid").c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
          row += std::to_string(sqlite3_column_type(st, i)) + ":" + (text != nullptr ? text : "") + "|";
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

TEST_F(ParallelTest, SplitSqliteExportsInsertTheSameRows) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string table = Write(c.name, c.table);
    const Outcome expected = Dez({"export", "-j", "1", "-o", "one.db", table}, 0);
    const std::vector<std::string> rows = Rows(Path("one.db"), c.name);
    for (const int jobs : {2, 7}) {
      for (const int chunkRecords : {1, 3}) {
        SCOPED_TRACE(testing::Message() << jobs << " jobs, chunks of " << chunkRecords << " records");
        ::unlink(Path("split.db").c_str());
        const Outcome got = Dez({"export", "-j", std::to_string(jobs), "-o", "split.db", table}, chunkRecords);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(Rows(Path("split.db"), c.name), rows);
      }
    }
    ::unlink(Path("one.db").c_str());
  }
}

TEST_F(ParallelTest, ACutRecordIsReportedOnceWithItsNumber) {
  const uint32_t length = Business(1).ComputeLayout().recordLength;
  deztest::Table cut = Business(40, 4);
  cut.CutData(30 * length + 2);
  const std::string table = Write("CUT", cut);
  // Records 0, 4, ..., 28 are skipped: 22 complete ones before the cut record, the file's 31st.
  const Outcome run = Dez({"export", "-j", "7", table}, 2);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "dez: " + table + ": data ends inside record 31\n");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 22);
}

TEST_F(ParallelTest, ManyChunksOnFewerThreadsKeepTheirOrder) {
  const std::string table = Write("MANY", Business(3000, 11));
  const Outcome expected = Dez({"export", "-f", "jsonl", "-j", "1", table}, 0);
  ASSERT_EQ(expected.status, 0);
  for (const int jobs : {2, 3, 7}) {
    SCOPED_TRACE(jobs);
    const Outcome got = Dez({"export", "-f", "jsonl", "-j", std::to_string(jobs), "-o", "out.jsonl", table}, 5);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(deztest::ReadFile(Path("out.jsonl")), expected.out);
  }
}

// ---- The SQLite rows of split tables ----

// Rows encoded on one side and inserted on the other, in batches of every size around the 64 records
// of one INSERT, come back as the values went in, in order.
TEST(ParallelSqlite, RowsEncodedElsewhereInsertAsTheyCame) {
  std::vector<dezhost::Field> fields(3);
  fields[0].type = dezhost::ValueType::kInt32;
  fields[1].type = dezhost::ValueType::kText;
  fields[2].type = dezhost::ValueType::kFloat64;
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  ASSERT_TRUE(codec);
  auto value = [](int record, size_t field) {
    dezhost::Value v;
    if ((record + static_cast<int>(field)) % 9 == 0) return v;  // missing now and then
    v.type = field == 0   ? dezhost::ValueType::kInt32
             : field == 1 ? dezhost::ValueType::kText
                          : dezhost::ValueType::kFloat64;
    v.integer = record;
    static thread_local std::string text;
    text = "r" + std::to_string(record) + (record % 5 == 0 ? "\x81" : "");
    v.text = text;
    v.real = record * 0.5;
    return v;
  };
  auto expected = [](int record) {
    std::string row;
    row += (record % 9 == 0 ? "null" : "int:" + std::to_string(record)) + "|";
    row +=
        ((record + 1) % 9 == 0 ? "null" : "text:r" + std::to_string(record) + (record % 5 == 0 ? "\u00fc" : "")) + "|";
    char real[32];
    std::snprintf(real, sizeof real, "real:%g", record * 0.5);
    row += ((record + 2) % 9 == 0 ? std::string("null") : std::string(real)) + "|";
    return row;
  };
  for (const int chunk : {1, 63, 64, 65, 200, 1500}) {
    SCOPED_TRACE(chunk);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a, b, c)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?)", -1, &insert, nullptr), SQLITE_OK);
    const int records = 1500;
    {
      dez::SqliteSink sink(db, insert, fields, *codec, nullptr);
      dez::OutBuffer rows(dez::OutBuffer::kInMemory, 16);
      dez::SqliteRowEncoder encoder(fields, *codec, rows);
      for (int r = 0; r < records; ++r) {
        if (r % 7 == 3) {  // a dropped record before this one leaves nothing behind
          encoder.OnValue(0, value(r + 1, 0));
          encoder.OnValue(1, value(r + 1, 1));
          encoder.OnRecordDropped();
        }
        for (size_t f = 0; f < fields.size(); ++f) encoder.OnValue(f, value(r, f));
        ASSERT_TRUE(encoder.OnRecordEnd());
        if ((r + 1) % chunk == 0 || r + 1 == records) {
          ASSERT_TRUE(sink.InsertRows(rows.Complete())) << sink.error();
          rows.Clear();
        }
      }
      EXPECT_EQ(sink.written(), static_cast<uint64_t>(records));
    }
    sqlite3_finalize(insert);
    std::vector<std::string> got;
    sqlite3_stmt *select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT a, b, c FROM t ORDER BY rowid", -1, &select, nullptr), SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 3; ++i) {
        switch (sqlite3_column_type(select, i)) {
          case SQLITE_INTEGER:
            row += "int:" + std::to_string(sqlite3_column_int64(select, i));
            break;
          case SQLITE_TEXT:
            row += std::string("text:") + reinterpret_cast<const char *>(sqlite3_column_text(select, i));
            break;
          case SQLITE_FLOAT: {
            char real[32];
            std::snprintf(real, sizeof real, "real:%g", sqlite3_column_double(select, i));
            row += real;
            break;
          }
          default:
            row += "null";
        }
        row += "|";
      }
      got.push_back(row);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    ASSERT_EQ(got.size(), static_cast<size_t>(records));
    for (int r = 0; r < records; ++r) ASSERT_EQ(got[static_cast<size_t>(r)], expected(r)) << r;
  }
}

}  // namespace
