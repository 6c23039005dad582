// The record reader, the field values and the numeric string layouts, driven through the host's entry
// points over tables made by the builder. Every case states the output routine calls that follow the
// field definitions, in order, with their values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/FilterProc.h"
#include "io/BufStream.h"
#include "tests/support/Convert.h"
#include "tests/support/MemHost.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Bytes;
using deztest::Field;
using deztest::Value;
using Lines = std::vector<std::string>;

const char *const kNone = "Cell none";
const char *const kEnd = "Break 2 @0";
const char *const kDataName = "dir/TABLE.dbm";
const char *const kDefName = "dir/TABLE.DBD";

std::string Cell(const std::string &text) { return "Cell \"" + text + "\""; }
std::string CellInt(int32_t v) { return "Cell int " + std::to_string(v); }
std::string RecordEnd(uint32_t position) { return "Break 5 @" + std::to_string(position); }

std::string CellFour(const Bytes &bytes) { return "Cell four " + deztest::Hex(bytes); }
std::string CellEight(const Bytes &bytes) { return "Cell eight " + deztest::Hex(bytes); }

Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Value Stored(const std::string &s) { return deztest::Raw(Str(s)); }  // may hold NULs

uint32_t Le32At(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A table opened and its field definitions delivered, so that the recorder copies each cell by its
// field's value form; Take() answers only what came after, rendered, since the last Take().
class Reader {
 public:
  explicit Reader(const deztest::Table &table, deztest::ConvertOptions options = {})
      : files_(table.Build()), session_(files_, std::move(options)) {
    opened_ = session_.Open();
    session_.Section();
    taken_ = session_.recorder().Events().size();
  }

  int32_t opened() const { return opened_; }
  Lines Read() {
    EXPECT_EQ(session_.Read(), 0);
    return Take();
  }
  Lines ReadRecord(uint32_t position) {
    last_ = session_.ReadRecord(position);
    return Take();
  }
  int32_t lastResult() const { return last_; }
  Lines Take() {
    const std::vector<deztest::Event> &events = session_.recorder().Events();
    Lines lines;
    for (; taken_ < events.size(); ++taken_) lines.push_back(ToString(events[taken_]));
    return lines;
  }

  DezState &state() { return session_.proc()->state; }
  FilterProc *proc() { return session_.proc(); }
  deztest::Recorder &recorder() { return session_.recorder(); }
  deztest::MemDirectory &directory() { return session_.directory(); }
  const deztest::Layout &layout() const { return files_.layout; }

  void SetCursor(uint32_t recordPos, int32_t recordCount) {
    uint8_t save[8];
    std::memcpy(save, &recordPos, 4);
    std::memcpy(save + 4, &recordCount, 4);
    VwSetData(save, proc());
  }

 private:
  deztest::TableFiles files_;
  deztest::Session session_;
  int32_t opened_ = -1;
  int32_t last_ = 0;
  size_t taken_ = 0;
};

// ---- Field values and numeric strings: one record, read with VwStreamRead ----

struct ValueCase {
  const char *what;
  std::vector<Field> fields;
  std::vector<Value> values;
  Lines cells;         // the OutCell calls, in field order
  bool fails = false;  // the field after the cells fails: the data ends and the record gets no end
};

void ExpectValues(const std::vector<ValueCase> &cases, const deztest::ConvertOptions &options = {}) {
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    for (const Field &f : c.fields) t.AddField(f);
    t.AddRecord(c.values);
    Reader r(t, options);
    ASSERT_EQ(r.opened(), DEZ_STATUS_OK);
    Lines expected = c.cells;
    if (!c.fails) expected.push_back(RecordEnd(0));
    expected.push_back(kEnd);
    EXPECT_EQ(r.Read(), expected);
    EXPECT_EQ(r.state().recordCount, c.fails ? 0 : 1);
  }
}

Field Numeric(uint8_t subtype, uint8_t width, std::optional<std::string> picture = {}) {
  return Field::NumericString("S", subtype, width, std::move(picture));
}

TEST(NumericString, PlainLayout) {
  ExpectValues({
      {"W 5, five digits", {Numeric(0, 5)}, {deztest::Chars("12345")}, {Cell("12345")}},
      {"W 5, a NUL among them",
       {Numeric(0, 5)},
       {Stored(std::string("12\0"
                           "45",
                           5))},
       {kNone}},
      {"W 5, NUL first", {Numeric(0, 5)}, {deztest::Zero()}, {kNone}},
      {"W 0", {Numeric(0, 0)}, {deztest::Zero()}, {Cell("")}},
      // The W characters are taken from the field's first byte on, past its data length.
      {"W 5 over a 3-byte field",
       {Numeric(0, 5).SetDataLength(3), Field::Text("T", 2)},
       {deztest::Chars("123"), deztest::Text("45")},
       {Cell("12345"), Cell("45")}},
  });
}

TEST(NumericString, DashedLayout) {
  const Value nine = deztest::Chars("123456789");
  ExpectValues({
      {"W 11, nine digits", {Numeric(3, 11)}, {nine}, {Cell("123-45-6789")}},
      {"W 11, five digits then NUL", {Numeric(3, 11)}, {Stored(std::string("12345\0", 6))}, {Cell("123-45-    ")}},
      {"W 11, NUL first", {Numeric(3, 11)}, {deztest::Zero()}, {Cell("   -  -    ")}},
      {"W 11, three digits then NUL", {Numeric(3, 11)}, {deztest::Chars("123")}, {Cell("123-  -    ")}},
      {"nine digits, W 4", {Numeric(3, 4).SetDataLength(9)}, {nine}, {Cell("123-4")}},
      {"nine digits, W 7", {Numeric(3, 7).SetDataLength(9)}, {nine}, {Cell("123-45-6")}},
      {"nine digits, W 9", {Numeric(3, 9).SetDataLength(9)}, {nine}, {Cell("123-45-67")}},
      {"nine digits, W 3", {Numeric(3, 3).SetDataLength(9)}, {nine}, {Cell("123")}},
      {"nine digits, W 1", {Numeric(3, 1).SetDataLength(9)}, {nine}, {Cell("1")}},
      {"nine digits, W 0", {Numeric(3, 0).SetDataLength(9)}, {nine}, {Cell("")}},
  });
}

TEST(NumericString, ParenthesisedLayout) {
  const Value ten = deztest::Chars("1234567890");
  ExpectValues({
      {"ten digits, W 14", {Numeric(4, 14)}, {ten}, {Cell("(123)-456-7890")}},
      {"ten digits, W 13", {Numeric(4, 13).SetDataLength(10)}, {ten}, {Cell("(123)-456-789")}},
      {"ten digits, W 10", {Numeric(4, 10).SetDataLength(10)}, {ten}, {Cell("(123)-456-7")}},
      // The separators are written even where they reach past W.
      {"ten digits, W 5", {Numeric(4, 5).SetDataLength(10)}, {ten}, {Cell("(123)-4")}},
      {"ten digits, W 1", {Numeric(4, 1).SetDataLength(10)}, {ten}, {Cell("(")}},
      {"ten digits, W 0", {Numeric(4, 0).SetDataLength(10)}, {ten}, {Cell("(")}},
      {"W 14, six digits then NUL", {Numeric(4, 14)}, {Stored(std::string("123456\0", 7))}, {Cell("(123)-456-    ")}},
      {"W 14, two digits then NUL", {Numeric(4, 14)}, {Stored(std::string("12\0", 3))}, {Cell("(12 )-   -    ")}},
      {"W 14, three digits then NUL", {Numeric(4, 14)}, {deztest::Chars("123")}, {Cell("(123)-   -    ")}},
      {"W 14, NUL first", {Numeric(4, 14)}, {deztest::Zero()}, {Cell("(   )-   -    ")}},
  });
}

TEST(NumericString, PictureLayout) {
  const Value seven = deztest::Chars("1234567");
  ExpectValues({
      {"000-0000, W 8, seven digits", {Numeric(127, 8, "000-0000")}, {seven}, {Cell("123-4567")}},
      {"000-0000, W 8, two digits then NUL",
       {Numeric(127, 8, "000-0000")},
       {Stored(std::string("12\0", 3))},
       {Cell("12 -    ")}},
      {"(000)0, W 12", {Numeric(127, 12, "(000)0")}, {seven}, {Cell("(123)4")}},
      {"a0b0, W 3", {Numeric(127, 3, "a0b0")}, {seven}, {Cell("a1b")}},
      {"picture shorter than W", {Numeric(127, 8, "0-0")}, {seven}, {Cell("1-2")}},
      {"the fill stops at the picture's end",
       {Numeric(127, 12, "000-0000")},
       {deztest::Chars("12")},
       {Cell("12 -    ")}},
      {"W 0 fails", {Field::Text("A", 2), Numeric(127, 0, "000")}, {deztest::Text("ab"), seven}, {Cell("ab")}, true},
      {"picture past the definition file's end fails", {Numeric(127, 8)}, {seven}, {}, true},
  });
}

// Read literally, the fill after the last stored character would read picture bytes on to position
// W - 1 even after the picture's NUL has ended the text; the fill stops at that NUL (issue #17). A
// picture that ends the definition file is where this shows: reading on would fail at the file's end
// and lose every record from the first short value on.
TEST(NumericString, PictureAtTheEndOfTheFileFillsAShortValueAndTheRecordsGoOn) {
  deztest::Table t;
  t.AddField(Numeric(127, 12, "000-0000"));
  t.AddRecord({deztest::Chars("12")});
  t.AddRecord({deztest::Chars("1234567")});
  t.AddRecord({deztest::Zero()});
  Reader r(t);
  ASSERT_EQ(r.opened(), DEZ_STATUS_OK);
  const deztest::Layout &layout = r.layout();
  ASSERT_EQ(layout.definitionSize, layout.textAreaPos + static_cast<uint32_t>(layout.textOffsets[0]) + 9)
      << "the picture and its NUL end the definition file";
  const uint32_t length = layout.recordLength;
  EXPECT_EQ(r.Read(), (Lines{Cell("12 -    "), RecordEnd(0), Cell("123-4567"), RecordEnd(length), Cell("   -    "),
                             RecordEnd(2 * length), kEnd}));
  EXPECT_EQ(r.state().recordCount, 3);
}

TEST(NumericString, OtherSubtypesHaveNoValue) {
  std::vector<ValueCase> cases;
  for (const auto &[what, subtype] :
       {std::pair{"1", 1}, {"2", 2}, {"5", 5}, {"126", 126}, {"128", 128}, {"255", 255}}) {
    cases.push_back({what, {Numeric(static_cast<uint8_t>(subtype), 5)}, {deztest::Chars("12345")}, {kNone}});
  }
  ExpectValues(cases);
}

TEST(FieldValue, TextIsTrimmedOfSpacesOnly) {
  const std::string long255(255, 'q');
  ExpectValues({
      {"leading and trailing spaces", {Field::Text("T", 10)}, {deztest::Chars("  Smith   ")}, {Cell("Smith")}},
      {"inner space kept", {Field::Text("T", 10)}, {deztest::Text("a b")}, {Cell("a b")}},
      {"a NUL ends the text", {Field::Text("T", 10)}, {Stored(std::string("ab\0xx", 5))}, {Cell("ab")}},
      {"the data length ends the text", {Field::Text("T", 5)}, {deztest::Chars("abcdefgh")}, {Cell("abcde")}},
      {"ten spaces", {Field::Text("T", 10)}, {deztest::Chars("          ")}, {Cell("")}},
      {"NUL first", {Field::Text("T", 10)}, {Stored(std::string("\0ab", 3))}, {Cell("")}},
      {"data length 0",
       {Field::Text("T", 0), Field::Text("U", 2)},
       {deztest::Zero(), deztest::Text("xy")},
       {Cell(""), Cell("xy")}},
      {"a tab is no blank", {Field::Text("T", 6)}, {deztest::Chars("\ta b \t")}, {Cell("\\x09a b \\x09")}},
      {"255 characters", {Field::Text("T", 255)}, {deztest::Chars(long255)}, {Cell(long255)}},
  });
}

TEST(FieldValue, IntegersAndTheirMissingValueMarkers) {
  const Field one = Field::Int("N", 1), two = Field::Int("N", 2), four = Field::Int("N", 4);
  ExpectValues({
      {"1 byte FB", {one}, {deztest::Raw({0xFB})}, {CellInt(-5)}},
      {"1 byte 80 is missing", {one}, {deztest::Raw({0x80})}, {kNone}},
      {"1 byte 7F", {one}, {deztest::Raw({0x7F})}, {CellInt(127)}},
      {"1 byte 81", {one}, {deztest::Raw({0x81})}, {CellInt(-127)}},
      {"1 byte 0", {one}, {deztest::Zero()}, {CellInt(0)}},
      {"2 bytes D4 FE", {two}, {deztest::Raw({0xD4, 0xFE})}, {CellInt(-300)}},
      {"2 bytes 00 FF", {two}, {deztest::Raw({0x00, 0xFF})}, {CellInt(-256)}},
      {"2 bytes 01 80", {two}, {deztest::Raw({0x01, 0x80})}, {CellInt(-32767)}},
      {"2 bytes 00 80 is missing", {two}, {deztest::Raw({0x00, 0x80})}, {kNone}},
      {"2 bytes 80 00", {two}, {deztest::Raw({0x80, 0x00})}, {CellInt(128)}},
      {"2 bytes 0", {two}, {deztest::Zero()}, {CellInt(0)}},
      {"4 bytes FF FF FF FF", {four}, {deztest::Raw({0xFF, 0xFF, 0xFF, 0xFF})}, {CellInt(-1)}},
      {"4 bytes 00 00 00 80 is missing", {four}, {deztest::Raw({0x00, 0x00, 0x00, 0x80})}, {kNone}},
      {"4 bytes 01 00 00 80", {four}, {deztest::Raw({0x01, 0x00, 0x00, 0x80})}, {CellInt(-2147483647)}},
      {"4 bytes 00 80 00 00", {four}, {deztest::Raw({0x00, 0x80, 0x00, 0x00})}, {CellInt(32768)}},
      {"4 bytes 0", {four}, {deztest::Zero()}, {CellInt(0)}},
  });
}

TEST(FieldValue, IntegerOfAnOtherWidthFailsAfterTheFieldsBeforeIt) {
  std::vector<ValueCase> cases;
  for (const auto &[what, width] : {std::pair{"3 bytes", 3}, {"5 bytes", 5}, {"0 bytes", 0}, {"255 bytes", 255}}) {
    cases.push_back({what,
                     {Field::Text("A", 2), Field::Int("N", static_cast<uint8_t>(width)), Field::Text("B", 2)},
                     {deztest::Text("ab"), deztest::Raw({1, 2, 3}), deztest::Text("cd")},
                     {Cell("ab")},
                     true});
  }
  ExpectValues(cases);

  // The failed field is passed: the record stays current with the field after it next.
  deztest::Table t;
  t.AddField(Field::Text("A", 2));
  t.AddField(Field::Int("N", 3));
  t.AddField(Field::Text("B", 2));
  t.AddRecord({deztest::Text("ab"), deztest::Raw({1, 2, 3}), deztest::Text("cd")});
  Reader r(t);
  EXPECT_EQ(r.Read(), (Lines{Cell("ab"), kEnd}));
  EXPECT_EQ(r.state().recordPos, 0u);
  EXPECT_EQ(r.state().nextField, 2);
  EXPECT_EQ(r.state().recordCount, 0);
}

TEST(FieldValue, EightByteValuesPassAsStored) {
  const Bytes markers = {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80};
  const Bytes shortMarkers = {0x00, 0x80, 0x00, 0x80, 0x80, 0x00, 0x00, 0x80};
  ExpectValues({
      {"kind 0, four-byte markers", {Field::Int("N", 8)}, {deztest::Raw(markers)}, {CellEight(markers)}},
      {"kind 0, two-byte markers", {Field::Int("N", 8)}, {deztest::Raw(shortMarkers)}, {CellEight(shortMarkers)}},
      {"kind 0, zero", {Field::Int("N", 8)}, {deztest::Zero()}, {CellEight(Bytes(8, 0))}},
      {"kind 1, four-byte markers", {Field::Real("R", 1, 8, 12, 2)}, {deztest::Raw(markers)}, {CellEight(markers)}},
      {"kind 1, 1.5",
       {Field::Real("R", 1, 8, 12, 2)},
       {deztest::Double(1.5)},
       {CellEight({0, 0, 0, 0, 0, 0, 0xf8, 0x3f})}},
      {"kind 2, -2.0",
       {Field::Real("R", 2, 8, 12, 2)},
       {deztest::Double(-2.0)},
       {CellEight({0, 0, 0, 0, 0, 0, 0x00, 0xc0})}},
  });
}

TEST(FieldValue, RealsOutsideEightBytesPassTheFourBytesFromTheFieldsStart) {
  ExpectValues({
      {"kind 1 in 4 bytes",
       {Field::Real("R", 1, 4, 10, 2)},
       {deztest::Float(1.5f)},
       {CellFour({0x00, 0x00, 0xc0, 0x3f})}},
      {"kind 2 in 4 bytes, four-byte marker",
       {Field::Real("R", 2, 4, 10, 2)},
       {deztest::Raw({0x00, 0x00, 0x00, 0x80})},
       {CellFour({0x00, 0x00, 0x00, 0x80})}},
      {"kind 2 in 2 bytes reads the next field's two bytes",
       {Field::Real("R", 2, 2, 8, 2), Field::Text("T", 2)},
       {deztest::Raw({0x11, 0x22}), deztest::Text("xy")},
       {CellFour({0x11, 0x22, 0x78, 0x79}), Cell("xy")}},
      {"kind 1 in 1 byte reads three more",
       {Field::Real("R", 1, 1, 8, 2), Field::Text("T", 3)},
       {deztest::Raw({0x11}), deztest::Text("abc")},
       {CellFour({0x11, 0x61, 0x62, 0x63}), Cell("abc")}},
  });
}

TEST(FieldValue, NumberKindsFromThreeOnAreTheEmptyValue) {
  // The empty value is a NUL and seven more zero bytes, whatever form the host reads it in.
  deztest::ConvertOptions raw;
  raw.setupRecorder = [](deztest::Recorder &r) { r.rawCellBytes = 8; };
  const std::string zeros = "Cell raw 00 00 00 00 00 00 00 00";
  ExpectValues(
      {
          {"kind 3 in 4 bytes", {Field::Real("K", 3, 4, 10, 2)}, {deztest::Raw({1, 2, 3, 4})}, {zeros}},
          {"kind 4 in 8 bytes", {Field::Real("K", 4, 8, 10, 2)}, {deztest::Raw(Bytes(8, 0xFF))}, {zeros}},
          {"kind 255 in 2 bytes", {Field::Real("K", 255, 2, 10, 2)}, {deztest::Raw({9, 9})}, {zeros}},
          {"kind 3 in 3 bytes", {Field::Real("K", 3, 3, 10, 2)}, {deztest::Raw({9, 9, 9})}, {zeros}},
      },
      raw);
  // As the text form that its field definition names, it reads as the empty text.
  ExpectValues({{"kind 3 as text", {Field::Real("K", 3, 4, 10, 2)}, {deztest::Raw({1, 2, 3, 4})}, {Cell("")}}});
}

TEST(FieldValue, DatesAndTimes) {
  ExpectValues({
      {"date", {Field::Date("D")}, {deztest::Chars("123199")}, {Cell("12/31/99")}},
      {"time", {Field::Time("T")}, {deztest::Chars("235959")}, {Cell("23:59:59")}},
      {"a NUL among the six", {Field::Date("D")}, {deztest::Chars("1231")}, {kNone}},
      {"NUL last of the six", {Field::Time("T")}, {deztest::Chars("23595")}, {kNone}},
      {"NUL first", {Field::Date("D")}, {deztest::Zero()}, {kNone}},
      {"data length 8", {Field::Date("D").SetDataLength(8)}, {deztest::Chars("12319999")}, {Cell("12/31/99")}},
      {"data length 4 reads on into the next field",
       {Field::Date("D").SetDataLength(4), Field::Text("T", 2)},
       {deztest::Chars("1231"), deztest::Text("99")},
       {Cell("12/31/99"), Cell("99")}},
      {"date of display width 10 fails",
       {Field::Text("A", 2), Field::Date("D").SetDisplayWidth(10)},
       {deztest::Text("ab"), deztest::Chars("123199")},
       {Cell("ab")},
       true},
      {"time of display width 6 fails", {Field::Time("T").SetDisplayWidth(6)}, {deztest::Chars("235959")}, {}, true},
  });
}

TEST(FieldValue, ChoicesReadTheirListInTheDefinitionFile) {
  const std::vector<std::string> colours = {"Red", "Green", "Blue"};
  const std::string s254(254, 'x'), s255(255, 'y');
  ExpectValues({
      {"1", {Field::Choice("C", colours)}, {deztest::Raw({1})}, {Cell("Red")}},
      {"2", {Field::Choice("C", colours)}, {deztest::Raw({2})}, {Cell("Green")}},
      {"3", {Field::Choice("C", colours)}, {deztest::Raw({3})}, {Cell("Blue")}},
      {"0 has no value", {Field::Choice("C", colours)}, {deztest::Zero()}, {kNone}},
      {"4 is past the list and fails",
       {Field::Text("A", 2), Field::Choice("C", colours)},
       {deztest::Text("ab"), deztest::Raw({4})},
       {Cell("ab")},
       true},
      {"255 fails", {Field::Choice("C", colours)}, {deztest::Raw({255})}, {}, true},
      {"a 254-character text whole", {Field::Choice("C", {s254, "next"})}, {deztest::Raw({1})}, {Cell(s254)}},
      {"the text after 254 characters", {Field::Choice("C", {s254, "next"})}, {deztest::Raw({2})}, {Cell("next")}},
      {"a 255-character text keeps 254",
       {Field::Choice("C", {s255, "after", "third"})},
       {deztest::Raw({1})},
       {Cell(s255.substr(0, 254))}},
      {"the text after 255 characters reads as empty",
       {Field::Choice("C", {s255, "after", "third"})},
       {deztest::Raw({2})},
       {Cell("")}},
      {"and the one after that is the previous text",
       {Field::Choice("C", {s255, "after", "third"})},
       {deztest::Raw({3})},
       {Cell("after")}},
      {"each field its own list",
       {Field::Choice("C", colours), Field::Choice("D", {"Yes", "No"})},
       {deztest::Raw({2}), deztest::Raw({1})},
       {Cell("Green"), Cell("Yes")}},
      {"an entry past the definition file's end fails",
       {Field::Raw("C", 8, 1).SetSubtype(200)},
       {deztest::Raw({1})},
       {},
       true},
  });
}

TEST(FieldValue, TypesWithoutAValue) {
  ExpectValues({
      {"types 0, 6 and 7",
       {Field::Empty("A", 0, 2), Field::Empty("B", 6, 0), Field::Empty("C", 7, 3)},
       {deztest::Raw({1, 2}), deztest::Zero(), deztest::Raw({1, 2, 3})},
       {kNone, kNone, kNone}},
  });
}

TEST(FieldValue, FieldBeyondTheDataFile) {
  // Every field lies at offset 60000 of a record that is itself whole: its own fetch finds nothing.
  struct Case {
    const char *what;
    Field field;
    const char *cell;  // null: the field fails
  };
  const Case cases[] = {
      {"text fails", Field::Text("T", 4), nullptr},
      {"plain numeric string fails", Numeric(0, 4), nullptr},
      {"numeric string of another subtype fails", Numeric(1, 4), nullptr},
      {"picture fails", Numeric(127, 4, "0000"), nullptr},
      {"integer in 1 byte fails", Field::Int("N", 1), nullptr},
      {"integer in 2 bytes fails", Field::Int("N", 2), nullptr},
      {"integer in 4 bytes fails", Field::Int("N", 4), nullptr},
      {"integer in 8 bytes has no value", Field::Int("N", 8), kNone},
      {"real in 4 bytes has no value", Field::Real("R", 1, 4, 10, 2), kNone},
      {"real in 8 bytes has no value", Field::Real("R", 2, 8, 10, 2), kNone},
      {"kind 3 is fetched by none", Field::Real("R", 3, 4, 10, 2), "Cell \"\""},
      {"date fails", Field::Date("D"), nullptr},
      {"time fails", Field::Time("T"), nullptr},
      {"choice fails", Field::Choice("C", {"a"}), nullptr},
      {"type 0 has no value", Field::Empty("E", 0, 2), kNone},
  };
  std::vector<ValueCase> rows;
  for (const Case &c : cases) {
    Field f = c.field;
    f.SetDataOffset(60000);
    rows.push_back({c.what, {f}, {}, c.cell != nullptr ? Lines{c.cell} : Lines{}, c.cell == nullptr});
  }
  ExpectValues(rows);
}

TEST(FieldValue, BytesPastTheWindowsValidBytesReadAsZero) {
  // The real is the last field of the last record, at the very end of the data file. Reading record 0
  // first fills the window from offset 0, so behind the last record's bytes after the refill lie stale
  // bytes of the first fill ('a' of record 1 right after the NUL).
  struct Case {
    const char *what;
    uint8_t realLength;
    Bytes last;      // the real's stored bytes in the last record
    Bytes expected;  // the four bytes passed
  };
  const Case cases[] = {
      {"2-byte real", 2, {0x11, 0x22}, {0x11, 0x22, 0x00, 0x00}},
      {"1-byte real", 1, {0x11}, {0x11, 0x00, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    t.AddField(Field::Text("T", 4));
    const uint16_t length = static_cast<uint16_t>(4 + c.realLength + 3);
    t.AddField(Field::Real("R", 2, c.realLength, 8, 2).SetDataOffset(static_cast<uint16_t>(length - c.realLength)));
    const int records = 300;  // more than one window
    for (int i = 0; i < records; ++i) {
      t.AddRecord({deztest::Text("abcd"), deztest::Raw(i + 1 == records ? c.last : Bytes(c.realLength, 0x33))});
    }
    Reader r(t);
    ASSERT_EQ(r.layout().recordLength, length);
    // Record 0's real reads on into record 1: its status byte, then "abcd".
    Bytes first(c.realLength, 0x33);
    first.push_back(0x00);
    for (char ch = 'a'; first.size() < 4; ++ch) first.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(r.ReadRecord(0), (Lines{Cell("abcd"), CellFour(first), RecordEnd(0)}));
    const uint32_t lastPos = length * (records - 1u);
    EXPECT_EQ(r.ReadRecord(lastPos), (Lines{Cell("abcd"), CellFour(c.expected), RecordEnd(lastPos)}));
  }
}

// ---- The record reader ----

// One text field of 9 bytes: records of 12 bytes, each holding "r<index>".
deztest::Table TwelveByteTable(const std::vector<uint8_t> &statuses) {
  deztest::Table t;
  t.AddField(Field::Text("T", 9));
  for (size_t i = 0; i < statuses.size(); ++i) t.AddRecord({deztest::Text("r" + std::to_string(i))}, statuses[i]);
  return t;
}

TEST(RecordReader, StatusByteDecides) {
  struct Case {
    uint8_t status;  // of record 0; record 1 ("r1") has status 0
    Lines lines;
  };
  const Lines delivered = {Cell("r0"), RecordEnd(0), Cell("r1"), RecordEnd(12), kEnd};
  const Lines skipped = {Cell("r1"), RecordEnd(0), kEnd};
  const Lines ended = {kEnd};
  const Case cases[] = {
      {0, delivered}, {2, delivered}, {14, delivered}, {1, skipped}, {13, skipped},
      {15, skipped},  {16, ended},    {17, ended},     {128, ended}, {255, ended},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Reader r(TwelveByteTable({c.status, 0}));
    EXPECT_EQ(r.Read(), c.lines);
  }
}

TEST(RecordReader, TwelveByteRecordWalk) {
  Reader r(TwelveByteTable({0, 1, 2, 3, 14, 16}));
  ASSERT_EQ(r.layout().recordLength, 12u);
  struct Step {
    uint32_t position;
    Lines lines;
    uint32_t recordPosAfter;
    int32_t recordCountAfter;
  };
  const Step steps[] = {
      {0, {Cell("r0"), RecordEnd(0)}, 12, 1},
      {12, {Cell("r2"), RecordEnd(12)}, 36, 2},
      {36, {Cell("r4"), RecordEnd(36)}, 60, 3},
      {60, {kEnd}, 60, 3},
      {60, {kEnd}, 60, 3},                       // the same end again
      {24, {Cell("r2"), RecordEnd(24)}, 36, 4},  // a reported position delivers its record again
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.position);
    EXPECT_EQ(r.ReadRecord(s.position), s.lines);
    EXPECT_EQ(r.state().recordPos, s.recordPosAfter);
    EXPECT_EQ(r.state().recordCount, s.recordCountAfter);
    EXPECT_EQ(r.state().nextField, 0);
  }
}

TEST(RecordReader, RecordLengthGrowsByOneEveryEightFields) {
  struct Case {
    int fields;  // their data lengths add up to 20
    uint32_t length;
  };
  const Case cases[] = {{1, 23}, {8, 23}, {9, 24}, {16, 24}, {17, 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fields);
    deztest::Table t;
    t.AddField(Field::Text("F", static_cast<uint8_t>(21 - c.fields)));
    for (int i = 1; i < c.fields; ++i) t.AddField(Field::Text("G", 1));
    // The last field differs between the records, so a wrong stride shows in the second record.
    std::vector<Value> first = {deztest::Text("one")}, second = {deztest::Text("two")};
    for (int i = 1; i < c.fields; ++i) {
      first.push_back(deztest::Text(i + 1 == c.fields ? "x" : "a"));
      second.push_back(deztest::Text(i + 1 == c.fields ? "y" : "b"));
    }
    t.AddRecord(first);
    t.AddRecord(second);
    Reader r(t);
    Lines expected = {Cell("one")};
    for (int i = 1; i < c.fields; ++i) expected.push_back(Cell(i + 1 == c.fields ? "x" : "a"));
    expected.push_back(RecordEnd(0));
    expected.push_back(Cell("two"));
    for (int i = 1; i < c.fields; ++i) expected.push_back(Cell(i + 1 == c.fields ? "y" : "b"));
    expected.push_back(RecordEnd(c.length));
    expected.push_back(kEnd);
    EXPECT_EQ(r.Read(), expected);
    EXPECT_EQ(r.state().recordPos, 2 * c.length);
    EXPECT_EQ(r.state().recordCount, 2);
  }
}

TEST(RecordReader, WhileReadingAllThePositionOnlyReports) {
  Reader r(TwelveByteTable({0, 0, 0, 0}));
  r.state().readingAll = 1;
  r.state().recordPos = 24;
  EXPECT_EQ(r.ReadRecord(1000), (Lines{Cell("r2"), RecordEnd(1000)}));
  EXPECT_EQ(r.state().recordPos, 36u);
  r.state().readingAll = 0;
  EXPECT_EQ(r.Read(), (Lines{Cell("r3"), RecordEnd(36), kEnd}));
  EXPECT_EQ(r.state().readingAll, 0);
}

TEST(RecordReader, HostStopsAfterTheFirstRecordAndALaterReadGoesOn) {
  Reader r(TwelveByteTable({0, 1, 0, 0}));
  r.recorder().StopAfterRecords(1);
  EXPECT_EQ(r.Read(), (Lines{Cell("r0"), RecordEnd(0)}));
  EXPECT_EQ(r.state().readingAll, 0);
  EXPECT_EQ(r.state().stopRequest, 1);
  EXPECT_EQ(r.state().recordPos, 12u);
  EXPECT_EQ(r.Read(), (Lines{Cell("r2"), RecordEnd(12), Cell("r3"), RecordEnd(36), kEnd}));
  EXPECT_EQ(r.state().recordCount, 3);
}

TEST(RecordReader, OutBreakAnswersAreReturnedAndTheirLow16BitsStop) {
  // A record end answered 0x10000 asks for nothing (low 16 bits 0): VwStreamRead goes on.
  Reader r(TwelveByteTable({0, 0}));
  r.recorder().recordEndAnswer = 0x10000;
  r.recorder().endOfDataAnswer = 0x20003;
  EXPECT_EQ(r.ReadRecord(0), (Lines{Cell("r0"), RecordEnd(0)}));
  EXPECT_EQ(r.lastResult(), 0x10000);
  EXPECT_EQ(r.state().stopRequest, 0);
  EXPECT_EQ(r.ReadRecord(24), Lines{kEnd});
  EXPECT_EQ(r.lastResult(), 0x20003);
  EXPECT_EQ(r.state().stopRequest, 3);
  r.SetCursor(0, 0);
  EXPECT_EQ(r.Read(), (Lines{Cell("r0"), RecordEnd(0), Cell("r1"), RecordEnd(12), kEnd}));

  // An end of the data answered 0 is met again until the host answers nonzero.
  Reader again(TwelveByteTable({0}));
  again.recorder().endOfDataAnswer = 0;
  again.recorder().AnswerBreakCall(4, 9);
  EXPECT_EQ(again.Read(), (Lines{Cell("r0"), RecordEnd(0), kEnd, kEnd, kEnd}));
  EXPECT_EQ(again.state().stopRequest, 9);
}

TEST(RecordReader, TheDataEndsWhereTheFileCannotSupplyARecord) {
  struct Case {
    const char *what;
    std::vector<uint8_t> statuses;
    std::optional<uint32_t> cut;  // data file size
    Lines lines;
    uint32_t recordPosAfter;
  };
  const Case cases[] = {
      {"last record cut short", {0, 0, 0}, 35, {Cell("r0"), RecordEnd(0), Cell("r1"), RecordEnd(12), kEnd}, 24},
      {"last record has its status byte only",
       {0, 0, 0},
       25,
       {Cell("r0"), RecordEnd(0), Cell("r1"), RecordEnd(12), kEnd},
       24},
      {"a skipped record cut short", {0, 1, 0}, 20, {Cell("r0"), RecordEnd(0), kEnd}, 12},
      {"a run of skipped records to the end", {0, 1, 3, 15}, std::nullopt, {Cell("r0"), RecordEnd(0), kEnd}, 48},
      {"only skipped records", {5, 7, 9}, std::nullopt, {kEnd}, 36},
      {"an empty data file", {}, std::nullopt, {kEnd}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t = TwelveByteTable(c.statuses);
    if (c.cut) t.CutData(*c.cut);
    Reader r(t);
    EXPECT_EQ(r.Read(), c.lines);
    EXPECT_EQ(r.state().recordPos, c.recordPosAfter);
    EXPECT_EQ(r.state().nextField, 0);
    // While the data file is unchanged, another call there ends the data again.
    EXPECT_EQ(r.Read(), Lines{kEnd});
    EXPECT_EQ(r.state().recordPos, c.recordPosAfter);
  }
}

TEST(RecordReader, DataFileGoneAtReadTimeEndsTheData) {
  Reader r(TwelveByteTable({0, 0}));
  r.directory().RemoveFile(kDataName);
  EXPECT_EQ(r.Read(), Lines{kEnd});
  EXPECT_EQ(r.directory().LiveFiles(), 0);
}

// Found by fuzz_host with a host that reads after a refused open: L3 = 0xFE70 gives -25 fields and a
// record length of 0, which delivered empty records without end while the host answered 0.
TEST(RecordReader, ATableTheOpenRefusedHasNoRecords) {
  for (uint16_t l3 : {uint16_t{0}, uint16_t{8}, uint16_t{0xFE70}}) {
    SCOPED_TRACE(l3);
    deztest::Table t = TwelveByteTable({0, 0});
    t.OverrideWord(deztest::Word::L3, l3);
    deztest::ConvertOptions options;
    options.setupRecorder = [](deztest::Recorder &rec) { rec.endOfDataAnswer = 0; };
    Reader r(t, options);
    ASSERT_EQ(r.opened(), DEZ_STATUS_DAMAGED);
    EXPECT_EQ(r.ReadRecord(0), Lines{kEnd});
    EXPECT_EQ(r.state().recordPos, 0u);
    EXPECT_EQ(r.state().recordCount, 0);
  }
}

TEST(RecordReader, DummyOutBreakStillEndsVwStreamRead) {
  Reader r(TwelveByteTable({0, 1, 0, 2, 14}));
  VwSetSoRtn(DEZ_OUT_BREAK, nullptr, r.proc());
  EXPECT_EQ(r.Read(), (Lines{Cell("r0"), Cell("r2"), Cell("r3"), Cell("r4")}));
  EXPECT_EQ(r.state().recordCount, 4);
  EXPECT_EQ(r.state().recordPos, 60u);
  EXPECT_EQ(r.state().readingAll, 0);
}

TEST(RecordReader, RecordsLongerThanTheWindowAreDelivered) {
  // Ten texts of 255 bytes, an integer and a date: 2558 data bytes, records of 2562 bytes.
  auto text = [](int record, int field) {
    std::string s(255, ' ');
    for (int i = 0; i < 255; ++i) s[i] = static_cast<char>('A' + (i * 7 + field * 3 + record) % 26);
    return s;
  };
  auto table = [&](const std::vector<uint8_t> &statuses) {
    deztest::Table t;
    for (int k = 0; k < 10; ++k) t.AddField(Field::Text("T" + std::to_string(k), 255));
    t.AddField(Field::Int("N", 2));
    t.AddField(Field::Date("D"));
    for (size_t r = 0; r < statuses.size(); ++r) {
      std::vector<Value> values;
      for (int k = 0; k < 10; ++k) values.push_back(deztest::Chars(text(static_cast<int>(r), k)));
      values.push_back(deztest::Int16(static_cast<int16_t>(1000 * r + 7)));
      values.push_back(deztest::Chars("01020" + std::to_string(r)));
      t.AddRecord(values, statuses[r]);
    }
    return t;
  };
  auto record = [&](int r, uint32_t reported) {
    Lines lines;
    for (int k = 0; k < 10; ++k) lines.push_back(Cell(text(r, k)));
    lines.push_back(CellInt(1000 * r + 7));
    lines.push_back(Cell("01/02/0" + std::to_string(r)));
    lines.push_back(RecordEnd(reported));
    return lines;
  };
  const uint32_t L = 2562;
  auto join = [](std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> statuses;
    std::optional<uint32_t> cut;
    Lines lines;
    uint32_t recordPosAfter;
  };
  const Case cases[] = {
      {"four records, one skipped",
       {0, 1, 2, 14},
       std::nullopt,
       join({record(0, 0), record(2, L), record(3, 3 * L), {kEnd}}),
       4 * L},
      {"the last record's last byte missing",
       {0, 1, 2, 14},
       4 * L - 1,
       join({record(0, 0), record(2, L), {kEnd}}),
       3 * L},
      {"a skipped record's last byte missing", {0, 1}, 2 * L - 1, join({record(0, 0), {kEnd}}), L},
      {"a status of 16", {0, 16, 0}, std::nullopt, join({record(0, 0), {kEnd}}), L},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t = table(c.statuses);
    if (c.cut) t.CutData(*c.cut);
    Reader r(t);
    ASSERT_EQ(r.layout().recordLength, L);
    EXPECT_EQ(r.Read(), c.lines);
    EXPECT_EQ(r.state().recordPos, c.recordPosAfter);
  }
}

TEST(RecordReader, PositionsNearTheTopOfThe32BitRangeEndTheData) {
  const uint32_t positions[] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF4u, 0xFFFFFFF0u, 0x80000000u};
  for (uint32_t p : positions) {
    SCOPED_TRACE(p);
    Reader r(TwelveByteTable({0, 0, 0}));
    // The window holds the whole file from offset 0, so a position that wrapped around would hit it.
    EXPECT_EQ(r.ReadRecord(0), (Lines{Cell("r0"), RecordEnd(0)}));
    r.directory().ClearLog();
    r.SetCursor(p, 1);
    EXPECT_EQ(r.Read(), Lines{kEnd});
    EXPECT_EQ(r.state().recordPos, p);
    EXPECT_EQ(r.state().recordCount, 1);
    EXPECT_EQ(r.ReadRecord(p), Lines{kEnd});
    for (const deztest::HostCall &call : r.directory().Log()) {
      if (call.op == deztest::Op::Seek && call.file == kDataName) {
        EXPECT_GE(call.offset, int64_t{p});
      }
    }
  }
}

TEST(RecordReader, ResumedRecordFormatsFieldKByDescriptorK) {
  deztest::Table t;
  t.AddField(Field::Text("A", 3));
  t.AddField(Field::Choice("C", {"Red", "Green", "Blue"}));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Choice("Y", {"Yes", "No"}));
  t.AddField(Field::Text("B", 4));
  // Record 0 fails twice: choice 4 of three in field 1, choice 3 of two in field 3.
  t.AddRecord(
      {deztest::Text("abc"), deztest::Raw({4}), deztest::Chars("123199"), deztest::Raw({3}), deztest::Text("wxyz")});
  t.AddRecord(
      {deztest::Text("def"), deztest::Raw({1}), deztest::Chars("010203"), deztest::Raw({2}), deztest::Text("WXYZ")});
  Reader r(t);
  const uint32_t L = r.layout().recordLength;
  struct Step {
    const char *what;
    Lines lines;
    int16_t nextFieldAfter;
    uint32_t recordPosAfter;
  };
  const Step steps[] = {
      {"fails at field 1", {Cell("abc"), kEnd}, 2, 0},
      {"resumes at field 2, fails at field 3", {Cell("12/31/99"), kEnd}, 4, 0},
      {"resumes at field 4 and ends the record", {Cell("wxyz"), RecordEnd(0)}, 0, L},
      {"next record whole",
       {Cell("def"), Cell("Red"), Cell("01/02/03"), Cell("No"), Cell("WXYZ"), RecordEnd(L)},
       0,
       2 * L},
      {"end", {kEnd}, 0, 2 * L},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(r.ReadRecord(r.state().recordPos), s.lines);
    EXPECT_EQ(r.state().nextField, s.nextFieldAfter);
    EXPECT_EQ(r.state().recordPos, s.recordPosAfter);
  }
  EXPECT_EQ(r.state().recordCount, 2);
}

TEST(RecordReader, DefinitionFileFailuresDuringARecord) {
  // A 1 KiB stream buffer and a long name area put the text area far from the descriptors, so the
  // descriptor table, each choice list and each descriptor after a choice are reached by host seeks.
  struct Case {
    int failingSeek;  // the n-th host seek of the definition file within the record fails
    Lines lines;
    int16_t nextFieldAfter;
    Lines resumed;  // the next call, with the fault gone
  };
  const Lines whole = {Cell("Red"), Cell("Yes"), Cell("abc"), RecordEnd(0)};
  const Case cases[] = {
      {1, {kEnd}, 0, whole},                                     // the descriptor table
      {2, {kEnd}, 1, {Cell("Yes"), Cell("abc"), RecordEnd(0)}},  // the first list: its field fails
      {3, {Cell("Red"), kEnd}, 0, whole},                        // descriptor 1: nextField stays
      {4, {Cell("Red"), kEnd}, 2, {Cell("abc"), RecordEnd(0)}},  // the second list
      {5, {Cell("Red"), Cell("Yes"), kEnd}, 1, {Cell("Yes"), Cell("abc"), RecordEnd(0)}},  // descriptor 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failingSeek);
    deztest::Table t;
    t.AddField(Field::Choice("C", {"Red", "Green"}));
    t.AddField(Field::Choice("Y", {"Yes", "No"}));
    t.AddField(Field::Text("A", 3));
    t.AddExtraBytes(deztest::Area::NameArea, Bytes(3000, 'n'));
    t.AddRecord({deztest::Raw({1}), deztest::Raw({1}), deztest::Text("abc")});
    deztest::ConvertOptions options;
    options.bufferKib = 1;
    Reader r(t, options);
    ASSERT_EQ(r.opened(), DEZ_STATUS_OK);
    deztest::MemDirectory &dir = r.directory();
    int seeks = 0;
    dir.beforeCall = [&](deztest::MemFile *file, deztest::Op op) {
      if (op == deztest::Op::Seek && file->name == kDefName && ++seeks == c.failingSeek) {
        dir.FailNth(deztest::Op::Seek, 1);
      }
    };
    EXPECT_EQ(r.ReadRecord(0), c.lines);
    EXPECT_EQ(r.state().nextField, c.nextFieldAfter);
    EXPECT_EQ(r.state().recordPos, 0u);
    dir.beforeCall = nullptr;
    EXPECT_EQ(r.ReadRecord(0), c.resumed);
  }
}

// The descriptors and choice lists are read again for every record. What was decoded while the stream's
// buffer held the same bytes may be taken again, but only as long as the reads it stands for would make
// no host call: every record of one window costs the same definition file calls, seek for seek and read
// for read, whether its descriptors and lists lie in the buffer (no call), behind it, or half in it.
// (The records differ in their texts; a choice's value decides where its list is read, so it stays.)
TEST(RecordReader, EveryRecordOfAWindowMakesTheSameDefinitionFileCalls) {
  struct Case {
    const char *what;
    std::optional<uint32_t> bufferKib;
    int fields;
    size_t nameAreaExtra;  // bytes that push the text area away from the descriptors
    bool callsPerRecord;   // the definition file is read for every record
  };
  const Case cases[] = {
      {"everything in the 2 KiB buffer", std::nullopt, 24, 0, false},
      {"choice lists behind a 1 KiB buffer", 1, 24, 3000, true},
      {"descriptors across the end of a 1 KiB buffer", 1, 70, 0, true},
      {"descriptors and lists in 4 KiB, one buffer", 4, 70, 1000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    for (int k = 0; k < c.fields; ++k) {
      const std::string n = std::to_string(k);
      if (k % 3 == 0)
        t.AddField(Field::Choice("C" + n, {"a" + n, "bb" + n, "ccc" + n}));
      else if (k % 3 == 1)
        t.AddField(Field::Text("T" + n, 3));
      else
        t.AddField(k < 9 ? Numeric(127, 6, "00-000") : Numeric(3, 6));  // pictures lie within 255 bytes
    }
    t.AddExtraBytes(deztest::Area::NameArea, Bytes(c.nameAreaExtra, 'n'));
    const int records = 5;
    for (int r = 0; r < records; ++r) {
      std::vector<Value> values;
      for (int k = 0; k < c.fields; ++k) {
        if (k % 3 == 0)
          values.push_back(deztest::Raw({static_cast<uint8_t>(1 + k % 3 + k / 3 % 3)}));
        else if (k % 3 == 1)
          values.push_back(deztest::Text(std::to_string(r * 100 + k)));
        else
          values.push_back(deztest::Chars(std::to_string(10000 + r * 111 + k)));
      }
      t.AddRecord(values);
    }
    deztest::ConvertOptions options;
    options.bufferKib = c.bufferKib;
    Reader r(t, options);
    ASSERT_EQ(r.opened(), DEZ_STATUS_OK);
    deztest::MemDirectory &dir = r.directory();
    const uint32_t length = r.layout().recordLength;
    std::vector<Lines> calls;
    std::vector<int64_t> offsets;  // where each record leaves the definition stream
    for (int k = 0; k < records; ++k) {
      SCOPED_TRACE(k);
      const size_t before = dir.Log().size();
      const Lines lines = r.ReadRecord(length * static_cast<uint32_t>(k));
      offsets.push_back(StreamOffset(r.state().defStream));
      ASSERT_EQ(lines.size(), static_cast<size_t>(c.fields) + 1);
      for (int f = 0; f < c.fields; f += 3) {
        const std::string n = std::to_string(f);
        const std::string texts[] = {"a" + n, "bb" + n, "ccc" + n};
        EXPECT_EQ(lines[static_cast<size_t>(f)], Cell(texts[f / 3 % 3]));
      }
      Lines definitionCalls;
      for (size_t i = before; i < dir.Log().size(); ++i) {
        const std::string line = deztest::ToString(dir.Log()[i]);
        if (line.find(kDefName) != std::string::npos) definitionCalls.push_back(line);
      }
      calls.push_back(definitionCalls);
    }
    for (int k = 1; k < records; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(calls[static_cast<size_t>(k)], calls[0]);
      EXPECT_EQ(offsets[static_cast<size_t>(k)], offsets[0]);
    }
    EXPECT_EQ(calls[0].empty(), !c.callsPerRecord);
  }
}

TEST(RecordReader, GetDataAndSetDataResumeTheRead) {
  Reader r(TwelveByteTable({0, 0, 1, 0, 0, 0}));
  r.recorder().StopAfterRecords(2);
  EXPECT_EQ(r.Read(), (Lines{Cell("r0"), RecordEnd(0), Cell("r1"), RecordEnd(12)}));
  uint8_t save[8];
  VwGetData(save, r.proc());
  EXPECT_EQ(Le32At(save), 24u);
  EXPECT_EQ(Le32At(save + 4), 2u);
  const Lines rest = {Cell("r3"), RecordEnd(24), Cell("r4"), RecordEnd(48), Cell("r5"), RecordEnd(60), kEnd};
  EXPECT_EQ(r.Read(), rest);
  EXPECT_EQ(r.state().recordCount, 5);
  VwSetData(save, r.proc());
  EXPECT_EQ(r.state().recordPos, 24u);
  EXPECT_EQ(r.state().recordCount, 2);
  EXPECT_EQ(r.Read(), rest);
  EXPECT_EQ(r.state().recordCount, 5);
  EXPECT_EQ(r.state().recordPos, 72u);
}

// ---- A whole table of mixed types ----

// Builds a table of every field type and several thousand records, and states, independently of the
// filter, what each delivered record must produce.
struct MixedTable {
  static constexpr uint32_t kRecordLength = 97;  // 92 data bytes, 18 fields: + 17 / 8 + 3
  deztest::Table table;
  std::vector<Lines> records;  // the cells of each delivered record, then its record end
  uint32_t endPos = 0;         // recordPos after the end of the data

  explicit MixedTable(int count) {
    const std::vector<std::string> choices = {"Red", "Green", "Blue", "Amber"};
    table.AddField(Field::Text("NAME", 12));
    table.AddField(Numeric(0, 5));
    table.AddField(Numeric(3, 11));
    table.AddField(Numeric(4, 14));
    table.AddField(Numeric(127, 8, "000-0000"));
    table.AddField(Field::Int("I1", 1));
    table.AddField(Field::Int("I2", 2));
    table.AddField(Field::Int("I4", 4));
    table.AddField(Field::Int("I8", 8));
    table.AddField(Field::Real("R8", 1, 8, 12, 2));
    table.AddField(Field::Real("R4", 2, 4, 10, 2));
    table.AddField(Field::Real("K3", 3, 4, 10, 2));
    table.AddField(Field::Date("DATE"));
    table.AddField(Field::Time("TIME"));
    table.AddField(Field::Choice("COLOUR", choices));
    table.AddField(Field::Empty("E0", 0, 2));
    table.AddField(Field::Empty("E6", 6, 0));
    table.AddField(Field::Empty("E7", 7, 3));

    std::mt19937 gen(20240501);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(gen() % n); };
    auto digits = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
      return s;
    };
    auto randomBytes = [&](int n) {
      Bytes b(static_cast<size_t>(n));
      for (uint8_t &x : b) x = static_cast<uint8_t>(below(256));
      return b;
    };
    // The digits of a layout; a NUL (the zero bytes after them) when fewer than `places`.
    auto someDigits = [&](int places) {
      return below(4) == 0 ? digits(static_cast<int>(below(places + 1))) : digits(places);
    };
    // Puts the digits into the places of a layout, spaces once they run out.
    auto fill = [](const std::string &layout, const std::string &d) {
      std::string out = layout;
      size_t j = 0;
      for (char &c : out) {
        if (c == '#') c = j < d.size() ? d[j++] : ' ';
      }
      return out;
    };

    uint32_t searchStart = 0;
    for (int rec = 0; rec < count; ++rec) {
      const bool skip = below(10) == 0;
      const uint8_t status = static_cast<uint8_t>(skip ? 2 * below(8) + 1 : 2 * below(8));
      std::vector<Value> v;
      Lines cells;

      std::string name;
      const int nameLength = static_cast<int>(below(13));
      for (int i = 0; i < nameLength; ++i) name += " abcdefghijKLMNOP"[below(17)];
      v.push_back(deztest::Text(name));
      const size_t first = name.find_first_not_of(' ');
      const size_t last = name.find_last_not_of(' ');
      cells.push_back(Cell(first == std::string::npos ? "" : name.substr(first, last + 1 - first)));

      const std::string plain = someDigits(5);
      v.push_back(deztest::Chars(plain));
      cells.push_back(plain.size() == 5 ? Cell(plain) : kNone);

      const std::string dashed = someDigits(9);
      v.push_back(deztest::Chars(dashed));
      cells.push_back(Cell(fill("###-##-####", dashed)));

      const std::string paren = someDigits(10);
      v.push_back(deztest::Chars(paren));
      cells.push_back(Cell(fill("(###)-###-####", paren)));

      const std::string picture = someDigits(7);
      v.push_back(deztest::Chars(picture));
      cells.push_back(Cell(fill("###-####", picture)));

      const bool missing = below(8) == 0;
      const auto i8 = static_cast<int8_t>(missing ? -128 : static_cast<int8_t>(below(256)));
      v.push_back(deztest::Int8(i8));
      cells.push_back(i8 == -128 ? kNone : CellInt(i8));
      const auto i16 = static_cast<int16_t>(below(8) == 0 ? -32768 : static_cast<int16_t>(below(65536)));
      v.push_back(deztest::Int16(i16));
      cells.push_back(i16 == -32768 ? kNone : CellInt(i16));
      const auto i32 = below(8) == 0 ? INT32_MIN : static_cast<int32_t>(gen());
      v.push_back(deztest::Int32(i32));
      cells.push_back(i32 == INT32_MIN ? kNone : CellInt(i32));

      const Bytes eight = randomBytes(8);
      v.push_back(deztest::Raw(eight));
      cells.push_back(CellEight(eight));
      const Bytes real8 = randomBytes(8);
      v.push_back(deztest::Raw(real8));
      cells.push_back(CellEight(real8));
      const Bytes real4 = randomBytes(4);
      v.push_back(deztest::Raw(real4));
      cells.push_back(CellFour(real4));
      v.push_back(deztest::Raw(randomBytes(4)));
      cells.push_back(Cell(""));

      const std::string date = below(6) == 0 ? digits(static_cast<int>(below(6))) : digits(6);
      v.push_back(deztest::Chars(date));
      cells.push_back(date.size() == 6 ? Cell(date.substr(0, 2) + "/" + date.substr(2, 2) + "/" + date.substr(4))
                                       : kNone);
      const std::string time = below(6) == 0 ? digits(static_cast<int>(below(6))) : digits(6);
      v.push_back(deztest::Chars(time));
      cells.push_back(time.size() == 6 ? Cell(time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4))
                                       : kNone);

      const uint8_t choice = static_cast<uint8_t>(below(5));
      v.push_back(deztest::Raw({choice}));
      cells.push_back(choice == 0 ? kNone : Cell(choices[choice - 1]));

      v.push_back(deztest::Raw(randomBytes(2)));
      cells.push_back(kNone);
      v.push_back(deztest::Zero());
      cells.push_back(kNone);
      v.push_back(deztest::Raw(randomBytes(3)));
      cells.push_back(kNone);

      table.AddRecord(v, status);
      const uint32_t offset = kRecordLength * static_cast<uint32_t>(rec);
      if (!skip) {
        cells.push_back(RecordEnd(searchStart));
        records.push_back(cells);
        searchStart = offset + kRecordLength;
      }
    }
    // A status of 16 or more ends the data: the record after it is never delivered.
    table.AddRecord({deztest::Text("end")}, 200);
    table.AddRecord({deztest::Text("after")}, 0);
    endPos = kRecordLength * static_cast<uint32_t>(count);
  }
};

// Splits a read into records, each ending with its record end; the end of the data is left in `end`.
std::vector<Lines> SplitRecords(const Lines &lines, Lines &end) {
  std::vector<Lines> records;
  Lines current;
  for (const std::string &line : lines) {
    current.push_back(line);
    if (line.rfind("Break 5 ", 0) == 0) {
      records.push_back(current);
      current.clear();
    }
  }
  end = current;
  return records;
}

void ExpectRecords(const std::vector<Lines> &actual, const std::vector<Lines> &expected, size_t from = 0) {
  ASSERT_EQ(actual.size(), expected.size() - from);
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[from + i]) {
      SCOPED_TRACE("record " + std::to_string(from + i));
      EXPECT_EQ(actual[i], expected[from + i]);
      return;
    }
  }
}

TEST(WholeTable, EveryReadingGivesWhatTheBuilderWrote) {
  const MixedTable mixed(4000);
  const size_t delivered = mixed.records.size();
  ASSERT_GT(delivered, 3000u);

  {
    SCOPED_TRACE("VwStreamRead");
    Reader r(mixed.table);
    ASSERT_EQ(r.opened(), DEZ_STATUS_OK);
    ASSERT_EQ(r.layout().recordLength, MixedTable::kRecordLength);
    Lines end;
    ExpectRecords(SplitRecords(r.Read(), end), mixed.records);
    EXPECT_EQ(end, Lines{kEnd});
    EXPECT_EQ(r.state().recordPos, mixed.endPos);
    EXPECT_EQ(r.state().recordCount, static_cast<int32_t>(delivered));
    // One refill serves 2048 / 97 = 21 records; 4001 records are looked at, the last one ending the data.
    int64_t refills = 0;
    for (const deztest::HostCall &call : r.directory().Log()) {
      if (call.op == deztest::Op::Read && call.file == kDataName) ++refills;
    }
    EXPECT_EQ(refills, (4001 + 20) / 21);
    EXPECT_EQ(r.directory().LiveFiles(), 0);
  }
  {
    SCOPED_TRACE("VwStreamReadRecord at the saved recordPos");
    Reader r(mixed.table);
    Lines all;
    for (size_t calls = 0; calls <= delivered; ++calls) {
      uint8_t save[8];
      VwGetData(save, r.proc());
      const Lines lines = r.ReadRecord(Le32At(save));
      all.insert(all.end(), lines.begin(), lines.end());
      if (!lines.empty() && lines.back() == kEnd) break;
    }
    Lines end;
    ExpectRecords(SplitRecords(all, end), mixed.records);
    EXPECT_EQ(end, Lines{kEnd});
    EXPECT_EQ(r.state().recordCount, static_cast<int32_t>(delivered));
  }
  {
    SCOPED_TRACE("VwStreamRead with the cursor saved and restored");
    Reader r(mixed.table);
    const size_t saved = 1500, further = 2200;
    r.recorder().StopAfterRecords(static_cast<int>(saved));
    Lines end;
    std::vector<Lines> head = SplitRecords(r.Read(), end);
    EXPECT_TRUE(end.empty());
    uint8_t save[8];
    VwGetData(save, r.proc());
    EXPECT_EQ(Le32At(save + 4), saved);
    r.recorder().StopAfterRecords(static_cast<int>(further));
    const std::vector<Lines> middle = SplitRecords(r.Read(), end);
    EXPECT_TRUE(end.empty());
    ASSERT_EQ(middle.size(), further - saved);
    for (size_t i = 0; i < middle.size(); ++i) {
      if (middle[i] != mixed.records[saved + i]) {
        EXPECT_EQ(middle[i], mixed.records[saved + i]) << "record " << saved + i;
        break;
      }
    }
    VwSetData(save, r.proc());
    r.recorder().StopAfterRecords(-1);
    const std::vector<Lines> tail = SplitRecords(r.Read(), end);
    EXPECT_EQ(end, Lines{kEnd});
    head.insert(head.end(), tail.begin(), tail.end());
    ExpectRecords(head, mixed.records);
    EXPECT_EQ(r.state().recordCount, static_cast<int32_t>(delivered));
    EXPECT_EQ(r.state().recordPos, mixed.endPos);
  }
}

}  // namespace
