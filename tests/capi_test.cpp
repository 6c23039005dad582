// Tests of the pull reading (Table::ReadNext) and of the C API of dez/dez.h over it: records pulled
// one at a time are the records Read pushes, values come decoded and rendered as dez prints them, and
// every failure carries the path, a reason and a code.
#include <sys/stat.h>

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
  void OnValue(size_t field, const dezhost::Value &v) override {
    current_ += std::to_string(field) + "=" + std::to_string(static_cast<int>(v.type)) + ":" + std::string(v.text) +
                "/" + std::to_string(v.integer) + "/" + std::to_string(v.real) + "/" + std::to_string(v.real32) + "|";
  }
};

deztest::Table SampleTable() {
  deztest::Table t;
  t.AddField(Field::Text("NAME", 8));
  t.AddField(Field::Int("N4", 4));
  t.AddField(Field::Int("N8", 8));
  t.AddField(Field::Real("R4", 1, 4, 8, 2));
  t.AddField(Field::Real("R8", 2, 8, 10, 3));
  t.AddField(Field::Text("CAF\x82", 4));
  t.AddRecord({deztest::Text("Jos\x82"), deztest::Int32(-7), deztest::Raw({1, 0, 0, 0, 0, 0, 0, 0x80}),
               deztest::Float(0.1f), deztest::Double(2500.75), deztest::Text("a,b")});
  t.AddRecord({deztest::Text("gone")}, 1);
  t.AddRecord({deztest::Text(""), deztest::Int32(INT32_MIN), deztest::Zero(),
               deztest::Float(std::numeric_limits<float>::infinity()), deztest::Double(1e21), deztest::Text("x")},
              2);
  t.AddRecord({deztest::Text("last"), deztest::Int32(3), deztest::Zero(), deztest::Float(-0.5f), deztest::Double(0.3),
               deztest::Zero()},
              14);
  return t;
}

class PullTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return scratch_.path() + "/" + name; }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }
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
  auto with = [](auto change) {
    deztest::Table t = SampleTable();
    change(t);
    return t;
  };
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
    const dezhost::ReadResult whole = table->Read(pushed);
    Collect pulled;
    dezhost::ReadResult r;
    uint64_t count = 0;
    while ((r = table->ReadNext(pulled)).records == 1) {
      EXPECT_FALSE(r.endOfData);
      ASSERT_LT(++count, 100u);
    }
    EXPECT_TRUE(r.endOfData);
    EXPECT_EQ(r.cutRecord, c.cut);
    EXPECT_EQ(r.endPosition, whole.endPosition);
    EXPECT_EQ(count, c.records);
    EXPECT_EQ(whole.records, c.records);
    EXPECT_EQ(pulled.records, pushed.records);
    const dezhost::ReadResult again = table->ReadNext(pulled);
    EXPECT_EQ(again.records, 0u);
    EXPECT_TRUE(again.endOfData);
    EXPECT_EQ(again.cutRecord, c.cut);
    // Reading everything again is still possible after the pulls, by either way.
    Collect later;
    EXPECT_EQ(table->Read(later).records, c.records);
    EXPECT_EQ(later.records, pushed.records);
    table->Rewind();
    Collect rewound;
    while (table->ReadNext(rewound).records == 1) {
    }
    EXPECT_EQ(rewound.records, pushed.records);
  }
}

struct CTable {
  dez_table *table = nullptr;
  ~CTable() { dez_table_close(table); }
};

std::string Format(const dez_value *v) {
  char text[64];
  const size_t n = dez_value_format(v, text, sizeof text);
  EXPECT_LT(n, sizeof text);
  return text;
}

TEST_F(PullTest, TheCInterfaceGivesFieldsAndTypedDecodedValues) {
  CTable t;
  dez_error *error = nullptr;
  t.table = dez_table_open(Write("SAMPLE", SampleTable()).c_str(), nullptr, &error);
  ASSERT_NE(t.table, nullptr) << dez_error_reason(error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(dez_table_path(t.table), Path("SAMPLE.DBD"));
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
      EXPECT_EQ(length, 5u);
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 1)), -7);
      EXPECT_EQ(dez_value_double(dez_row_value(row, 1)), -7.0);
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 2)), -9223372036854775807);
      EXPECT_EQ(dez_value_float(dez_row_value(row, 3)), 0.1f);
      EXPECT_EQ(dez_value_double(dez_row_value(row, 3)), static_cast<double>(0.1f));
      EXPECT_EQ(dez_value_double(dez_row_value(row, 4)), 2500.75);
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 4)), 2500);
      EXPECT_EQ(dez_value_text(dez_row_value(row, 1), &length), nullptr);
      EXPECT_EQ(length, 0u);
      int y = -1;
      EXPECT_EQ(dez_value_date(name, &y, nullptr, nullptr), -1);
      EXPECT_EQ(y, -1);
      EXPECT_EQ(dez_value_time(name, nullptr, nullptr, nullptr), -1);
      EXPECT_EQ(dez_row_value(row, 6), nullptr);
    }
    if (got.size() == 2) {
      EXPECT_EQ(dez_value_kind(dez_row_value(row, 1)), DEZ_KIND_NULL);  // INT32_MIN marks no value
      EXPECT_EQ(dez_value_int64(dez_row_value(row, 3)), 0);             // inf has no integer
    }
  }
  EXPECT_EQ(got, kTexts);
  EXPECT_EQ(dez_table_records(t.table), 3u);
  EXPECT_EQ(dez_table_next(t.table, &row), 0);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(dez_table_error(t.table), nullptr);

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
  EXPECT_EQ(dez_value_format(credit, nullptr, 0), 7u);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(dez_value_format(credit, small, sizeof small), 7u);
  EXPECT_STREQ(small, "250");
  char exact[8];
  EXPECT_EQ(dez_value_format(credit, exact, sizeof exact), 7u);
  EXPECT_STREQ(exact, "2500.75");
  char one[1] = {'x'};
  EXPECT_EQ(dez_value_format(dez_row_value(row, 0), one, 1), 5u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(dez_value_format(nullptr, exact, sizeof exact), 0u);
  EXPECT_STREQ(exact, "");
}

TEST_F(PullTest, ADataEndInsideARecordIsAnErrorAfterTheRecordsBeforeIt) {
  deztest::Table cut = SampleTable();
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
  EXPECT_STREQ(dez_error_reason(error), "data ends inside record 2");
  EXPECT_EQ(dez_error_path(error), Path("CUT.DBD"));
  EXPECT_EQ(dez_table_next(t.table, &row), 0);
  EXPECT_EQ(dez_table_rewind(t.table), 0);  // the records before the cut come again, then the cut
  EXPECT_EQ(dez_table_error(t.table), nullptr);
  EXPECT_EQ(dez_table_next(t.table, &row), 1);
  EXPECT_EQ(dez_table_next(t.table, &row), -1);
  EXPECT_EQ(dez_error_code(dez_table_error(t.table)), DEZ_ERROR_CUT_RECORD);
  EXPECT_EQ(dez_table_next(t.table, nullptr), -1);
  EXPECT_EQ(dez_error_code(dez_table_error(t.table)), DEZ_ERROR_ARGUMENT);
  EXPECT_EQ(dez_table_next(nullptr, &row), -1);
}

TEST_F(PullTest, OpenFailuresCarryPathReasonAndCode) {
  deztest::Table damaged = SampleTable();
  damaged.OverrideWord(deztest::Word::L3, 8);
  Write("DAMAGED", damaged);
  WriteBytes("EMPTY.DBD", {});
  WriteBytes("EMPTY.dbm", {});
  WriteBytes("LONELY.DBD", SampleTable().Build().definition);
  Write("GOOD", SampleTable());
  ::mkdir(Path("DIR.DBD").c_str(), 0755);
  dez_options badDates;
  dez_options_init(&badDates);
  badDates.dates = 7;
  dez_options badOrder;
  dez_options_init(&badOrder);
  badOrder.date_order = -1;
  dez_options unknownEncoding;
  dez_options_init(&unknownEncoding);
  unknownEncoding.encoding = "no-such-encoding";
  struct Case {
    const char *file;
    const dez_options *options;
    dez_code code;
    int systemError, filterStatus;
    const char *reason;  // null: any
  } const kCases[] = {
      {"DAMAGED.DBD", nullptr, DEZ_ERROR_DAMAGED, 0, 9, "damaged definition file"},
      {"EMPTY.DBD", nullptr, DEZ_ERROR_UNREADABLE, 0, 10, "empty or unreadable definition file"},
      {"LONELY.DBD", nullptr, DEZ_ERROR_NO_DATA_FILE, 0, 12, "data file not found (tried LONELY.dbm, LONELY.DBM)"},
      {"MISSING.DBD", nullptr, DEZ_ERROR_SYSTEM, ENOENT, 0, "No such file or directory"},
      {"DIR.DBD", nullptr, DEZ_ERROR_SYSTEM, EISDIR, 0, "Is a directory"},
      {"GOOD.DBD", &badDates, DEZ_ERROR_ARGUMENT, 0, 0, "invalid options"},
      {"GOOD.DBD", &badOrder, DEZ_ERROR_ARGUMENT, 0, 0, "invalid options"},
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
    if (c.reason != nullptr) {
      EXPECT_STREQ(dez_error_reason(error), c.reason);
    }
    EXPECT_GT(std::strlen(dez_error_reason(error)), 0u);
    dez_error_free(error);
    // Without a place for the error, the failure is still a null table.
    EXPECT_EQ(dez_table_open(Path(c.file).c_str(), c.options, nullptr), nullptr);
  }
  dez_error *error = nullptr;
  EXPECT_EQ(dez_table_open(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(dez_error_code(error), DEZ_ERROR_ARGUMENT);
  dez_error_free(error);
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
  century.century_from = 1900;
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
    EXPECT_EQ(dez_field_kind(table.table, 0), c.dateKind);
    EXPECT_EQ(dez_field_kind(table.table, 1), c.options == &asIs ? DEZ_KIND_TEXT : DEZ_KIND_TIME);
    const dez_row *row = nullptr;
    ASSERT_EQ(dez_table_next(table.table, &row), 1);
    EXPECT_EQ(Format(dez_row_value(row, 0)), c.first);
    int y = -1, m = -1, d = -1;
    EXPECT_EQ(dez_value_date(dez_row_value(row, 0), &y, &m, &d), c.dateKind == DEZ_KIND_DATE ? 0 : -1);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    int h = -1, mi = -1, sec = -1;
    if (c.options != &asIs) {
      EXPECT_EQ(Format(dez_row_value(row, 1)), "14:30:05");
      EXPECT_EQ(dez_value_time(dez_row_value(row, 1), &h, &mi, &sec), 0);
      EXPECT_EQ(h * 10000 + mi * 100 + sec, 143005);
    } else {
      EXPECT_EQ(Format(dez_row_value(row, 1)), "14:30:05");
      EXPECT_EQ(dez_value_time(dez_row_value(row, 1), &h, &mi, &sec), -1);
    }
    ASSERT_EQ(dez_table_next(table.table, &row), 1);
    EXPECT_EQ(Format(dez_row_value(row, 0)), c.second);
  }
}

TEST(CInterface, VersionAndNames) {
  EXPECT_STREQ(dez_version(), DEZ_VERSION_STRING);
  EXPECT_EQ(DEZ_VERSION_NUMBER, DEZ_VERSION_MAJOR * 10000 + DEZ_VERSION_MINOR * 100 + DEZ_VERSION_PATCH);
  const char *const kNames[] = {"null", "text", "int32", "int64", "float32", "float64", "date", "time"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(dez_kind_name(static_cast<dez_kind>(k)), kNames[k]);
    // A C caller may pass any int; C++ forms one outside the kinds only by this cast, which is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
  EXPECT_STREQ(dez_kind_name(static_cast<dez_kind>(8)), "unknown");
#pragma GCC diagnostic pop
  dez_options o;
  dez_options_init(&o);
  EXPECT_STREQ(o.encoding, "cp437");
  EXPECT_EQ(o.dates, DEZ_DATES_ISO);
  EXPECT_EQ(o.century_from, 1930);
  EXPECT_EQ(o.date_order, DEZ_DATE_ORDER_MDY);
}

}  // namespace
