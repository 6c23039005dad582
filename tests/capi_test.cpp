// Tests of the pull reading (Table::ReadNext) and of the C API of dez/dez.h over it: records pulled
// one at a time are the records Read pushes, values come decoded and rendered as dez prints them, and
// every failure carries the path, a reason and a code.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dez/dez.h"
#include "host/DezHost.h"
#include "tests/support/RecordLines.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

// Every value of every record as text, records ended by the sink's OnRecordEnd.
class Collect : public deztest::RecordLines {
 public:
  // Puts the numeric type, the text and the three number members of a value into one string, so
  // pulled and pushed records compare equal only when both readings fill them alike. For example,
  // an integer and a real that print the same text still differ by the type in front.
  void OnValue(size_t field, const dezhost::Value &v) override {
    current_ += std::to_string(field) + "=" + std::to_string(static_cast<int>(v.type)) + ":" + std::string(v.text) +
                "/" + std::to_string(v.integer) + "/" + std::to_string(v.real) + "/" + std::to_string(v.real32) + "|";
  }
};

// Four records with the status bytes 0, 1, 2 and 14. The readings deliver the first, third and
// fourth and skip the one with 1, so the delivered count is 3 while the slots are 4. Tests below
// cut or patch at multiples of the record length and rely on this order: offset 2 * length is the
// start of the third slot.
deztest::Table SampleTable() {
  deztest::Table t;
  t.AddField(Field::Text("NAME", 8));
  t.AddField(Field::Int("N4", 4));
  t.AddField(Field::Int("N8", 8));
  // The 8 here and the 10 of the next field come back as dez_field_width. The last arguments, 2
  // and 3, do not shape the text: 0.1 still prints as "0.1" and 2500.75 as "2500.75".
  t.AddField(Field::Real("R4", 1, 4, 8, 2));
  t.AddField(Field::Real("R8", 2, 8, 10, 3));
  t.AddField(Field::Text("CAF\x82", 4));
  // 0x82 is é in code page 437, so this name has four stored bytes but five once decoded to UTF-8.
  // The raw bytes, lowest first, are 0x8000000000000001, which is INT64_MIN + 1 or
  // -9223372036854775807.
  t.AddRecord({deztest::Text("Jos\x82"), deztest::Int32(-7), deztest::Raw({1, 0, 0, 0, 0, 0, 0, 0x80}),
               deztest::Float(0.1f), deztest::Double(2500.75), deztest::Text("a,b")});
  t.AddRecord({deztest::Text("gone")}, 1);
  // INT32_MIN is the mark for no value, so N4 of this record must come out as null and print as
  // empty text, unlike the zero in N8, which prints as "0". Infinity and 1e21 try renderings that
  // are not plain decimals.
  t.AddRecord({deztest::Text(""), deztest::Int32(INT32_MIN), deztest::Zero(),
               deztest::Float(std::numeric_limits<float>::infinity()), deztest::Double(1e21), deztest::Text("x")},
              2);
  t.AddRecord({deztest::Text("last"), deztest::Int32(3), deztest::Zero(), deztest::Float(-0.5f), deztest::Double(0.3),
               deztest::Zero()},
              14);
  return t;
}

// GoogleTest builds a new fixture for every test, so each test has its own scratch directory and
// the same table name can be used in several tests without one finding the files of another.
class PullTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return scratch_.path() + "/" + name; }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }
  // Writes the definition and the data file, the latter with the ending "dbm", and returns the
  // path to open. For the name "SAMPLE" that is the .DBD file in the scratch directory.
  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(scratch_.path(), name, table, "dbm");
  }

  deztest::ScratchDir scratch_{"capi_test_"};
};

// Pulling gives what pushing gives, for clean ends and for ends inside a record, and then the end
// again on every later call.
TEST_F(PullTest, ReadNextDeliversWhatReadDelivers) {
  const deztest::Layout layout = SampleTable().ComputeLayout();
  const uint32_t length = layout.recordLength;
  // Builds a new sample table for each change, so a cut or patch of one case does not reach the
  // next.
  auto with = [](auto change) {
    deztest::Table t = SampleTable();
    change(t);
    return t;
  };
  // The offsets follow the four slots of the sample. CUTINSIDE keeps two whole records and 5 bytes
  // of the third; as the second is skipped, one record is delivered. ENDMARK puts 16 over the
  // status of the third slot, which ends the data cleanly there. SKIPTOEND gives the last two
  // slots the statuses 3 and 5, both skipped, so a pull must run through them to the end without
  // reporting a record.
  struct Case {
    const char *name;
    deztest::Table table;
    uint64_t records;
    bool cut;
  } const kCases[] = {
      {"WHOLE", SampleTable(), 3, false},
      {"EMPTY", with([](deztest::Table &t) { t.CutData(0); }), 0, false},
      {"CUTINSIDE", with([&](deztest::Table &t) { t.CutData(2 * length + 5); }), 1, true},
      {"ENDMARK", with([&](deztest::Table &t) { t.PatchData(2 * length, {16}); }), 1, false},
      {"SKIPTOEND", with([&](deztest::Table &t) { t.PatchData(2 * length, {3}), t.PatchData(3 * length, {5}); }), 1,
       false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto table = dezhost::Table::Open(Write(c.name, c.table), nullptr);
    ASSERT_TRUE(table);
    Collect pushed;
    // This full push comes before the first pull, and the pulls still begin at the first record:
    // Read must leave the position of ReadNext where it was.
    const dezhost::ReadResult whole = table->Read(pushed);
    Collect pulled;
    dezhost::ReadResult r;
    uint64_t count = 0;
    // ReadNext reports one delivered record as records == 1 and the end as 0. Skipped slots are
    // passed within a call, so they do not stop the loop.
    while ((r = table->ReadNext(pulled)).records == 1) {
      EXPECT_FALSE(r.endOfData);
      // Bounds the loop, so a ReadNext that stopped advancing fails here instead of hanging the
      // test. The cases deliver at most 3 records.
      ASSERT_LT(++count, 100u);
    }
    EXPECT_TRUE(r.endOfData);
    EXPECT_EQ(r.cutRecord, c.cut);
    EXPECT_EQ(r.endPosition, whole.endPosition);
    EXPECT_EQ(count, c.records);
    EXPECT_EQ(whole.records, c.records);
    EXPECT_EQ(pulled.records, pushed.records);
    // Asking again at the end must repeat the same answer, the cut included, and must add no
    // record to the sink.
    const dezhost::ReadResult again = table->ReadNext(pulled);
    EXPECT_EQ(again.records, 0u);
    EXPECT_TRUE(again.endOfData);
    EXPECT_EQ(again.cutRecord, c.cut);
    // Reading everything again is still possible after the pulls, by either way.
    Collect later;
    EXPECT_EQ(table->Read(later).records, c.records);
    EXPECT_EQ(later.records, pushed.records);
    // Needed before pulling again, because the pull position still stands at the end. Read above
    // needed no such call.
    table->Rewind();
    Collect rewound;
    while (table->ReadNext(rewound).records == 1) {
    }
    EXPECT_EQ(rewound.records, pushed.records);
  }
}

// Closes the table when the scope is left, also when a failed ASSERT returns from the test early.
// The pointer may still be null then, so dez_table_close has to accept null.
struct CTable {
  dez_table *table = nullptr;
  ~CTable() { dez_table_close(table); }
};

std::string Format(const dez_value *v) {
  char text[64];
  // The returned length leaves out the terminator, so a value equal to or above 64 would mean cut
  // text. The check keeps a shortened string from being compared as if it were whole.
  const size_t n = dez_value_format(v, text, sizeof text);
  EXPECT_LT(n, sizeof text);
  return text;
}

TEST_F(PullTest, TheCInterfaceGivesFieldsAndTypedDecodedValues) {
  CTable t;
  dez_error *error = nullptr;
  // The path is a temporary string that ends with this statement, yet dez_table_path must still
  // give it afterwards, so the table cannot depend on the caller's buffer.
  t.table = dez_table_open(Write("SAMPLE", SampleTable()).c_str(), nullptr, &error);
  ASSERT_NE(t.table, nullptr) << dez_error_reason(error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(dez_table_path(t.table), Path("SAMPLE.DBD"));
  // Names are expected in UTF-8 although the last one is stored with the byte 0x82. Both integer
  // kinds have the width 11, whatever their storage size of 4 or 8 bytes.
  struct FieldCase {
    const char *name;
    dez_kind kind;
    unsigned width;
  } const kFields[] = {{"NAME", DEZ_KIND_TEXT, 8},  {"N4", DEZ_KIND_INT32, 11},   {"N8", DEZ_KIND_INT64, 11},
                       {"R4", DEZ_KIND_FLOAT32, 8}, {"R8", DEZ_KIND_FLOAT64, 10}, {"CAFé", DEZ_KIND_TEXT, 4}};
  ASSERT_EQ(dez_table_field_count(t.table), std::size(kFields));
  for (size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(dez_field_name(t.table, i), kFields[i].name);
    EXPECT_EQ(dez_field_kind(t.table, i), kFields[i].kind);
    EXPECT_EQ(dez_field_width(t.table, i), kFields[i].width);
  }
  // An index past the last field gives an empty name and the null kind, so a caller gets a usable
  // string rather than a null pointer.
  EXPECT_STREQ(dez_field_name(t.table, 99), "");
  EXPECT_EQ(dez_field_kind(t.table, 99), DEZ_KIND_NULL);

  // What dez export prints for each value, record by record.
  const std::vector<std::vector<std::string>> kTexts = {
      {"José", "-7", "-9223372036854775807", "0.1", "2500.75", "a,b"},
      {"", "", "0", "inf", "1e+21", "x"},
      {"last", "3", "0", "-0.5", "0.3", ""},
  };
  const dez_row *row = nullptr;
  std::vector<std::vector<std::string>> got;
  // 1 means a record, 0 the end and -1 a failure. Comparing with 1 ends the loop on both of the
  // others; the checks after it tell them apart.
  while (dez_table_next(t.table, &row) == 1) {
    ASSERT_EQ(dez_row_size(row), std::size(kFields));
    std::vector<std::string> texts;
    for (size_t i = 0; i < dez_row_size(row); ++i) texts.push_back(Format(dez_row_value(row, i)));
    got.push_back(texts);
    if (got.size() == 1) {
      const dez_value *name = dez_row_value(row, 0);
      size_t length = 0;
      EXPECT_EQ(dez_value_kind(name), DEZ_KIND_TEXT);
      EXPECT_STREQ(dez_value_text(name, &length), "José");
      // Counted in bytes, not characters: the é takes two bytes in UTF-8, so four letters give 5.
      EXPECT_EQ(length, 5u);
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 1)), -7);
      EXPECT_EQ(dez_value_double(dez_row_value(row, 1)), -7.0);
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 2)), -9223372036854775807);
      EXPECT_EQ(dez_value_float(dez_row_value(row, 3)), 0.1f);
      // The float is widened, not parsed again from its text. 0.1f as a double is about
      // 0.1000000015, so comparing with the literal 0.1 would fail.
      EXPECT_EQ(dez_value_double(dez_row_value(row, 3)), static_cast<double>(0.1f));
      EXPECT_EQ(dez_value_double(dez_row_value(row, 4)), 2500.75);
      // The fraction is dropped, not rounded: 2500.75 gives 2500, where rounding would give 2501.
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 4)), 2500);
      // A number has no text of its own: the result is null and the length is set to 0, replacing
      // the 5 left from the name. dez_value_format is the call that turns any kind into text.
      EXPECT_EQ(dez_value_text(dez_row_value(row, 1), &length), nullptr);
      EXPECT_EQ(length, 0u);
      int y = -1;
      // A text is not a date, so the call fails and leaves y at -1. The parts a caller does not
      // want may be null, as the month and day are here.
      EXPECT_EQ(dez_value_date(name, &y, nullptr, nullptr), -1);
      EXPECT_EQ(y, -1);
      EXPECT_EQ(dez_value_time(name, nullptr, nullptr, nullptr), -1);
      // The row has six values, 0 to 5, so 6 is the first index past them.
      EXPECT_EQ(dez_row_value(row, 6), nullptr);
    }
    if (got.size() == 2) {
      EXPECT_EQ(dez_value_kind(dez_row_value(row, 1)), DEZ_KIND_NULL);  // INT32_MIN marks no value
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 3)), 0);             // inf has no integer
    }
  }
  EXPECT_EQ(got, kTexts);
  // Counts the delivered records; the skipped one is left out. Slot numbers in error texts do
  // include skipped ones.
  EXPECT_EQ(dez_table_records(t.table), 3u);
  EXPECT_EQ(dez_table_next(t.table, &row), 0);
  // The end also clears the caller's row pointer, so a row of an earlier call is not left in it.
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(dez_table_error(t.table), nullptr);

  // A rewind sets the count back to 0 as well as the position, so the next pull is the first
  // record again.
  EXPECT_EQ(dez_table_rewind(t.table), 0);
  EXPECT_EQ(dez_table_records(t.table), 0u);
  ASSERT_EQ(dez_table_next(t.table, &row), 1);
  EXPECT_EQ(Format(dez_row_value(row, 0)), "José");
  EXPECT_EQ(dez_table_rewind(nullptr), -1);
}

TEST_F(PullTest, FormatTruncatesAsSnprintfDoes) {
  CTable t;
  t.table = dez_table_open(Write("SAMPLE", SampleTable()).c_str(), nullptr, nullptr);
  ASSERT_NE(t.table, nullptr);
  const dez_row *row = nullptr;
  ASSERT_EQ(dez_table_next(t.table, &row), 1);
  const dez_value *credit = dez_row_value(row, 4);  // "2500.75"
  // With a null buffer of size 0 the call only measures. A caller can ask for the length, allocate
  // one byte more for the terminator and call again.
  EXPECT_EQ(dez_value_format(credit, nullptr, 0), 7u);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(dez_value_format(credit, small, sizeof small), 7u);
  // Four bytes hold three characters and the terminator, while the return value stays at the full
  // 7. A result not below the buffer size is how a caller sees that text was cut.
  EXPECT_STREQ(small, "250");
  // The smallest buffer that fits: 7 characters and the terminator.
  char exact[8];
  EXPECT_EQ(dez_value_format(credit, exact, sizeof exact), 7u);
  EXPECT_STREQ(exact, "2500.75");
  char one[1] = {'x'};
  // One byte has room for the terminator alone, and the result is still the full 5 bytes of
  // "José".
  EXPECT_EQ(dez_value_format(dez_row_value(row, 0), one, 1), 5u);
  EXPECT_EQ(one[0], '\0');
  // A null value gives length 0 but still writes the terminator, so the "2500.75" from before does
  // not remain in the buffer.
  EXPECT_EQ(dez_value_format(nullptr, exact, sizeof exact), 0u);
  EXPECT_STREQ(exact, "");
}

TEST_F(PullTest, ADataEndInsideARecordIsAnErrorAfterTheRecordsBeforeIt) {
  deztest::Table cut = SampleTable();
  // Slots 1 and 2 stay whole and 5 bytes of slot 3 remain. Slot 2 is skipped, so one record comes
  // before the error.
  cut.CutData(2 * cut.ComputeLayout().recordLength + 5);
  CTable t;
  t.table = dez_table_open(Write("CUT", cut).c_str(), nullptr, nullptr);
  ASSERT_NE(t.table, nullptr);
  const dez_row *row = nullptr;
  EXPECT_EQ(dez_table_next(t.table, &row), 1);
  EXPECT_EQ(dez_table_next(t.table, &row), -1);
  EXPECT_EQ(row, nullptr);
  const dez_error *error = dez_table_error(t.table);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(dez_error_code(error), DEZ_ERROR_CUT_RECORD);
  // Numbered by its slot, as dez numbers it: the skipped record 2 counts.
  EXPECT_STREQ(dez_error_reason(error), "data ends inside record 3");
  EXPECT_EQ(dez_error_path(error), Path("CUT.DBD"));
  // The failure is returned once. Later calls give 0, as at a plain end, so a loop that ignores
  // the -1 still stops.
  EXPECT_EQ(dez_table_next(t.table, &row), 0);
  EXPECT_EQ(dez_table_rewind(t.table), 0);  // the records before the cut come again, then the cut
  // The rewind drops the old error. Without that, a caller would see a cut reported before
  // reaching it again.
  EXPECT_EQ(dez_table_error(t.table), nullptr);
  EXPECT_EQ(dez_table_next(t.table, &row), 1);
  EXPECT_EQ(dez_table_next(t.table, &row), -1);
  EXPECT_EQ(dez_error_code(dez_table_error(t.table)), DEZ_ERROR_CUT_RECORD);
  // A missing place for the row is an argument error, and it takes the place of the cut as the
  // table's last error.
  EXPECT_EQ(dez_table_next(t.table, nullptr), -1);
  EXPECT_EQ(dez_error_code(dez_table_error(t.table)), DEZ_ERROR_ARGUMENT);
  EXPECT_EQ(dez_table_next(nullptr, &row), -1);
}

TEST_F(PullTest, OpenFailuresCarryPathReasonAndCode) {
  deztest::Table damaged = SampleTable();
  // One altered word in an otherwise good table is enough to have the definition refused as
  // damaged.
  damaged.OverrideWord(deztest::Word::L3, 8);
  Write("DAMAGED", damaged);
  WriteBytes("EMPTY.DBD", {});
  WriteBytes("EMPTY.dbm", {});
  // Writes the definition alone, so the open gets as far as looking for the data file and fails
  // there, naming both endings it tried.
  WriteBytes("LONELY.DBD", SampleTable().Build().definition);
  Write("GOOD", SampleTable());
  ::mkdir(Path("DIR.DBD").c_str(), 0755);
  // Each options value starts from dez_options_init and changes one member, so one check alone can
  // refuse it. They are used with GOOD.DBD, whose files are in order, which leaves the options as
  // the cause.
  dez_options badDates;
  dez_options_init(&badDates);
  badDates.dates = 7;
  dez_options badOrder;
  dez_options_init(&badOrder);
  badOrder.date_order = -1;
  dez_options earlyCentury;
  dez_options_init(&earlyCentury);
  // 30 is refused because century_from takes a full year, not two digits. The value 9901 further
  // down is the first one above the upper bound of 9900.
  earlyCentury.century_from = 30;
  dez_options lateCentury;
  dez_options_init(&lateCentury);
  lateCentury.century_from = 9901;
  dez_options unknownEncoding;
  dez_options_init(&unknownEncoding);
  unknownEncoding.encoding = "no-such-encoding";
  struct Case {
    const char *file;
    const dez_options *options;
    dez_code code;
    // In these cases systemError is set only with DEZ_ERROR_SYSTEM and filterStatus only for a bad
    // definition or a missing data file. Argument and encoding errors leave both at 0.
    int systemError, filterStatus;
    const char *reason;  // null: any
  } const kCases[] = {
      {"DAMAGED.DBD", nullptr, DEZ_ERROR_DAMAGED, 0, 9, "damaged definition file"},
      {"EMPTY.DBD", nullptr, DEZ_ERROR_UNREADABLE, 0, 10, "empty or unreadable definition file"},
      {"LONELY.DBD", nullptr, DEZ_ERROR_NO_DATA_FILE, 0, 12, "data file not found (tried LONELY.dbm, LONELY.DBM)"},
      {"MISSING.DBD", nullptr, DEZ_ERROR_SYSTEM, ENOENT, 0, "No such file or directory"},
      {"DIR.DBD", nullptr, DEZ_ERROR_SYSTEM, EISDIR, 0, "Is a directory"},
      {"GOOD.DBD", &badDates, DEZ_ERROR_ARGUMENT, 0, 0, "dates must be DEZ_DATES_ISO or DEZ_DATES_AS_IS"},
      {"GOOD.DBD", &badOrder, DEZ_ERROR_ARGUMENT, 0, 0,
       "date_order must be DEZ_DATE_ORDER_MDY, DEZ_DATE_ORDER_DMY or DEZ_DATE_ORDER_YMD"},
      {"GOOD.DBD", &earlyCentury, DEZ_ERROR_ARGUMENT, 0, 0, "century_from must be a year from 1000 to 9900"},
      {"GOOD.DBD", &lateCentury, DEZ_ERROR_ARGUMENT, 0, 0, "century_from must be a year from 1000 to 9900"},
      {"GOOD.DBD", &unknownEncoding, DEZ_ERROR_ENCODING, 0, 0, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    dez_error *error = nullptr;
    EXPECT_EQ(dez_table_open(Path(c.file).c_str(), c.options, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(dez_error_path(error), Path(c.file));
    EXPECT_EQ(dez_error_code(error), c.code);
    EXPECT_EQ(dez_error_errno(error), c.systemError);
    EXPECT_EQ(dez_error_filter_status(error), c.filterStatus);
    // The unknown encoding has no fixed text here, but its reason must still not be empty, which
    // the check after this one covers.
    if (c.reason != nullptr) {
      EXPECT_STREQ(dez_error_reason(error), c.reason);
    }
    EXPECT_GT(std::strlen(dez_error_reason(error)), 0u);
    // The error given out by dez_table_open belongs to the caller and outlives the failed open.
    // The one from dez_table_error is read through a const pointer and is not freed in these
    // tests.
    dez_error_free(error);
    // Without a place for the error, the failure is still a null table.
    EXPECT_EQ(dez_table_open(Path(c.file).c_str(), c.options, nullptr), nullptr);
  }
  dez_error *error = nullptr;
  // With no path at all the call must still hand out an error rather than just return null.
  EXPECT_EQ(dez_table_open(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(dez_error_code(error), DEZ_ERROR_ARGUMENT);
  dez_error_free(error);
  // The code of a null error is the argument code, not DEZ_OK. Freeing a null error and closing a
  // null table must simply return, which lets cleanup code skip the test for null.
  EXPECT_EQ(dez_error_code(nullptr), DEZ_ERROR_ARGUMENT);
  dez_error_free(nullptr);
  dez_table_close(nullptr);
}

TEST_F(PullTest, EncodingsDecodeTextAndNames) {
  dez_options raw;
  dez_options_init(&raw);
  raw.encoding = "raw";
  dez_options latin1;
  dez_options_init(&latin1);
  latin1.encoding = "latin1";
  // The same stored byte 0x82 under three encodings: null options mean cp437 and give é, raw
  // passes the byte through unchanged, and latin1 makes it U+0082, which is C2 82 in UTF-8. Field
  // names must follow the same encoding as the values.
  struct Case {
    const dez_options *options;
    const char *name, *field;
  } const kCases[] = {{nullptr, "José", "CAFé"}, {&raw, "Jos\x82", "CAF\x82"}, {&latin1, "Jos\xc2\x82", "CAF\xc2\x82"}};
  const std::string path = Write("SAMPLE", SampleTable());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    CTable t;
    t.table = dez_table_open(path.c_str(), c.options, nullptr);
    ASSERT_NE(t.table, nullptr);
    EXPECT_STREQ(dez_field_name(t.table, 5), c.field);
    const dez_row *row = nullptr;
    ASSERT_EQ(dez_table_next(t.table, &row), 1);
    EXPECT_STREQ(dez_value_text(dez_row_value(row, 0), nullptr), c.name);
  }
}

// Date and time columns come as dates and times, decided by the options; or as stored.
TEST_F(PullTest, DatesAndTimesFollowTheOptions) {
  deztest::Table t;
  t.AddField(Field::Date("SINCE"));
  t.AddField(Field::Time("AT"));
  // Stored without separators: 031589 is March 15 of year 89 and 143005 is 14:30:05.
  t.AddRecord({deztest::Chars("031589"), deztest::Chars("143005")});
  t.AddRecord({deztest::Chars("120105"), deztest::Chars("000000")});
  const std::string path = Write("DATES", t);
  dez_options asIs;
  dez_options_init(&asIs);
  asIs.dates = DEZ_DATES_AS_IS;
  dez_options dmy;
  dez_options_init(&dmy);
  dmy.date_order = DEZ_DATE_ORDER_DMY;
  dez_options century;
  dez_options_init(&century);
  // Starts the hundred years that two digits can mean. From 1900 the year 05 becomes 1905, while
  // the default of 1930 makes it 2005; 89 is 1989 with both.
  century.century_from = 1900;
  // The choice is made for the whole column. Under dmy the first value would need month 15, so the
  // second is also given as stored, although 120105 could be read as 12 January. The time column
  // is not touched by this.
  struct Case {
    const char *name;
    const dez_options *options;
    dez_kind dateKind;
    const char *first, *second;  // the SINCE texts
    int year, month, day;        // of the first
  } const kCases[] = {
      {"iso", nullptr, DEZ_KIND_DATE, "1989-03-15", "2005-12-01", 1989, 3, 15},
      {"asis", &asIs, DEZ_KIND_TEXT, "03/15/89", "12/01/05", -1, -1, -1},
      {"dmy", &dmy, DEZ_KIND_TEXT, "03/15/89", "12/01/05", -1, -1, -1},  // month 15 does not exist
      {"century", &century, DEZ_KIND_DATE, "1989-03-15", "1905-12-01", 1989, 3, 15},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    CTable table;
    table.table = dez_table_open(path.c_str(), c.options, nullptr);
    ASSERT_NE(table.table, nullptr);
    // Asked before the first pull, so the kind of the column must already be settled when the
    // table is open.
    EXPECT_EQ(dez_field_kind(table.table, 0), c.dateKind);
    EXPECT_EQ(dez_field_kind(table.table, 1), c.options == &asIs ? DEZ_KIND_TEXT : DEZ_KIND_TIME);
    const dez_row *row = nullptr;
    ASSERT_EQ(dez_table_next(table.table, &row), 1);
    EXPECT_EQ(Format(dez_row_value(row, 0)), c.first);
    int y = -1, m = -1, d = -1;
    // On a text the call returns -1 and writes nothing, so y, m and d keep the -1 that the cases
    // expect.
    EXPECT_EQ(dez_value_date(dez_row_value(row, 0), &y, &m, &d), c.dateKind == DEZ_KIND_DATE ? 0 : -1);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    int h = -1, mi = -1, sec = -1;
    if (c.options != &asIs) {
      EXPECT_EQ(Format(dez_row_value(row, 1)), "14:30:05");
      EXPECT_EQ(dez_value_time(dez_row_value(row, 1), &h, &mi, &sec), 0);
      // Packs the three parts into one number: 14 * 10000 + 30 * 100 + 5 is 143005, the digits as
      // stored.
      EXPECT_EQ(h * 10000 + mi * 100 + sec, 143005);
    } else {
      // The text is the same as for a real time value. The kind and the failing dez_value_time are
      // what tell the two apart.
      EXPECT_EQ(Format(dez_row_value(row, 1)), "14:30:05");
      EXPECT_EQ(dez_value_time(dez_row_value(row, 1), &h, &mi, &sec), -1);
    }
    ASSERT_EQ(dez_table_next(table.table, &row), 1);
    EXPECT_EQ(Format(dez_row_value(row, 0)), c.second);
  }
}

// The names dez gives the fields in every output, beside the stored ones.
TEST_F(PullTest, OutputNamesAreDezs) {
  deztest::Table t;
  // Chosen to collide. The empty third name becomes field_3 from its position, so the real field_3
  // at the end has to become field_3_2. Names are compared without case: "id" clashes with ID, and
  // id_2 would clash with ID_2, so it becomes id_3.
  for (const char *name : {"ID", "ID", "", "id", "Caf\x82", "field_3"}) t.AddField(Field::Int(name, 4));
  t.AddRecord({deztest::Int32(1)});
  CTable table;
  table.table = dez_table_open(Write("NAMES", t).c_str(), nullptr, nullptr);
  ASSERT_NE(table.table, nullptr);
  const char *const kStored[] = {"ID", "ID", "", "id", "Caf\u00e9", "field_3"};
  const char *const kOutput[] = {"ID", "ID_2", "field_3", "id_3", "Caf\u00e9", "field_3_2"};
  ASSERT_EQ(dez_table_field_count(table.table), 6u);
  for (size_t i = 0; i < 6; ++i) {
    // The stored names are decoded but keep their duplicates and the empty one, so they cannot
    // serve as unique keys. The output names can.
    EXPECT_STREQ(dez_field_name(table.table, i), kStored[i]);
    EXPECT_STREQ(dez_field_output_name(table.table, i), kOutput[i]);
  }
  EXPECT_STREQ(dez_field_output_name(table.table, 6), "");
  EXPECT_STREQ(dez_field_output_name(nullptr, 0), "");
}

// ---- The accounting of a reading ----

// Accounted: the numbers of a dez_accounting that a case states; -1 where dez info prints null.
struct Accounted {
  int end;
  uint64_t records;
  // Where the record length is known, slots * recordLength + trailingBytes is the size of the data
  // file. A file of 3 * L + 5 bytes has 3 slots and 5 trailing bytes. endRecord counts from 1 and
  // includes skipped slots.
  int64_t skipped, endRecord, afterEnd, recordLength, slots, trailingBytes;
  uint64_t replaced;
};

std::vector<std::string> WarningsOf(const dez_accounting *a) {
  std::vector<std::string> texts;
  const size_t n = dez_accounting_warning_count(a);
  for (size_t i = 0; i < n; ++i) {
    char text[160];
    // As with dez_value_format, the length is that of the whole text. Checking it against the
    // buffer and against strlen shows that nothing was cut and that both agree.
    const size_t length = dez_accounting_warning(a, i, text, sizeof text);
    EXPECT_LT(length, sizeof text);
    EXPECT_EQ(std::strlen(text), length);
    texts.emplace_back(text);
  }
  char none[8] = "x";
  // n is one past the last warning: the result is 0 and the buffer is emptied, so the old "x" must
  // be gone.
  EXPECT_EQ(dez_accounting_warning(a, n, none, sizeof none), 0u);
  EXPECT_STREQ(none, "");
  return texts;
}

void ExpectAccounted(const dez_accounting *a, const Accounted &want, int64_t dataSize) {
  // A failed ASSERT returns from this helper alone, which prevents reading through a null pointer;
  // the calling test goes on. The encoding and end_offset are not compared here.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->end, want.end) << dez_end_name(static_cast<dez_end>(a->end));
  EXPECT_EQ(a->records, want.records);
  EXPECT_EQ(a->skipped, want.skipped);
  EXPECT_EQ(a->end_record, want.endRecord);
  EXPECT_EQ(a->records_after_end, want.afterEnd);
  EXPECT_EQ(a->data_size, dataSize);
  EXPECT_EQ(a->record_length, want.recordLength);
  EXPECT_EQ(a->slots, want.slots);
  EXPECT_EQ(a->trailing_bytes, want.trailingBytes);
  EXPECT_EQ(a->replaced, want.replaced);
}

// A table of a text and a number, one record per status byte, the texts given (default "rN").
deztest::Table Statuses(const std::vector<uint8_t> &statuses, const std::vector<std::string> &texts = {},
                        const std::string &name = "T") {
  deztest::Table t;
  t.AddField(Field::Text(name, 6));
  t.AddField(Field::Int("N", 4));
  for (size_t i = 0; i < statuses.size(); ++i) {
    // Texts may be fewer than statuses, even none; the remaining records get "r" and their index,
    // counted from 0.
    const std::string text = i < texts.size() ? texts[i] : "r" + std::to_string(i);
    t.AddRecord({deztest::Text(text), deztest::Int32(static_cast<int32_t>(i))}, statuses[i]);
  }
  return t;
}

// Each way a data file can end, as the C API accounts for it before, while and after reading, with the
// texts dez warns with (the same numbers as dez info gives: the cross-front-end test compares them).
TEST_F(PullTest, TheAccountingOfAReadingIsDezInfos) {
  // The length depends on the fields and not on the number of records, so a table of one record
  // gives it for all the cases that use these two fields.
  const int64_t L = Statuses({0}).ComputeLayout().recordLength;
  auto cut = [](deztest::Table t, int64_t size) {
    t.CutData(static_cast<uint32_t>(size));
    return t;
  };
  // Appends bytes behind the last record. A single byte does not make a slot, so it must show up
  // as a trailing byte.
  auto more = [](deztest::Table t, deztest::Bytes bytes) {
    t.AddRawRecord(std::move(bytes));
    return t;
  };
  dez_options utf8;
  dez_options_init(&utf8);
  utf8.encoding = "utf-8";
  // An end mark takes up a slot itself: with status 16 in the third of five, end_record is 3 and 2
  // records follow. A mark with nothing behind it gives no warning. In CUT, four slots are cut to
  // three and 5 bytes: two delivered, one skipped, and the end inside record 4.
  struct Case {
    const char *name;
    deztest::Table table;
    const dez_options *options;
    Accounted want;
    std::vector<std::string> warnings;
    dez_code error;  // of the last dez_table_next, DEZ_OK when it returned 0
  } const kCases[] = {
      {"EMPTY", Statuses({}), nullptr, {DEZ_END_OF_FILE, 0, -1, -1, -1, -1, -1, -1, 0}, {}, DEZ_OK},
      {"WHOLE", Statuses({0, 0, 0}), nullptr, {DEZ_END_OF_FILE, 3, 0, -1, 0, L, 3, 0, 0}, {}, DEZ_OK},
      {"SKIPPED", Statuses({0, 1, 0, 3}), nullptr, {DEZ_END_OF_FILE, 2, 2, -1, 0, L, 4, 0, 0}, {}, DEZ_OK},
      {"ENDMARK",
       Statuses({0, 0, 16, 0, 0}),
       nullptr,
       {DEZ_END_MARK, 2, 0, 3, 2, L, 5, 0, 0},
       {"end mark at record 3; 2 records after it not read"},
       DEZ_OK},
      {"ENDMARKLAST", Statuses({0, 0, 16}), nullptr, {DEZ_END_MARK, 2, 0, 3, 0, L, 3, 0, 0}, {}, DEZ_OK},
      {"ENDMARKBYTES",
       more(Statuses({0, 0, 16, 0}), {0x41}),
       nullptr,
       {DEZ_END_MARK, 2, 0, 3, 1, L, 4, 1, 0},
       {"end mark at record 3; 1 record and 1 byte after it not read"},
       DEZ_OK},
      {"ENDMARKSECOND", Statuses({0, 16}), nullptr, {DEZ_END_MARK, 1, 0, 2, 0, L, 2, 0, 0}, {}, DEZ_OK},
      // Without a record end there is no record length: the end mark is placed by its offset.
      {"ENDMARKFIRST",
       Statuses({16, 0}),
       nullptr,
       {DEZ_END_MARK, 0, -1, -1, -1, -1, -1, -1, 0},
       {"end mark at byte offset 0; " + std::to_string(2 * L - 1) + " bytes after it not read"},
       DEZ_OK},
      {"CUT",
       cut(Statuses({0, 1, 0, 0}), 3 * L + 5),
       nullptr,
       {DEZ_END_CUT_RECORD, 2, 1, 4, 0, L, 3, 5, 0},
       {"data ends inside record 4"},
       DEZ_ERROR_CUT_RECORD},
      {"ONLYCUT",
       cut(Statuses({0}), L - 3),
       nullptr,
       {DEZ_END_CUT_RECORD, 0, -1, -1, -1, -1, -1, -1, 0},
       {"data ends inside record 1"},
       DEZ_ERROR_CUT_RECORD},
      // Characters replaced: one in the name, two in the first record; none of the skipped record nor
      // of the record the data ends inside.
      {"REPLACED",
       cut(Statuses({0, 1, 0, 0}, {"\xFF\xFF", "\xFF", "ok", "\xFF\xFF\xFF"}, "Caf\x82"), 4 * L - 2),
       &utf8,
       {DEZ_END_CUT_RECORD, 2, 1, 4, 0, L, 3, L - 2, 3},
       {"3 characters not valid in utf-8 replaced by U+FFFD", "data ends inside record 4"},
       DEZ_ERROR_CUT_RECORD},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const deztest::TableFiles files = c.table.Build();
    const int64_t size = static_cast<int64_t>(files.data.size());
    CTable t;
    t.table = dez_table_open(Write(c.name, c.table).c_str(), c.options, nullptr);
    ASSERT_NE(t.table, nullptr);
    // What the open knows: the size of the data file and the characters of the names.
    const uint64_t names = c.options == &utf8 ? 1 : 0;
    ExpectAccounted(dez_table_accounting(t.table), {DEZ_END_NOT_REACHED, 0, -1, -1, -1, -1, -1, -1, names}, size);
    // Comparing a count of warnings with a count of characters works because names is 0 or 1. One
    // warning covers all replaced characters, however many.
    EXPECT_EQ(WarningsOf(dez_table_accounting(t.table)).size(), names);
    EXPECT_STREQ(dez_table_accounting(t.table)->encoding, c.options == &utf8 ? "utf-8" : "cp437");
    // The second pass runs after a rewind and must give the same account, which shows that no
    // count is carried over, the characters replaced in records included.
    for (int pass = 0; pass < 2; ++pass) {
      const dez_row *row = nullptr;
      int status;
      uint64_t pulled = 0;
      while ((status = dez_table_next(t.table, &row)) == 1) {
        ++pulled;
        // While records still come, the end is open and just the count of delivered records moves.
        EXPECT_EQ(dez_table_accounting(t.table)->end, DEZ_END_NOT_REACHED);
        EXPECT_EQ(dez_table_accounting(t.table)->records, pulled);
      }
      EXPECT_EQ(pulled, c.want.records);
      ExpectAccounted(dez_table_accounting(t.table), c.want, size);
      EXPECT_EQ(WarningsOf(dez_table_accounting(t.table)), c.warnings);
      if (c.error == DEZ_OK) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dez_table_error(t.table), nullptr);
      } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(dez_error_code(dez_table_error(t.table)), c.error);
        // The cut is the last warning, after the one for replaced characters, and its text is the
        // same as the reason of the error.
        EXPECT_EQ(dez_error_reason(dez_table_error(t.table)), c.warnings.back());
      }
      // The end stays as it was; a rewind starts a new account.
      EXPECT_EQ(dez_table_next(t.table, &row), 0);
      ExpectAccounted(dez_table_accounting(t.table), c.want, size);
      EXPECT_EQ(dez_table_rewind(t.table), 0);
      ExpectAccounted(dez_table_accounting(t.table), {DEZ_END_NOT_REACHED, 0, -1, -1, -1, -1, -1, -1, names}, size);
    }
  }
  EXPECT_EQ(dez_table_accounting(nullptr), nullptr);
}

// A data file past 4 GiB (sparse, in /dev/shm when it is a tmpfs): the records within the 4 GiB that
// a record's address reaches are delivered, then DEZ_ERROR_ADDRESS_LIMIT, and the accounting names
// the first record past it. Records of 255 empty fields keep the reading to a few thousand cheap ones.
#if defined(__SANITIZE_THREAD__)
#define DEZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports ThreadSanitizer through __has_feature and GCC through __SANITIZE_THREAD__. The
// feature test has its own nested #if because a preprocessor without __has_feature cannot parse
// the call, even behind a defined() that is false.
#define DEZ_UNDER_TSAN 1
#endif
#endif
TEST(CInterface, RecordsPastFourGiBAreTheirOwnEnd) {
#ifdef DEZ_UNDER_TSAN
  GTEST_SKIP() << "one thread reads the table: nothing for ThreadSanitizer to see in 4 GiB of reading";
#endif
  struct statfs fs {};
  // A tmpfs keeps the file in memory. Without one, the empty second argument leaves the choice of
  // place to ScratchDir.
  deztest::ScratchDir dir("capi-4gib", ::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC ? "/dev/shm" : "");
  deztest::Table t;
  for (int i = 0; i < 255; ++i) t.AddField(Field::Empty("E" + std::to_string(i), 0, 255));
  const deztest::TableFiles files = t.Build();
  const uint64_t length = files.layout.recordLength;
  // The end of the last record that lies wholly within 2^32 bytes. With a length of 125, for
  // example, 4294967296 / 125 is 34359738, and times 125 that is 4294967250.
  const uint64_t limit = (uint64_t{1} << 32) / length * length;
  deztest::WriteFile(dir.path() + "/BIG.DBD", files.definition);
  const int fd = ::open((dir.path() + "/BIG.DBM").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Two records more than fit: the first becomes end_record and the second is the one counted
  // after it. The file is a hole that reads as zero bytes, and a status of 0 is a record to
  // deliver, so nothing has to be written.
  const bool sparse = ::ftruncate(fd, static_cast<off_t>(limit + 2 * length)) == 0;
  struct stat st {};
  // st_blocks counts units of 512 bytes. Less than 64 MiB in use shows that the file system really
  // left the hole empty; otherwise the test is skipped.
  const bool small = ::fstat(fd, &st) == 0 && st.st_blocks * 512 < 64 * 1024 * 1024;
  ::close(fd);
  if (!sparse || !small) GTEST_SKIP() << "the file system of " << dir.path() << " cannot hold a sparse file of 4 GiB";
  CTable table;
  table.table = dez_table_open((dir.path() + "/BIG.DBD").c_str(), nullptr, nullptr);
  ASSERT_NE(table.table, nullptr);
  const dez_row *row = nullptr;
  uint64_t pulled = 0;
  int status;
  while ((status = dez_table_next(table.table, &row)) == 1) ++pulled;
  // Divides without remainder, as limit is a multiple of the length.
  const uint64_t records = limit / length;
  EXPECT_EQ(status, -1);
  EXPECT_EQ(pulled, records);
  const std::string said =
      "the format addresses 4 GiB of data: records from " + std::to_string(records + 1) + " on are past it, not read";
  EXPECT_EQ(dez_error_code(dez_table_error(table.table)), DEZ_ERROR_ADDRESS_LIMIT);
  // The error and the single warning must say the same, so both are compared with one string.
  EXPECT_EQ(dez_error_reason(dez_table_error(table.table)), said);
  const dez_accounting *a = dez_table_accounting(table.table);
  EXPECT_EQ(a->end, DEZ_END_ADDRESS_LIMIT);
  EXPECT_STREQ(dez_end_name(static_cast<dez_end>(a->end)), "address limit");
  EXPECT_EQ(a->records, records);
  EXPECT_EQ(a->end_record, static_cast<int64_t>(records + 1));
  EXPECT_EQ(a->records_after_end, 1);
  EXPECT_EQ(a->record_length, static_cast<int64_t>(length));
  EXPECT_EQ(WarningsOf(a), std::vector<std::string>{said});
}

// The texts come from the accounting alone: any end, counted in the singular and the plural.
TEST(CInterface, AccountingWarningTexts) {
  // Fills an accounting by hand, without a table, which reaches numbers no small file could give.
  // Members not set stay zero from the braces.
  auto with = [](int end, uint64_t records, int64_t endRecord, int64_t after, int64_t length, int64_t slots,
                 int64_t trailing, int64_t size, uint64_t endOffset, uint64_t replaced, const char *encoding) {
    dez_accounting a{};
    a.end = end;
    a.records = records;
    // Follows the rule of real accountings: without a record length the skipped count is unknown,
    // given as -1.
    a.skipped = length > 0 ? 0 : -1;
    a.end_record = endRecord;
    a.records_after_end = after;
    a.record_length = length;
    a.slots = slots;
    a.trailing_bytes = trailing;
    a.data_size = size;
    a.end_offset = endOffset;
    a.replaced = replaced;
    a.encoding = encoding;
    return a;
  };
  // After an end mark without a record length the rest is counted in bytes, less the status byte
  // of the mark: 96 - 48 - 1 is 47. With a length it is slots less end record: 111 - 11 is 100. A
  // null encoding is named cp437 in the text.
  struct Case {
    const char *name;
    dez_accounting accounting;
    std::vector<std::string> warnings;
  } const kCases[] = {
      {"clean", with(DEZ_END_OF_FILE, 5, -1, 0, 10, 5, 0, 50, 50, 0, "cp437"), {}},
      {"one replaced",
       with(DEZ_END_OF_FILE, 5, -1, 0, 10, 5, 0, 50, 50, 1, "latin1"),
       {"1 character not valid in latin1 replaced by U+FFFD"}},
      {"not reached",
       with(DEZ_END_NOT_REACHED, 2, -1, -1, -1, -1, -1, 50, 20, 2, nullptr),
       {"2 characters not valid in cp437 replaced by U+FFFD"}},
      {"cut, records after",
       with(DEZ_END_CUT_RECORD, 4, 5, 2, 10, 7, 0, 70, 40, 0, "cp437"),
       {"data ends inside record 5; 2 records after it not read"}},
      {"end mark, records and a byte",
       with(DEZ_END_MARK, 10, 11, 100, 48, 111, 1, 48 * 111 + 1, 480, 0, "cp437"),
       {"end mark at record 11; 100 records and 1 byte after it not read"}},
      {"end mark, one record",
       with(DEZ_END_MARK, 1, 2, 1, 48, 3, 0, 144, 48, 0, "cp437"),
       {"end mark at record 2; 1 record after it not read"}},
      {"end mark by offset",
       with(DEZ_END_MARK, 1, -1, -1, -1, -1, -1, 96, 48, 0, "cp437"),
       {"end mark at byte offset 48; 47 bytes after it not read"}},
      {"end mark by offset, one byte",
       with(DEZ_END_MARK, 0, -1, -1, -1, -1, -1, 2, 0, 0, "cp437"),
       {"end mark at byte offset 0; 1 byte after it not read"}},
      {"address limit, replaced",
       with(DEZ_END_ADDRESS_LIMIT, 34359738, 34359739, 640261, 125, 35000000, 0, 4375000000, 4294967250, 3, "utf-8"),
       {"3 characters not valid in utf-8 replaced by U+FFFD",
        "the format addresses 4 GiB of data: records from 34359739 on are past it, not read"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WarningsOf(&c.accounting), c.warnings);
  }
  // Cut to the buffer as snprintf cuts.
  const dez_accounting cutOne = kCases[3].accounting;
  char small[5];
  // The case is picked by its position, so putting another before it changes what is tested. Five
  // bytes take "data" and the terminator, while the result is the full length.
  EXPECT_EQ(dez_accounting_warning(&cutOne, 0, small, sizeof small), kCases[3].warnings[0].size());
  EXPECT_STREQ(small, "data");
  EXPECT_EQ(dez_accounting_warning(&cutOne, 0, nullptr, 0), kCases[3].warnings[0].size());
  EXPECT_EQ(dez_accounting_warning_count(nullptr), 0u);
  EXPECT_EQ(dez_accounting_warning(nullptr, 0, small, sizeof small), 0u);
  // The order is that of the dez_end values from 0 to 4, because the loop casts the index.
  const char *const kEnds[] = {"stopped", "end of file", "end mark", "cut record", "address limit"};
  for (int e = 0; e < 5; ++e) EXPECT_STREQ(dez_end_name(static_cast<dez_end>(e)), kEnds[e]);
}

TEST(CInterface, VersionAndNames) {
  EXPECT_STREQ(dez_version(), DEZ_VERSION_STRING);
  // Two decimal digits each for minor and patch, so 1.2.3 would be 10203 and versions compare as
  // plain numbers while both stay below 100.
  EXPECT_EQ(DEZ_VERSION_NUMBER, DEZ_VERSION_MAJOR * 10000 + DEZ_VERSION_MINOR * 100 + DEZ_VERSION_PATCH);
  // Listed by the numeric value of dez_kind, 0 to 7. A kind put in between would shift the names
  // after it and break this check.
  const char *const kNames[] = {"null", "text", "int32", "int64", "float32", "float64", "date", "time"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(dez_kind_name(static_cast<dez_kind>(k)), kNames[k]);
    // A C caller may pass any int; C++ forms one outside the kinds only by this cast, which is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
  EXPECT_STREQ(dez_kind_name(static_cast<dez_kind>(8)), "unknown");
#pragma GCC diagnostic pop
  dez_options o;
  dez_options_init(&o);
  // These defaults are what the other tests rely on when they pass null options: é for 0x82, month
  // before day, and 05 read as 2005.
  EXPECT_STREQ(o.encoding, "cp437");
  EXPECT_EQ(o.dates, DEZ_DATES_ISO);
  EXPECT_EQ(o.century_from, 1930);
  EXPECT_EQ(o.date_order, DEZ_DATE_ORDER_MDY);
}

}  // namespace
