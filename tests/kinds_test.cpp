// Tests of the host's date and time kinds: the rules for one value (ParseDate, ParseTime,
// IsBlankDateTime) and Table::DetectKinds over tables the builder writes to a scratch directory, read
// whole, by ranges, by twins and on several threads.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/DezHost.h"
#include "host/Kinds.h"
#include "tests/support/RecordLines.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using dezhost::DateOrder;
using dezhost::ValueType;
using deztest::Chars;
using deztest::Field;

std::string Iso(const dezhost::Date &d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, unsigned{d.month}, unsigned{d.day});
  return text;
}

// ---- One value ----

TEST(DateRules, ParseDate) {
  struct Case {
    const char *text;
    DateOrder order;
    int centuryFrom;
    const char *iso;  // null: not a date
  };
  const Case kCases[] = {
      {"03/15/89", DateOrder::kMdy, 1930, "1989-03-15"},
      {"12/31/99", DateOrder::kMdy, 1930, "1999-12-31"},
      {"01/01/00", DateOrder::kMdy, 1930, "2000-01-01"},
      {"01/01/29", DateOrder::kMdy, 1930, "2029-01-01"},  // last year of the window
      {"01/01/30", DateOrder::kMdy, 1930, "1930-01-01"},  // its first
      {"01/01/29", DateOrder::kMdy, 1900, "1929-01-01"},
      {"01/01/05", DateOrder::kMdy, 2000, "2005-01-01"},
      {"01/01/49", DateOrder::kMdy, 1950, "2049-01-01"},
      {"13/01/89", DateOrder::kMdy, 1930, nullptr},  // month 13
      {"00/10/89", DateOrder::kMdy, 1930, nullptr},  // month 0
      {"04/31/89", DateOrder::kMdy, 1930, nullptr},  // April has 30 days
      {"04/30/89", DateOrder::kMdy, 1930, "1989-04-30"},
      {"01/32/89", DateOrder::kMdy, 1930, nullptr},
      {"01/00/89", DateOrder::kMdy, 1930, nullptr},  // day 0
      // 29 February on both sides of the window's turn, in leap and common years.
      {"02/29/96", DateOrder::kMdy, 1930, "1996-02-29"},
      {"02/29/97", DateOrder::kMdy, 1930, nullptr},
      {"02/29/32", DateOrder::kMdy, 1930, "1932-02-29"},
      {"02/29/30", DateOrder::kMdy, 1930, nullptr},
      {"02/29/28", DateOrder::kMdy, 1930, "2028-02-29"},
      {"02/29/29", DateOrder::kMdy, 1930, nullptr},
      {"02/29/04", DateOrder::kMdy, 1930, "2004-02-29"},
      {"02/29/05", DateOrder::kMdy, 1930, nullptr},
      {"02/29/00", DateOrder::kMdy, 1930, "2000-02-29"},  // 2000: divisible by 400
      {"02/29/00", DateOrder::kMdy, 1900, nullptr},       // 1900: by 100, not by 400
      {"02/28/00", DateOrder::kMdy, 1900, "1900-02-28"},
      // Other orders.
      {"31/12/89", DateOrder::kDmy, 1930, "1989-12-31"},
      {"31/12/89", DateOrder::kMdy, 1930, nullptr},
      {"12/31/89", DateOrder::kDmy, 1930, nullptr},
      {"29/02/00", DateOrder::kDmy, 1930, "2000-02-29"},
      {"89/12/31", DateOrder::kYmd, 1930, "1989-12-31"},
      {"00/02/29", DateOrder::kYmd, 1930, "2000-02-29"},
      {"01/02/29", DateOrder::kYmd, 1930, nullptr},  // 2001
      // Not the shape of a date.
      {"03-15-89", DateOrder::kMdy, 1930, nullptr},
      {"3/15/89", DateOrder::kMdy, 1930, nullptr},
      {"03/15/1989", DateOrder::kMdy, 1930, nullptr},
      {"0a/15/89", DateOrder::kMdy, 1930, nullptr},
      {" 3/15/89", DateOrder::kMdy, 1930, nullptr},
      {"  /  /  ", DateOrder::kMdy, 1930, nullptr},
      {"", DateOrder::kMdy, 1930, nullptr},
      {"12:30:00", DateOrder::kMdy, 1930, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " order " + std::to_string(static_cast<int>(c.order)) + " from " +
                 std::to_string(c.centuryFrom));
    const std::optional<dezhost::Date> date = dezhost::ParseDate(c.text, c.order, c.centuryFrom);
    ASSERT_EQ(date.has_value(), c.iso != nullptr);
    if (date) {
      EXPECT_EQ(Iso(*date), c.iso);
    }
  }
}

TEST(DateRules, ParseTime) {
  struct Case {
    const char *text;
    int hour, minute, second;  // hour -1: not a time
  };
  const Case kCases[] = {
      {"00:00:00", 0, 0, 0},  {"23:59:59", 23, 59, 59}, {"12:05:09", 12, 5, 9}, {"24:00:00", -1, 0, 0},  // hour 24
      {"12:60:00", -1, 0, 0}, {"12:00:60", -1, 0, 0},   {"12/00/00", -1, 0, 0}, {"1:00:00", -1, 0, 0},
      {"  :  :  ", -1, 0, 0}, {"12:00:0x", -1, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<dezhost::TimeOfDay> time = dezhost::ParseTime(c.text);
    ASSERT_EQ(time.has_value(), c.hour >= 0);
    if (!time) continue;
    EXPECT_EQ(time->hour, c.hour);
    EXPECT_EQ(time->minute, c.minute);
    EXPECT_EQ(time->second, c.second);
  }
}

TEST(DateRules, Blank) {
  struct Case {
    const char *text;
    char separator;
    bool blank;
  };
  const Case kCases[] = {
      {"  /  /  ", '/', true},  {"/  /", '/', true},      {"", '/', true},
      {"        ", '/', true},  {"  :  :  ", ':', true},  {"  :  :  ", '/', false},
      {"  /  /  ", ':', false}, {"03/  /89", '/', false}, {"  /  /  /", '/', false},  // too long
      {"/ / / ", '/', false},                                                         // three separators
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" " + c.separator);
    EXPECT_EQ(dezhost::IsBlankDateTime(c.text, c.separator), c.blank);
  }
}

// DateRules reads the delivered text's digits for one table's options: every six-digit value gives
// what ParseDate, ParseTime and ApplyKind give (every value for mdy from 1930, every 13th for the
// other orders and centuries, and texts that are not dates).
TEST(DateRules, AgreeWithParseDate) {
  struct Options {
    DateOrder order;
    int centuryFrom;
    int stride;
  } const kOptions[] = {{DateOrder::kMdy, 1930, 1}, {DateOrder::kDmy, 1900, 13}, {DateOrder::kYmd, 2000, 13},
                        {DateOrder::kMdy, 0, 13},   {DateOrder::kDmy, 9900, 13}, {DateOrder::kMdy, -5, 13}};
  for (const Options &o : kOptions) {
    SCOPED_TRACE(std::to_string(o.centuryFrom));
    dezhost::TableOptions options;
    options.dateOrder = o.order;
    options.centuryFrom = o.centuryFrom;
    const dezhost::DateRules rules(options);
    int mismatches = 0;
    auto check = [&](const std::string &stored) {
      const std::string text = stored.substr(0, 2) + "/" + stored.substr(2, 2) + "/" + stored.substr(4, 2);
      const std::optional<dezhost::Date> date = dezhost::ParseDate(text, o.order, o.centuryFrom);
      const auto *bytes = reinterpret_cast<const uint8_t *>(stored.data());
      if (rules.IsDate(bytes) != date.has_value()) ++mismatches;
      if (dezhost::DateRules::IsTime(bytes) !=
          dezhost::ParseTime(text.substr(0, 2) + ":" + text.substr(3, 2) + ":" + text.substr(6, 2)).has_value()) {
        ++mismatches;
      }
      dezhost::Value fast, slow;
      fast.type = slow.type = ValueType::kText;
      fast.text = slow.text = text;
      rules.ApplyKind(fast, ValueType::kDate);
      dezhost::ApplyKind(slow, ValueType::kDate, o.order, o.centuryFrom);
      if (fast.type != slow.type || (fast.type == ValueType::kDate && Iso(fast.date) != Iso(slow.date))) ++mismatches;
    };
    for (int v = 0; v < 1000000; v += o.stride) {
      std::string stored = std::to_string(v);
      check(std::string(6 - stored.size(), '0') + stored);
    }
    for (const char *odd : {"1a3199", " 12319", "12319 ", "::::::", "//////"}) check(odd);
    EXPECT_EQ(mismatches, 0);
  }
}

// ---- Tables ----

// Renders every value as kind:value, one string per record.
class Collect final : public deztest::RecordLines {
 public:
  void OnValue(size_t field, const dezhost::Value &v) override {
    if (!current_.empty()) current_ += "|";
    current_ += std::to_string(field) + "=";
    switch (v.type) {
      case ValueType::kNull:
        current_ += "null";
        break;
      case ValueType::kText:
        current_ += "text:" + std::string(v.text);
        break;
      case ValueType::kDate:
        current_ += "date:" + Iso(v.date) + "(" + std::string(v.text) + ")";
        break;
      case ValueType::kTime: {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{v.time.hour}, unsigned{v.time.minute},
                      unsigned{v.time.second});
        current_ += std::string("time:") + text;
        break;
      }
      default:
        current_ += "number:" + std::to_string(v.integer);
        break;
    }
  }
};

class KindsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(scratch_.path(), name, table, "dbm");
  }
  std::unique_ptr<dezhost::Table> Open(const std::string &path, const dezhost::TableOptions &options = {}) {
    dezhost::OpenError error;
    auto table = dezhost::Table::Open(path, &error, options);
    EXPECT_TRUE(table) << error.reason;
    return table;
  }

  deztest::ScratchDir scratch_{"kinds_test_"};
};

// The columns of one table, each showing one rule of the detection.
deztest::Table Mixed() {
  deztest::Table t;
  t.AddField(Field::Date("SINCE"));     // dates, a blank and a null: date
  t.AddField(Field::Time("AT"));        // times and a blank: time
  t.AddField(Field::Date("STRAY"));     // dates and one invalid month: text
  t.AddField(Field::Text("CODE", 8));   // width 8, not dates: text
  t.AddField(Field::Text("LONG", 10));  // width 10: no candidate
  t.AddField(Field::Date("NONE"));      // only blanks and nulls: text
  t.AddField(Field::Text("TYPED", 8));  // a text field that holds dates: date
  t.AddField(Field::Int("N", 2));       // a number stays a number
  t.AddRecord({Chars("031589"), Chars("235959"), Chars("010189"), deztest::Text("ABC"), deztest::Text("03/15/89"),
               Chars("      "), deztest::Text("12/31/99"), deztest::Int16(7)});
  t.AddRecord({Chars("      "), Chars("      "), Chars("130189"), deztest::Text("X"), deztest::Text("x"),
               deztest::Zero(), deztest::Text(""), deztest::Int16(8)});
  t.AddRecord({deztest::Zero(), Chars("000000"), Chars("123189"), deztest::Text("Q"), deztest::Text("y"),
               Chars("      "), deztest::Text("  /  /  "), deztest::Int16(9)});
  return t;
}

TEST_F(KindsTest, DetectsEachColumnsKind) {
  auto table = Open(Write("MIXED", Mixed()));
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->DetectKinds(1));
  struct Expect {
    ValueType type;
    const char *note;
  };
  const Expect kExpected[] = {
      {ValueType::kDate, ""},
      {ValueType::kTime, ""},
      {ValueType::kText, "\"13/01/89\" is not a date (mdy, years 1930-2029)"},
      {ValueType::kText, "\"ABC\" is neither a date nor a time"},
      {ValueType::kText, ""},
      {ValueType::kText, "no value is a date or a time"},
      {ValueType::kDate, ""},
      {ValueType::kInt32, ""},
  };
  const auto &fields = table->fields();
  ASSERT_EQ(fields.size(), std::size(kExpected));
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(fields[i].type, kExpected[i].type);
    EXPECT_EQ(fields[i].kindNote, kExpected[i].note);
    EXPECT_EQ(fields[i].sqlType, dezhost::SqlTypeOf(kExpected[i].type));
  }
  Collect c;
  table->Read(c);
  const std::vector<std::string> expected = {
      "0=date:1989-03-15(03/15/89)|1=time:23:59:59|2=text:01/01/89|3=text:ABC|4=text:03/15/89|5=text:  /  /  "
      "|6=date:1999-12-31(12/31/99)|7=number:7",
      "0=null|1=null|2=text:13/01/89|3=text:X|4=text:x|5=null|6=null|7=number:8",
      "0=null|1=time:00:00:00|2=text:12/31/89|3=text:Q|4=text:y|5=text:  /  /  |6=null|7=number:9",
  };
  EXPECT_EQ(c.records, expected);
}

TEST_F(KindsTest, AsIsAndUndetectedKeepText) {
  const std::string path = Write("MIXED", Mixed());
  dezhost::TableOptions asis;
  asis.dates = dezhost::DatesMode::kAsIs;
  auto table = Open(path, asis);
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->DetectKinds(4));
  auto undetected = Open(path);
  ASSERT_TRUE(undetected);
  for (auto *t : {table.get(), undetected.get()}) {
    EXPECT_EQ(t->fields()[0].type, ValueType::kText);
    EXPECT_EQ(t->fields()[2].kindNote, "");
    Collect c;
    t->Read(c);
    ASSERT_EQ(c.records.size(), 3u);
    EXPECT_EQ(c.records[1].substr(0, 25), "0=text:  /  /  |1=text:  ");
  }
}

TEST_F(KindsTest, OrderAndCenturyDecide) {
  struct Case {
    std::vector<const char *> stored;  // MMDDYY-like digits of one date column
    DateOrder order;
    int centuryFrom;
    ValueType type;
    const char *first;  // the first record's value, when a date
  };
  const Case kCases[] = {
      {{"311289", "010290"}, DateOrder::kDmy, 1930, ValueType::kDate, "1989-12-31"},
      {{"311289", "010290"}, DateOrder::kMdy, 1930, ValueType::kText, nullptr},  // kept in dmy
      {{"891231", "900102"}, DateOrder::kYmd, 1930, ValueType::kDate, "1989-12-31"},
      {{"891231", "900102"}, DateOrder::kMdy, 1930, ValueType::kText, nullptr},
      {{"022900", "010100"}, DateOrder::kMdy, 1930, ValueType::kDate, "2000-02-29"},
      {{"022900", "010100"}, DateOrder::kMdy, 1900, ValueType::kText, nullptr},  // 1900 is common
      {{"022928", "022932"}, DateOrder::kMdy, 1930, ValueType::kDate, "2028-02-29"},
      {{"022928", "022929"}, DateOrder::kMdy, 1930, ValueType::kText, nullptr},  // 2029 is common
      {{"010105"}, DateOrder::kMdy, 2000, ValueType::kDate, "2005-01-01"},
      {{"010105"}, DateOrder::kMdy, 1930, ValueType::kDate, "2005-01-01"},
      {{"010199"}, DateOrder::kMdy, 2000, ValueType::kDate, "2099-01-01"},
  };
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE("case " + std::to_string(n));
    deztest::Table t;
    t.AddField(Field::Date("D"));
    for (const char *v : c.stored) t.AddRecord({Chars(v)});
    dezhost::TableOptions options;
    options.dateOrder = c.order;
    options.centuryFrom = c.centuryFrom;
    auto table = Open(Write("T" + std::to_string(n++), t), options);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->DetectKinds(1));
    EXPECT_EQ(table->fields()[0].type, c.type);
    EXPECT_EQ(table->fields()[0].kindNote.empty(), c.type == ValueType::kDate);
    Collect got;
    table->Read(got);
    ASSERT_FALSE(got.records.empty());
    if (c.first != nullptr) {
      EXPECT_EQ(got.records[0].substr(0, 17), std::string("0=date:") + c.first);
    }
  }
}

// A table long enough to be split: a date column whose only stray value lies in `strayAt` (or
// nowhere), a time column, and records after an end-of-data status byte that would disqualify both.
deztest::Table Long(int records, int strayAt) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Time("T"));
  for (int i = 0; i < records; ++i) {
    char date[8], time[8];
    std::snprintf(date, sizeof date, "%02d%02d%02d", 1 + i % 12, 1 + i % 28, i % 100);
    std::snprintf(time, sizeof time, "%02d%02d%02d", i % 24, i % 60, (i * 7) % 60);
    t.AddRecord({deztest::Int32(i), Chars(i == strayAt ? "991399" : date), Chars(i % 10 == 3 ? "      " : time)});
  }
  // Deleted records are skipped, and a status byte of 16 ends the data: what follows is not the table's.
  t.AddRecord({deztest::Int32(-1), Chars("999999"), Chars("999999")}, 1);
  t.AddRecord({deztest::Int32(-2), Chars("999999"), Chars("999999")}, 16);
  for (int i = 3; i < 40; ++i) t.AddRecord({deztest::Int32(-i), Chars("999999"), Chars("999999")});
  return t;
}

class ScopedChunkRecords {
 public:
  explicit ScopedChunkRecords(const char *records) { ::setenv("DEZ_CHUNK_RECORDS", records, 1); }
  ~ScopedChunkRecords() { ::unsetenv("DEZ_CHUNK_RECORDS"); }
};

TEST_F(KindsTest, ThreadsDecideAsOneReading) {
  const ScopedChunkRecords chunks("7");
  struct Case {
    int strayAt;
    ValueType date;
  };
  const Case kCases[] = {
      {-1, ValueType::kDate}, {0, ValueType::kText}, {250, ValueType::kText}, {499, ValueType::kText}};
  for (const Case &c : kCases) {
    SCOPED_TRACE("stray at " + std::to_string(c.strayAt));
    const std::string path = Write("LONG" + std::to_string(c.strayAt + 1), Long(500, c.strayAt));
    for (const unsigned threads : {1u, 2u, 5u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      auto table = Open(path);
      ASSERT_TRUE(table);
      ASSERT_TRUE(table->DetectKinds(threads));
      EXPECT_EQ(table->fields()[0].type, ValueType::kInt32);
      EXPECT_EQ(table->fields()[1].type, c.date);
      EXPECT_EQ(table->fields()[2].type, ValueType::kTime);
      if (c.date == ValueType::kText) {
        EXPECT_EQ(table->fields()[1].kindNote, "\"99/13/99\" is not a date (mdy, years 1930-2029)");
      }
      Collect all;
      const dezhost::ReadResult r = table->Read(all);
      EXPECT_EQ(r.records, 500u);
    }
  }
}

TEST_F(KindsTest, TwinsAndRangesDeliverTheKinds) {
  const std::string path = Write("LONG", Long(60, -1));
  auto table = Open(path);
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->DetectKinds(1));
  Collect whole;
  table->Read(whole);
  ASSERT_EQ(whole.records.size(), 60u);
  EXPECT_EQ(whole.records[0], "0=number:0|1=date:2000-01-01(01/01/00)|2=time:00:00:00");
  EXPECT_EQ(whole.records[3], "0=number:3|1=date:2003-04-04(04/04/03)|2=null");

  dezhost::OpenError error;
  auto twin = table->Twin(&error);
  ASSERT_TRUE(twin) << error.reason;
  EXPECT_EQ(twin->fields()[1].type, ValueType::kDate);
  EXPECT_EQ(twin->fields()[2].type, ValueType::kTime);
  ASSERT_TRUE(twin->DetectKinds(1));  // already decided: nothing read
  const uint32_t length = twin->LearnRecordLength();
  ASSERT_GT(length, 0u);
  Collect parts;
  for (uint32_t start = 0; start < 70 * length; start += 16 * length) {
    dezhost::RecordRange range;
    range.start = start;
    range.end = start + 16 * length;
    range.recordLength = length;
    const dezhost::ReadResult r = twin->ReadRange(parts, range);
    if (r.endOfData) break;
  }
  EXPECT_EQ(parts.records, whole.records);
}

TEST_F(KindsTest, TwinRefusesAChangedTable) {
  const std::string path = Write("CHANGE", Long(5, -1));
  auto table = Open(path);
  ASSERT_TRUE(table);
  deztest::Table other;
  other.AddField(Field::Text("D", 8));
  other.AddRecord({deztest::Text("x")});
  Write("CHANGE", other);
  dezhost::OpenError error;
  EXPECT_FALSE(table->Twin(&error));
  EXPECT_EQ(error.reason, "the table changed while it was read");
}

TEST_F(KindsTest, GuessesHoldOrAreCorrectedByTheWholeTable) {
  // Column D: a stray late in the table; E: blank in the first records, dates later; F: dates.
  deztest::Table t;
  t.AddField(Field::Date("D"));
  t.AddField(Field::Date("E"));
  t.AddField(Field::Date("F"));
  for (int i = 0; i < 300; ++i) {
    t.AddRecord({Chars(i == 250 ? "999999" : "010190"), Chars(i < 200 ? "      " : "020290"), Chars("030390")});
  }
  const std::string path = Write("GUESS", t);
  struct Case {
    uint64_t sample;
    bool whole;  // the Read goes to the end
    bool holds;
  };
  const Case kCases[] = {{10, true, false}, {300, true, true}, {10, false, false}, {300, false, true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.sample) + (c.whole ? " whole" : " stopped"));
    auto table = Open(path);
    ASSERT_TRUE(table);
    table->GuessKinds(c.sample);
    const ValueType d = table->fields()[0].type, e = table->fields()[1].type;
    EXPECT_EQ(d, c.sample == 300 ? ValueType::kText : ValueType::kDate);
    EXPECT_EQ(e, c.sample == 300 ? ValueType::kDate : ValueType::kText);
    Collect all;
    class Stop final : public dezhost::RecordSink {
     public:
      void OnValue(size_t, const dezhost::Value &) override {}
      bool OnRecordEnd() override { return false; }
    } stop;
    if (c.whole) {
      table->Read(all);
      ASSERT_EQ(all.records.size(), 300u);
      EXPECT_EQ(all.records[0].substr(0, 7), d == ValueType::kDate ? "0=date:" : "0=text:");
    } else {
      table->Read(stop);
    }
    EXPECT_EQ(table->ConfirmKinds(2), c.holds);
    // Whatever the guess, the kinds are now the whole table's.
    EXPECT_EQ(table->fields()[0].type, ValueType::kText);
    EXPECT_EQ(table->fields()[0].kindNote, "\"99/99/99\" is not a date (mdy, years 1930-2029)");
    EXPECT_EQ(table->fields()[1].type, ValueType::kDate);
    EXPECT_EQ(table->fields()[2].type, ValueType::kDate);
    EXPECT_TRUE(table->ConfirmKinds(1));  // nothing guessed any more
    Collect again;
    table->Read(again);
    ASSERT_EQ(again.records.size(), 300u);
    EXPECT_EQ(again.records[0], "0=text:01/01/90|1=null|2=date:1990-03-03(03/03/90)");
  }
}

TEST_F(KindsTest, RangesOfTwinsCheckTheGuess) {
  deztest::Table t;
  t.AddField(Field::Date("D"));
  t.AddField(Field::Date("E"));
  for (int i = 0; i < 300; ++i)
    t.AddRecord({Chars(i == 250 ? "999999" : "010190"), Chars(i < 200 ? "      " : "020290")});
  const std::string path = Write("RANGES", t);
  // `upTo`: the records whose checks are handed on, in ranges of 40; `complete` as the caller says.
  struct Case {
    int upTo;
    bool complete;
    bool holds;
    ValueType d, e;
  };
  const Case kCases[] = {
      {300, true, false, ValueType::kText, ValueType::kDate},   // the whole table: both guesses fail
      {160, true, true, ValueType::kDate, ValueType::kText},    // what the checks saw is what decides
      {160, false, false, ValueType::kText, ValueType::kDate},  // not complete: a first pass decides
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.upTo) + (c.complete ? " complete" : ""));
    auto table = Open(path);
    ASSERT_TRUE(table);
    table->GuessKinds(10);
    ASSERT_EQ(table->fields()[0].type, ValueType::kDate);
    ASSERT_EQ(table->fields()[1].type, ValueType::kText);
    const uint32_t length = table->LearnRecordLength();
    ASSERT_GT(length, 0u);
    dezhost::OpenError error;
    auto twin = table->Twin(&error);
    ASSERT_TRUE(twin) << error.reason;
    EXPECT_EQ(twin->fields()[0].type, ValueType::kDate);
    dezhost::KindCheck whole;
    Collect values;
    for (int first = 0; first < c.upTo; first += 40) {
      dezhost::RecordRange range;
      range.start = static_cast<uint32_t>(first) * length;
      range.end = static_cast<uint64_t>(std::min(first + 40, c.upTo)) * length;
      range.recordLength = length;
      twin->ReadRange(values, range);
      whole.Append(twin->TakeKindCheck());
    }
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(values.records.size(), static_cast<size_t>(c.upTo));
    EXPECT_EQ(table->ConfirmKinds(whole, c.complete, 1), c.holds);
    EXPECT_EQ(table->fields()[0].type, c.d);
    EXPECT_EQ(table->fields()[1].type, c.e);
  }
}

// ---- The host's own first pass against the filter's ----

class ScopedFirstPass {
 public:
  explicit ScopedFirstPass(const char *pass) {
    if (pass != nullptr) ::setenv("DEZ_FIRST_PASS", pass, 1);
  }
  ~ScopedFirstPass() { ::unsetenv("DEZ_FIRST_PASS"); }
};

// The pass counts the data file bytes it has gone through, for the progress line: all of them for a
// table read to its end (no end mark), by the host's own reading and by the filter's on several
// threads; the filter's reading on one thread counts nothing.
TEST_F(KindsTest, TheFirstPassCountsTheBytesItReads) {
  const ScopedChunkRecords chunks("7");
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Date("D"));
  for (int i = 0; i < 500; ++i) t.AddRecord({deztest::Int32(i), Chars(i % 2 == 0 ? "123199" : "010200")});
  const std::string path = Write("COUNTED", t);
  struct Case {
    const char *pass;
    unsigned threads;
    bool counts;
  } const kCases[] = {{nullptr, 1, true}, {nullptr, 3, true}, {"filter", 3, true}, {"filter", 1, false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.pass != nullptr ? c.pass : "host") + ", threads " + std::to_string(c.threads));
    const ScopedFirstPass pass(c.pass);
    auto table = Open(path);
    ASSERT_TRUE(table);
    std::atomic<uint64_t> looked{0};
    ASSERT_TRUE(table->DetectKinds(c.threads, &looked));
    EXPECT_EQ(table->fields()[1].type, ValueType::kDate);
    EXPECT_EQ(looked.load(), c.counts ? static_cast<uint64_t>(table->dataSize()) : 0);
  }
}

// Dates a choice can hold: a choice field of width 8 is a candidate.
const std::vector<std::string> kDateChoices = {"01/02/03", "11/12/13", "12/31/99"};

struct PassCase {
  const char *name;
  bool scanned;  // the host reads it itself; otherwise the filter's pass decides
  deztest::Table table;
};

// Tables whose first pass hits each rule of the host's reading: the values as the filter formats
// them, the records it delivers (skipped, end marks, cut records, fields that fail by value) and the
// tables it refuses.
std::vector<PassCase> PassCases() {
  std::vector<PassCase> cases;
  cases.push_back({"mixed", true, Mixed()});
  cases.push_back({"long", true, Long(300, 150)});
  cases.push_back({"long, no stray", true, Long(300, -1)});
  for (const uint32_t size : {0u, 1u}) {
    // cli_bad_input_test found the empty data file: no record slot at all.
    deztest::Table t = Long(3, -1);
    t.CutData(size);
    cases.push_back({size == 0 ? "empty data file" : "one byte of data", true, t});
  }
  {
    // A stored number past the list fails the field and ends the data: the stray date after it is
    // never delivered, and the choice column of dates is one.
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Choice("C", kDateChoices));
    t.AddField(Field::Choice("TIER", {"Gold", "Silver"}));
    for (int i = 0; i < 40; ++i) {
      t.AddRecord(
          {Chars("010203"), deztest::Int8(static_cast<int8_t>(i % 4)), deztest::Int8(static_cast<int8_t>(i % 3))});
    }
    t.AddRecord({Chars("010203"), deztest::Int8(1), deztest::Int8(3)});
    t.AddRecord({Chars("999999"), deztest::Int8(1), deztest::Int8(1)});
    cases.push_back({"choice past its list", true, t});
  }
  {
    // The end of the definition file cuts the last choice text: its number fails the field.
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Choice("C", kDateChoices));
    for (int i = 0; i < 20; ++i) t.AddRecord({Chars("010203"), deztest::Int8(static_cast<int8_t>(1 + i % 2))});
    t.AddRecord({Chars("010203"), deztest::Int8(3)});
    t.AddRecord({Chars("991399"), deztest::Int8(1)});
    t.CutDefinition(static_cast<uint32_t>(t.Build().definition.size() - 2));
    cases.push_back({"choice text cut by the file's end", true, t});
  }
  {
    // Texts of width 8: blanks trimmed, a NUL ends them; a short date reads the next field's bytes.
    deztest::Table t;
    t.AddField(Field::Text("T", 8));
    t.AddField(Field::Date("SHORT").SetDataLength(4));
    t.AddField(Field::Text("NEXT", 4));
    t.AddField(Field::NumericString("PLAIN", 0, 8));
    t.AddField(Field::Empty("NONE", 6, 8).SetDisplayWidth(8));
    t.AddField(Field::Time("AT"));
    const char *texts[] = {" 1/2/3  ", "12/31/99", "  /  /  ", "", "03/15/89"};
    for (int i = 0; i < 30; ++i) {
      t.AddRecord({deztest::Text(texts[i % 5]), Chars("1231"), Chars(i % 7 == 0 ? std::string("9", 1) : "99"),
                   Chars(i % 4 == 0 ? "1231199" : "12/31/99"), deztest::Zero(), Chars(i % 9 == 0 ? "2400" : "235959")});
    }
    t.AddRecord({Chars("12/3\0/99"), Chars("0101"), Chars("00"), Chars("01/01/01"), deztest::Zero(), Chars("      ")});
    cases.push_back({"texts, plain numbers and short dates", true, t});
  }
  {
    // A short text candidate that never leaves the pass, last in its record: only the dates' six
    // characters may be read past a field's own bytes (the quick test once read six bytes of every
    // candidate, past the record when the candidate was short and last).
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Text("T", 2, 8));
    for (int i = 0; i < 40; ++i) t.AddRecord({Chars("123199"), deztest::Text("")});
    cases.push_back({"a short candidate at the record's end", true, t});
  }
  {
    // Skipped records, then a cut last record.
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Int("N", 2));
    for (int i = 0; i < 50; ++i)
      t.AddRecord({Chars(i == 20 ? "133199" : "123199"), deztest::Int16(7)},
                  static_cast<uint8_t>(i == 20 ? 3 : 2 * (i % 8)));
    t.AddRecord({Chars("991399"), deztest::Int16(1)});
    t.CutData(static_cast<uint32_t>(t.Build().data.size() - 1));
    cases.push_back({"skips and a cut record", true, t});
  }
  {
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::NumericString("PIC", 127, 8, std::string("00/00/00")));
    for (int i = 0; i < 10; ++i) t.AddRecord({Chars("123199"), Chars("123199")});
    cases.push_back({"a picture: the filter decides", false, t});
  }
  {
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::NumericString("DASH", 3, 8));
    for (int i = 0; i < 10; ++i) t.AddRecord({Chars("123199"), Chars("123199")});
    cases.push_back({"a dashed candidate: the filter decides", false, t});
  }
  {
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Int("ODD", 3));
    for (int i = 0; i < 10; ++i) t.AddRecord({Chars("123199"), deztest::Raw({1, 2, 3})});
    cases.push_back({"an integer of 3 bytes: the filter decides", false, t});
  }
  {
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Date("WIDE").SetDisplayWidth(10));
    for (int i = 0; i < 10; ++i) t.AddRecord({Chars("123199"), Chars("123199")});
    cases.push_back({"a date of width 10: the filter decides", false, t});
  }
  {
    deztest::Table t;
    t.AddField(Field::Date("D"));
    t.AddField(Field::Text("OUT", 8).SetDataOffset(60000));
    for (int i = 0; i < 10; ++i) t.AddRecord({Chars("123199"), deztest::Text("x")});
    cases.push_back({"a field past its record: the filter decides", false, t});
  }
  return cases;
}

TEST_F(KindsTest, HostPassDecidesAsTheFiltersPass) {
  const ScopedChunkRecords chunks("7");
  for (PassCase &c : PassCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("PASS", c.table);
    for (const DateOrder order : {DateOrder::kMdy, DateOrder::kDmy}) {
      dezhost::TableOptions options;
      options.dateOrder = order;
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::vector<dezhost::Field> fromFilter, fromHost;
        {
          const ScopedFirstPass pass("filter");
          auto table = Open(path, options);
          ASSERT_TRUE(table);
          ASSERT_TRUE(table->DetectKinds(threads));
          fromFilter = table->fields();
        }
        {
          const ScopedFirstPass pass(nullptr);
          auto table = Open(path, options);
          ASSERT_TRUE(table);
          const int64_t opens = table->fileStats().opens;
          ASSERT_TRUE(table->DetectKinds(threads));
          fromHost = table->fields();
          // The host's reading opens nothing through the filter.
          EXPECT_EQ(table->fileStats().opens == opens, c.scanned);
        }
        ASSERT_EQ(fromHost.size(), fromFilter.size());
        for (size_t i = 0; i < fromHost.size(); ++i) {
          SCOPED_TRACE(fromHost[i].name);
          EXPECT_EQ(fromHost[i].type, fromFilter[i].type);
          EXPECT_EQ(fromHost[i].kindNote, fromFilter[i].kindNote);
        }
      }
      for (const uint64_t sample : {1u, 5u, 45u}) {
        SCOPED_TRACE("guess from " + std::to_string(sample));
        std::vector<dezhost::Field> fromFilter, fromHost;
        for (const char *pass : {"filter", static_cast<const char *>(nullptr)}) {
          const ScopedFirstPass scoped(pass);
          auto table = Open(path, options);
          ASSERT_TRUE(table);
          table->GuessKinds(sample);
          (pass != nullptr ? fromFilter : fromHost) = table->fields();
        }
        for (size_t i = 0; i < fromHost.size(); ++i)
          EXPECT_EQ(fromHost[i].type, fromFilter[i].type) << fromHost[i].name;
      }
    }
  }
}

}  // namespace
