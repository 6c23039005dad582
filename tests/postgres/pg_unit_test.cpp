// The PostgreSQL target without a server: the URIs as messages show them, and the bytes of the binary
// COPY tuples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "export/Ddl.h"
#include "export/Numeric.h"
#include "export/postgres/CopyEncoder.h"
#include "export/postgres/Loader.h"
#include "export/postgres/Uri.h"

namespace {

TEST(PgUri, RecognisedSchemes) {
  EXPECT_TRUE(dezpg::IsPostgresUri("postgresql://h/db"));
  EXPECT_TRUE(dezpg::IsPostgresUri("postgres://"));
  EXPECT_TRUE(dezpg::IsPostgresUri("PostgreSQL://h"));
  EXPECT_FALSE(dezpg::IsPostgresUri("postgresql:/h"));
  EXPECT_FALSE(dezpg::IsPostgresUri("out.db"));
  EXPECT_FALSE(dezpg::IsPostgresUri("postgresql.csv"));
}

TEST(PgUri, RedactionLeavesNoPassword) {
  struct {
    const char *uri;
    const char *shown;
  } const cases[] = {
      {"postgresql://host/db", "postgresql://host/db"},
      {"postgresql://ann:s3cret@host:5433/db", "postgresql://ann@host:5433/db"},
      {"postgresql://ann:s3cret@host", "postgresql://ann@host"},
      {"postgresql://ann@host/db?sslmode=require", "postgresql://ann@host/db?sslmode=require"},
      {"postgresql:///db?password=s3cret&host=/tmp", "postgresql:///db?host=/tmp"},
      {"postgresql:///db?host=/tmp&password=s3cret", "postgresql:///db?host=/tmp"},
      {"postgresql:///db?pass%77ord=s3cret", "postgresql:///db"},
      {"postgres://a:b:c@h?password", "postgres://a@h"},
      {"postgresql://:pw@h/db", "postgresql://@h/db"},
      {"postgresql://us%40er:p%40ss@h/db", "postgresql://us%40er@h/db"},
  };
  for (const auto &c : cases) {
    const std::string shown = dezpg::RedactUri(c.uri);
    EXPECT_EQ(shown, c.shown) << c.uri;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << c.uri;
  }
}

TEST(PgUri, KeywordConnectionStrings) {
  struct {
    const char *text;
    bool connection;
    const char *shown;
  } const cases[] = {
      {"host=/run/pg dbname=sales", true, "host=/run/pg dbname=sales"},
      {"dbname=sales", true, "dbname=sales"},
      {"service=prod", true, "service=prod"},
      {"  host = db.example.com  user=ann password=s3cret ", true, "host = db.example.com user=ann"},
      {"dbname='my db' password='s3 c\\'ret'", true, "dbname='my db'"},
      {"user=ann password=s3cret", false, "user=ann"},  // names no server nor database
      {"out.db", false, "out.db"},
      {"dbname=x password='s3cret", false, "dbname=x password='s3cret"},  // no closing quote: not the form
      {"a=b=c.csv", false, "a=b=c.csv"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dezpg::IsKeywordConnection(c.text), c.connection) << c.text;
    EXPECT_EQ(dezpg::IsConnectionString(c.text), c.connection) << c.text;
    if (c.connection) {
      EXPECT_EQ(dezpg::RedactUri(c.text), c.shown) << c.text;
    }
  }
  EXPECT_TRUE(dezpg::IsConnectionString("postgresql://h/db"));
  EXPECT_FALSE(dezpg::IsKeywordConnection("postgresql://h/db?host=/x"));
}

// The spans, overwritten, leave no password and change nothing else.
TEST(PgUri, PasswordSpans) {
  struct {
    const char *text;
    const char *overwritten;
  } const cases[] = {
      {"postgresql://ann:s3cret@host/db", "postgresql://ann:xxxxxx@host/db"},
      {"postgresql://ann@host/db", "postgresql://ann@host/db"},
      {"postgresql://ann:s3cret@h1,h2/db?password=s3cret&sslmode=require",
       "postgresql://ann:xxxxxx@h1,h2/db?password=xxxxxx&sslmode=require"},
      {"postgres://a:b:c@h?pass%77ord=s3cret", "postgres://a:xxx@h?pass%77ord=xxxxxx"},
      {"postgresql:///db?password=", "postgresql:///db?password="},
      {"host=/tmp password=s3cret dbname=x", "host=/tmp password=xxxxxx dbname=x"},
      {"host=/tmp password = 's3 cret'", "host=/tmp password = 'xxxxxxx'"},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    for (const auto &[offset, length] : dezpg::PasswordSpans(text)) text.replace(offset, length, length, 'x');
    EXPECT_EQ(text, c.overwritten) << c.text;
  }
}

TEST(PgCopy, DatesAndTimesInTheServersUnits) {
  EXPECT_EQ(dezpg::PgDate(2000, 1, 1), 0);
  EXPECT_EQ(dezpg::PgDate(1999, 12, 31), -1);
  EXPECT_EQ(dezpg::PgDate(2000, 3, 1), 60);  // 2000 is a leap year
  EXPECT_EQ(dezpg::PgDate(1970, 1, 1), -10957);
  EXPECT_EQ(dezpg::PgDate(1900, 3, 1), -36465);  // 1900 is not
  EXPECT_EQ(dezpg::PgDate(2024, 2, 29), 8825);
  EXPECT_EQ(dezpg::PgTime(0, 0, 0), 0);
  EXPECT_EQ(dezpg::PgTime(23, 59, 59), int64_t{86399} * 1000000);
  EXPECT_EQ(dezpg::PgTime(1, 2, 3), int64_t{3723} * 1000000);
}

TEST(PgCopy, HeaderAndTrailer) {
  const std::string header(dezpg::CopyHeader());
  EXPECT_EQ(header, std::string("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19));
  EXPECT_EQ(std::string(dezpg::CopyTrailer()), "\xff\xff");
}

dezhost::Field FieldOf(dezhost::ValueType type) {
  dezhost::Field field;
  field.type = type;
  return field;
}

TEST(PgCopy, TupleBytesOfEveryType) {
  const std::vector<dezhost::Field> fields = {
      FieldOf(dezhost::ValueType::kInt32),   FieldOf(dezhost::ValueType::kInt64), FieldOf(dezhost::ValueType::kFloat32),
      FieldOf(dezhost::ValueType::kFloat64), FieldOf(dezhost::ValueType::kText),  FieldOf(dezhost::ValueType::kText),
      FieldOf(dezhost::ValueType::kNull)};
  std::string error;
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  ASSERT_TRUE(codec) << error;
  dez::OutBuffer out(dez::OutBuffer::kInMemory, 16);
  dezpg::CopyEncoder encoder(fields, *codec, out);
  dezhost::Value v;
  v.type = dezhost::ValueType::kInt32;
  v.integer = -2;
  encoder.OnValue(0, v);
  v.type = dezhost::ValueType::kInt64;
  v.integer = 0x0102030405060708;
  encoder.OnValue(1, v);
  v.type = dezhost::ValueType::kFloat32;
  v.real32 = 1.5f;
  encoder.OnValue(2, v);
  v.type = dezhost::ValueType::kFloat64;
  v.real = -0.0;
  encoder.OnValue(3, v);
  v.type = dezhost::ValueType::kText;
  v.text = "\x84x";  // cp437 a-umlaut: two bytes of UTF-8
  encoder.OnValue(4, v);
  // Field 5 sends nothing; field 6 has no values.
  EXPECT_TRUE(encoder.OnRecordEnd());
  const std::string expected = std::string("\0\7", 2) +                             // 7 fields
                               std::string("\0\0\0\4\xff\xff\xff\xfe", 8) +         // -2
                               std::string("\0\0\0\x08\1\2\3\4\5\6\7\x08", 12) +    // int8
                               std::string("\0\0\0\4\x3f\xc0\0\0", 8) +             // 1.5f
                               std::string("\0\0\0\x08\x80\0\0\0\0\0\0\0", 12) +    // -0.0
                               std::string("\0\0\0\3\xc3\xa4x", 7) +                // "äx"
                               std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8);  // two nulls
  EXPECT_EQ(std::string(out.Complete()), expected);

  // Dates and times in the server's units.
  const std::vector<dezhost::Field> clock = {FieldOf(dezhost::ValueType::kDate), FieldOf(dezhost::ValueType::kTime)};
  dez::OutBuffer clockOut(dez::OutBuffer::kInMemory, 16);
  dezpg::CopyEncoder clockEncoder(clock, *codec, clockOut);
  dezhost::Value d;
  d.type = dezhost::ValueType::kDate;
  d.date = {1999, 12, 31};
  clockEncoder.OnValue(0, d);
  dezhost::Value t;
  t.type = dezhost::ValueType::kTime;
  t.time = {0, 0, 1};
  clockEncoder.OnValue(1, t);
  EXPECT_TRUE(clockEncoder.OnRecordEnd());
  // 1999-12-31 is day -1; 00:00:01 is 1,000,000 microseconds.
  EXPECT_EQ(std::string(clockOut.Complete()), std::string("\0\2"
                                                          "\0\0\0\4\xff\xff\xff\xff"
                                                          "\0\0\0\x08\0\0\0\0\0\x0f\x42\x40",
                                                          22));

  // A dropped record leaves nothing; a record of nulls only is its count and seven -1 lengths.
  encoder.OnValue(0, v);
  encoder.OnRecordDropped();
  EXPECT_TRUE(encoder.OnRecordEnd());
  std::string nulls = std::string("\0\7", 2);
  for (int i = 0; i < 7; ++i) nulls += std::string("\xff\xff\xff\xff", 4);
  EXPECT_EQ(std::string(out.Complete()), expected + nulls);
}

TEST(PgNames, Declared) {
  EXPECT_EQ(dezpg::CreateTableSql("s", "t\"x", {{"a", "integer"}, {"B", "double precision"}}),
            "CREATE TABLE \"s\".\"t\"\"x\" (\n  \"a\" integer,\n  \"B\" double precision\n);\n");
}

// --numeric's values: dez's shortest text rounded half away from zero, in plain digits.
TEST(PgNumeric, RoundedDecimal) {
  struct {
    double value;
    int places;
    const char *text;
  } const cases[] = {
      {0.1, 2, "0.10"},
      {2.675, 2, "2.68"},
      {-2.675, 2, "-2.68"},
      {-0.004, 2, "0.00"},
      {-0.005, 2, "-0.01"},
      {9.995, 2, "10.00"},
      {255248.27, 2, "255248.27"},
      {1.5e-7, 2, "0.00"},
      {1.5e-7, 7, "0.0000002"},
      {123.0, 0, "123"},
      {0.5, 0, "1"},
      {0.0, 3, "0.000"},
      {1e20, 2, "100000000000000000000.00"},
      {-1234.5678, 3, "-1234.568"},
      {99.999, 1, "100.0"},
  };
  for (const auto &c : cases) {
    char out[dez::kDecimalRoom];
    const char *end = dez::RoundedDecimal(out, c.value, c.places);
    ASSERT_NE(end, nullptr) << c.value;
    EXPECT_EQ(std::string(static_cast<const char *>(out), end), c.text) << c.value << " " << c.places;
  }
  char out[dez::kDecimalRoom];
  const char *end = dez::RoundedDecimal(out, 0.125f, 2);
  EXPECT_EQ(std::string(static_cast<const char *>(out), end), "0.13");
  end = dez::RoundedDecimal(out, 0.1f, 3);  // the float's shortest text, 0.1, not 0.100000001
  EXPECT_EQ(std::string(static_cast<const char *>(out), end), "0.100");
  EXPECT_EQ(dez::RoundedDecimal(out, std::numeric_limits<double>::quiet_NaN(), 2), nullptr);
  EXPECT_EQ(dez::RoundedDecimal(out, -std::numeric_limits<double>::infinity(), 2), nullptr);
}

// The server's binary numeric: digit count, weight, sign, scale, then base-10000 digits, big-endian.
TEST(PgNumeric, BinaryForm) {
  const auto hex = [](const std::string &bytes) {
    std::string out;
    char two[3];
    for (const char c : bytes) {
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      out += two;
    }
    return out;
  };
  EXPECT_EQ(hex(dezpg::PgNumeric("0.10")),
            "0001ffff000000020"
            "3e8");
  EXPECT_EQ(hex(dezpg::PgNumeric("12345.6789")),
            "000300010000000400010929"
            "1a85");
  EXPECT_EQ(hex(dezpg::PgNumeric("-12.30")), "0002000040000002000c0bb8");
  EXPECT_EQ(hex(dezpg::PgNumeric("0.00")), "0000000000000002");
  EXPECT_EQ(hex(dezpg::PgNumeric("100000000.00")),
            "0001000200000002"
            "0001");
  EXPECT_EQ(hex(dezpg::PgNumeric("7")), "00010000000000000007");
}

// The server keeps 63 bytes of a name: dez declares names cut so, and unique once cut.
TEST(PgNames, CutToTheServersLength) {
  const std::string a70(70, 'a');
  const std::string a62(62, 'a');
  EXPECT_EQ(dez::FoldName(dez::Dialect::kPostgres, "Long" + a70, false), "long" + std::string(59, 'a'));
  EXPECT_EQ(dez::FoldName(dez::Dialect::kPostgres, "Long" + a70, true), "Long" + std::string(59, 'a'));
  // Not inside a character: 62 bytes, then a two-byte one.
  EXPECT_EQ(dez::FoldName(dez::Dialect::kPostgres, a62 + "\xc3\xa9", false), a62);
  EXPECT_EQ(dez::FoldName(dez::Dialect::kSqlite, a70, false), a70);
  const std::vector<std::string> names =
      dez::ColumnNames(dez::Dialect::kPostgres, {a70, a70 + "b", a70 + "c", "short"}, false);
  EXPECT_EQ(names, (std::vector<std::string>{std::string(63, 'a'), std::string(61, 'a') + "_2",
                                             std::string(61, 'a') + "_3", "short"}));
  for (const std::string &name : names) EXPECT_LE(name.size(), 63u);
}

}  // namespace
