// The pieces of dez export's options that stand alone: the --delimiter text, the --columns names, and
// the sink that passes on only the selected fields and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/Selection.h"
#include "export/text/TextOptions.h"

namespace {

TEST(TextOptions, DelimitersAndTheirEscapes) {
  struct Case {
    const char *text;
    int delimiter;  // -1: refused
    const char *error;
  } const kCases[] = {
      {",", ',', ""},
      {";", ';', ""},
      {"|", '|', ""},
      {"\\t", '\t', ""},
      {"\t", '\t', "a tab typed as it is"},
      {"\\\\", '\\', "an escaped backslash"},
      {"", -1, "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"\")"},
      {"ab", -1, "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"ab\")"},
      {"\\t\\t", -1, "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"\\t\\t\")"},
      {"\"", -1, "--delimiter cannot be the quote \", which quotes CSV values"},
      {"\\n", -1, "--delimiter cannot be CR or LF, which end CSV records"},
      {"\r", -1, "--delimiter cannot be CR or LF, which end CSV records"},
      {"\xC3\xA9", -1, "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"\xC3\xA9\")"},
      {"\xA7", -1, "--delimiter must be an ASCII character: a byte of 0x80 or above is part of a UTF-8 character"},
      {"\\x", -1, "--delimiter \\x: unknown escape \\x (known: \\t \\n \\r \\\\)"},
      {"\\", -1, "--delimiter \\: a backslash ends the text (\\\\ for a backslash)"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<char> d = dez::ParseDelimiter(c.text, &error);
    if (c.delimiter < 0) {
      EXPECT_FALSE(d.has_value());
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_TRUE(d.has_value()) << error;
      EXPECT_EQ(*d, static_cast<char>(c.delimiter));
    }
  }
}

TEST(Selection, ColumnsByNameInTheOrderGiven) {
  const std::vector<std::string> names = {"ID", "Name", "CITY", "field_4"};
  struct Case {
    std::vector<std::string> wanted;
    std::vector<size_t> columns;
    const char *error;  // empty: accepted
  } const kCases[] = {
      {{"ID"}, {0}, ""},
      {{"city", "id"}, {2, 0}, ""},
      {{"NAME", "Field_4", "City", "iD"}, {1, 3, 2, 0}, ""},
      {{}, {}, ""},
      {{"ZIP"}, {}, "--columns: no field named ZIP (fields: ID, Name, CITY, field_4)"},
      {{"ID", "Nam"}, {}, "--columns: no field named Nam (fields: ID, Name, CITY, field_4)"},
      {{"ID", "city", "Id"}, {}, "--columns: ID is given twice"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.error);
    std::string error;
    const auto columns = dez::SelectColumns(names, c.wanted, &error);
    if (*c.error != '\0') {
      EXPECT_FALSE(columns.has_value());
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_TRUE(columns.has_value()) << error;
      EXPECT_EQ(*columns, c.columns);
    }
  }
  EXPECT_EQ(dez::Picked(names, {2, 0}), (std::vector<std::string>{"CITY", "ID"}));
  EXPECT_EQ(dez::Picked(names, {}), names);
}

// Writes what it receives as text: "0=a 2=7 | " per record, "drop | " for a dropped one.
class Recording final : public dezhost::RecordSink {
 public:
  explicit Recording(size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
  void OnValue(size_t field, const dezhost::Value &value) override {
    log += std::to_string(field) + "=" +
           (value.type == dezhost::ValueType::kText ? std::string(value.text) : std::to_string(value.integer)) + " ";
  }
  bool OnRecordEnd() override {
    log += "| ";
    return ++ended_ < stopAfter_;
  }
  void OnRecordDropped() override { log += "drop | "; }
  std::string log;

 private:
  size_t stopAfter_;
  size_t ended_ = 0;
};

// Feeds `records` records of three fields (text "rN", integer N, text "tN") to `sink`, the third
// record dropped after its first value as a cut or out-of-range record is; the number of record ends
// answered true before the first false (or all of them).
size_t Feed(dezhost::RecordSink &sink, int records) {
  size_t ended = 0;
  for (int r = 1; r <= records; ++r) {
    std::string text = "r" + std::to_string(r), tail = "t" + std::to_string(r);
    dezhost::Value a, b, c;
    a.type = dezhost::ValueType::kText;
    a.text = text;
    b.type = dezhost::ValueType::kInt32;
    b.integer = r;
    c.type = dezhost::ValueType::kText;
    c.text = tail;
    sink.OnValue(0, a);
    if (r == 3) {
      sink.OnRecordDropped();
      continue;
    }
    sink.OnValue(1, b);
    sink.OnValue(2, c);
    // A held copy must not depend on the buffer the values came in.
    std::fill(text.begin(), text.end(), '~');
    std::fill(tail.begin(), tail.end(), '~');
    if (!sink.OnRecordEnd()) return ended;
    ++ended;
  }
  return ended;
}

TEST(Selection, SinkPassesTheSelectedFieldsAndRecords) {
  struct Case {
    std::vector<size_t> columns;
    uint64_t offset;
    std::optional<uint64_t> limit;
    size_t ended;  // record ends answered true
    const char *log;
    const char *reason;
  } const kCases[] = {
      {{},
       0,
       std::nullopt,
       4,
       "0=r1 1=1 2=t1 | 0=r2 1=2 2=t2 | 0=r3 drop | 0=r4 1=4 2=t4 | 0=r5 1=5 2=t5 | ",
       "nothing selected: everything goes straight on"},
      {{0, 2},
       0,
       std::nullopt,
       4,
       "0=r1 1=t1 | 0=r2 1=t2 | 0=r3 drop | 0=r4 1=t4 | 0=r5 1=t5 | ",
       "fields in table order go straight on, renumbered"},
      {{2, 0},
       0,
       std::nullopt,
       4,
       "0=t1 1=r1 | 0=t2 1=r2 | 0=t4 1=r4 | 0=t5 1=r5 | ",
       "fields in another order are held to the record end; a dropped record leaves nothing"},
      {{1}, 2, std::nullopt, 4, "drop | 0=4 | 0=5 | ", "the offset counts ended records, not the dropped one"},
      {{}, 0, 2, 1, "0=r1 1=1 2=t1 | 0=r2 1=2 2=t2 | ", "the limit ends the reading at the last record's end"},
      {{2, 1}, 1, 2, 2, "0=t2 1=2 | 0=t4 1=4 | ", "offset and limit together, with held fields"},
      {{}, 0, 0, 0, "", "a limit of 0 passes nothing"},
      {{}, 9, std::nullopt, 4, "", "an offset past the end passes nothing"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    Recording inner;
    dez::SelectingSink sink(inner, 3, c.columns, c.offset, c.limit);
    EXPECT_EQ(Feed(sink, 5), c.ended);
    EXPECT_EQ(inner.log, c.log);
    EXPECT_EQ(sink.limitReached(), c.limit.has_value() && c.ended < 4);
  }
  // A writer that stops (a closed pipe) stops the reading, and that is not the limit.
  Recording stopping(2);
  dez::SelectingSink sink(stopping, 3, {1}, 0, 10);
  EXPECT_EQ(Feed(sink, 5), 1u);
  EXPECT_EQ(stopping.log, "0=1 | 0=2 | ");
  EXPECT_FALSE(sink.limitReached());
}

}  // namespace
