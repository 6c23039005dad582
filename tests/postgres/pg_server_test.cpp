// The PostgreSQL target against the throwaway test server (cluster.sh): dez export -o postgresql://...
// run as a separate process, and psql to read back what the server holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "export/postgres/CopyEncoder.h"
#include "export/postgres/Loader.h"
#include "host/TextCodec.h"
#include "tests/postgres/PgCluster.h"
#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

class PgExport : public ::testing::Test {
 protected:
  void SetUp() override { db_ = pgtest::FreshDatabase(); }

  std::string Uri() const { return pgtest::Uri(db_); }
  std::string Sql(const std::string &sql) const { return pgtest::Psql(db_, sql); }
  bool HasTable(const std::string &qualified) const {
    return Sql("SELECT to_regclass('" + qualified + "') IS NOT NULL") == "t\n";
  }

  // Write: the table's two files in the scratch directory; the definition file's path.
  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(dir_.path(), name, table);
  }
  // WriteRepeated: a table of `records` copies of the one record `table` holds, for volume.
  std::string WriteRepeated(const std::string &name, const deztest::Table &table, size_t records) {
    return deztest::WriteRepeatedTable(dir_.path(), name, table, records);
  }

  // Dez: runs dez with `args` (and `env` set); `during`, when given, is called with the process id
  // every 20 ms or so until it answers true or the process ends, and must have answered true by then.
  deztest::Outcome Dez(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                       const std::function<bool(pid_t)> &during = nullptr) {
    deztest::RunOptions options;
    options.env = env;
    // A load of the 3M-record table takes over a minute under ThreadSanitizer on two cores.
    options.timeoutSeconds = 240;
    bool acted = false;
    auto last = std::chrono::steady_clock::now();
    if (during) {
      options.whileRunning = [&](pid_t pid) {
        const auto now = std::chrono::steady_clock::now();
        if (acted || now - last < std::chrono::milliseconds(20)) return;
        last = now;
        acted = during(pid);
      };
    }
    deztest::Outcome run = deztest::RunDez(dir_.path(), args, options);
    if (during) {
      EXPECT_TRUE(acted) << "dez ended before the test could act on it";
    }
    return run;
  }

  std::string db_;
  deztest::ScratchDir dir_{"dez_pg_"};
};

std::string HexOf(uint64_t bits, int bytes) {
  char text[24];
  std::snprintf(text, sizeof text, "\\x%0*llx", 2 * bytes, static_cast<unsigned long long>(bits));
  return text;
}
std::string HexOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return HexOf(bits, 4);
}
std::string HexOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return HexOf(bits, 8);
}

// PrivateTables: the tables a load made under a name of its own and left behind: none, ever.
const char kPrivateTables[] =
    "SELECT count(*) FROM pg_class WHERE relname LIKE 'dez_replacing%' OR relname LIKE 'dez_loading%'";

// Rows of two fields, an integer and a text, numbered from 1.
deztest::Table NumberedTable(int n) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 20));
  for (int i = 0; i < n; ++i) t.AddRecord({deztest::Int32(i + 1), deztest::Text("name " + std::to_string(i + 1))});
  return t;
}

TEST_F(PgExport, EveryTypeRoundTripsExactly) {
  deztest::Table t;
  t.AddField(Field::Text("T", 12));
  t.AddField(Field::Int("I1", 1));
  t.AddField(Field::Int("I2", 2));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Int("I8", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 2, 8, 12, 2));
  t.AddField(Field::Empty("E"));
  const float f4[] = {
      0.1f,  std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 16777216.0f,
      -0.0f, std::numeric_limits<float>::denorm_min()};
  const double f8[] = {
      0.1,  std::numeric_limits<double>::infinity(),  -std::numeric_limits<double>::quiet_NaN(), 1.0 / 3,
      -0.0, std::numeric_limits<double>::denorm_min()};
  const char *texts[] = {"plain", "a,b \"q\"", "x\ty\\z\r\n\x01w", "", "\x84\x94\x81", "'; DROP --"};
  const int64_t i8[] = {-9000000000, 0, INT64_MAX, 1, -1, INT64_MIN + 1};
  for (int r = 0; r < 6; ++r) {
    t.AddRecord({r == 3 ? deztest::Zero() : deztest::Text(texts[r]),
                 deztest::Int8(r == 0 ? INT8_MIN : static_cast<int8_t>(r - 3)),
                 deztest::Int16(static_cast<int16_t>(-300 * r)), deztest::Int32(r == 2 ? INT32_MAX : 123456 * r),
                 deztest::Int64(i8[r]), deztest::Float(f4[r]), deztest::Double(f8[r])});
  }
  const std::string table = Write("TYPED", t);
  const deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  EXPECT_EQ(Sql("SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) "
                "FROM information_schema.columns WHERE table_name = 'typed'"),
            "t text, i1 integer, i2 integer, i4 integer, i8 bigint, f4 real, f8 double precision, e text\n");
  const std::string rows =
      Sql("SELECT coalesce(t, '<null>'), coalesce(i1::text, '<null>'), i2, i4, i8, float4send(f4), float8send(f8), e "
          "IS NULL FROM typed "
          "ORDER BY i2 DESC");
  std::string expected;
  // An empty text is an empty text; the smallest one-byte integer is the filter's missing value.
  const char *utf8[] = {"plain", "a,b \"q\"", "x\ty\\z\r\n\x01w", "", "\xc3\xa4\xc3\xb6\xc3\xbc", "'; DROP --"};
  for (int r = 0; r < 6; ++r) {
    expected += std::string(utf8[r]) + "|" + (r == 0 ? "<null>" : std::to_string(r - 3)) + "|" +
                std::to_string(-300 * r) + "|" + std::to_string(r == 2 ? INT32_MAX : 123456 * r) + "|" +
                std::to_string(i8[r]) + "|" + HexOf(f4[r]) + "|" + HexOf(f8[r]) + "|t\n";
  }
  EXPECT_EQ(rows, expected);
}

// ConnectTimeoutOf: the connect_timeout a connection of `server` was made with.
std::string ConnectTimeoutOf(const dezpg::Server &server) {
  std::string error;
  PGconn *conn = server.Connect(&error);
  EXPECT_NE(conn, nullptr) << error;
  if (conn == nullptr) return "";
  std::string timeout;
  PQconninfoOption *options = PQconninfo(conn);
  for (PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string(o->keyword) == "connect_timeout" && o->val != nullptr) timeout = o->val;
  }
  PQconninfoFree(options);
  PQfinish(conn);
  return timeout;
}

// 10 s unless the URI says otherwise.
TEST_F(PgExport, ConnectTimeout) {
  dezpg::TargetOptions options;
  std::string error;
  options.uri = Uri();
  auto server = dezpg::Server::Open(options, &error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(ConnectTimeoutOf(*server), "10");
  options.uri = Uri() + "&connect_timeout=3";
  server = dezpg::Server::Open(options, &error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(ConnectTimeoutOf(*server), "3");
}

// Dates and times as the host decides them, through the library: the server takes the binary forms.
TEST_F(PgExport, DatesAndTimesRoundTrip) {
  deztest::Table t;
  t.AddField(Field::Date("D"));
  t.AddField(Field::Time("TM"));
  const char *stored[][2] = {{"123199", "235959"}, {"010100", "000000"}, {"022924", "120001"}, {"070429", "000001"}};
  for (const auto &r : stored) t.AddRecord({deztest::Text(r[0]), deztest::Text(r[1])});
  t.AddRecord({deztest::Zero(), deztest::Zero()});
  const std::string path = Write("CLOCK", t);
  dezhost::OpenError openError;
  auto table = dezhost::Table::Open(path, &openError);
  ASSERT_TRUE(table) << openError.reason;
  ASSERT_TRUE(table->DetectKinds(1));
  ASSERT_EQ(table->fields()[0].type, dezhost::ValueType::kDate);
  ASSERT_EQ(table->fields()[1].type, dezhost::ValueType::kTime);

  dezpg::TargetOptions options;
  options.uri = Uri();
  std::string error;
  auto server = dezpg::Server::Open(options, &error);
  ASSERT_TRUE(server) << error;
  dezpg::TableLoad load(*server);
  ASSERT_TRUE(load.Begin("clock", {{"d", "date"}, {"tm", "time"}})) << load.error();
  auto codec = dezhost::TextCodec::Create("cp437", &error);
  dez::OutBuffer out(dez::OutBuffer::kInMemory, 1024);
  dezpg::CopyEncoder encoder(table->fields(), *codec, out);
  EXPECT_EQ(table->Read(encoder).records, 5u);
  ASSERT_TRUE(load.Put(out.Complete())) << load.error();
  ASSERT_TRUE(load.Commit()) << load.error();
  EXPECT_EQ(Sql("SELECT coalesce(d::text, '-') || ' ' || coalesce(tm::text, '-') FROM clock ORDER BY d NULLS LAST"),
            "1999-12-31 23:59:59\n2000-01-01 00:00:00\n2024-02-29 12:00:01\n2029-07-04 00:00:01\n- -\n");
  EXPECT_EQ(Sql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'clock'::regclass "
                "AND attnum > 0 ORDER BY attnum"),
            "date\ntime without time zone\n");
}

// Through dez: date and time columns (decided by the first pass) become date and time, and the table
// the export creates is the one dez schema --format sql --dialect postgres prints.
TEST_F(PgExport, SchemaPrintsWhatTheExportCreates) {
  deztest::Table t;
  t.AddField(Field::Int("No", 4));
  t.AddField(Field::Text("Name", 10));
  t.AddField(Field::Date("Since"));
  t.AddField(Field::Time("At"));
  t.AddField(Field::Real("Amount", 2, 8, 12, 2));
  t.AddField(Field::Int("name", 8));  // the same name as the second once folded
  t.AddRecord({deztest::Int32(1), deztest::Text("one"), deztest::Text("123199"), deztest::Text("235959"),
               deztest::Double(2.5), deztest::Int64(5)});
  t.AddRecord({deztest::Int32(2), deztest::Text("two"), deztest::Zero(), deztest::Text("000001"), deztest::Double(-1),
               deztest::Int64(-5)});
  const std::string table = Write("Ledger", t);
  deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT no, coalesce(since::text, '-'), at, amount, name_2 FROM ledger ORDER BY no"),
            "1|1999-12-31|23:59:59|2.5|5\n2|-|00:00:01|-1|-5\n");

  run = Dez({"schema", "-f", "sql", "--dialect", "postgres", table});
  ASSERT_EQ(run.status, 0) << run.err;
  Sql("CREATE SCHEMA printed");
  Sql("SET search_path = printed; " + run.out);
  const std::string columns =
      "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
      "information_schema.columns WHERE table_name = 'ledger' AND table_schema = ";
  EXPECT_EQ(Sql(columns + "'public'"),
            "no integer, name text, since date, at time without time zone, amount double precision, name_2 bigint\n");
  EXPECT_EQ(Sql(columns + "'printed'"), Sql(columns + "'public'"));
}

std::string Repeat(const std::string &text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Names past the server's 63 bytes: cut, unique once cut, and dez schema shows the same.
TEST_F(PgExport, LongNamesAreCutAsTheSchemaShows) {
  deztest::Table t;
  // 40 characters of two bytes each in UTF-8 (cp437 U-umlaut).
  const std::string longName(40, '\x9a');
  t.AddField(Field::Text(longName, 4));
  t.AddField(Field::Text(longName.substr(1) + "X", 4));
  t.AddRecord({deztest::Text("1"), deztest::Text("2")});
  const std::string table = Write(std::string(40, 'T') + std::string(40, 'U'), t);
  deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string cut = std::string(40, 't') + std::string(23, 'u');
  EXPECT_EQ(Sql("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
                "WHERE table_name = '" +
                cut + "'"),
            Repeat("\xc3\x9c", 31) + "," + Repeat("\xc3\x9c", 30) + "_2\n");
  EXPECT_EQ(Sql("SELECT * FROM " + cut), "1|2\n");
  run = Dez({"schema", "-f", "sql", "--dialect", "postgres", table});
  ASSERT_EQ(run.status, 0) << run.err;
  Sql("CREATE SCHEMA printed");
  Sql("SET search_path = printed; " + run.out);
  EXPECT_EQ(Sql("SELECT count(*) FROM (SELECT table_name, column_name, ordinal_position FROM "
                "information_schema.columns WHERE table_schema = 'printed' EXCEPT SELECT table_name, column_name, "
                "ordinal_position FROM information_schema.columns WHERE table_schema = 'public') d"),
            "0\n");
  EXPECT_NE(run.out.find("\"" + cut + "\""), std::string::npos) << run.out;
  // A second run meets the cut name, as the server knows it.
  run = Dez({"export", "-q", "-o", Uri(), table});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("table \"public\".\"" + cut + "\" already exists"), std::string::npos) << run.err;
}

// The date columns are guessed from the first records and checked as the records go in: a guess that
// does not hold (a value far down that is no date) loads the table again, as text.
TEST_F(PgExport, DateGuessThatFailsLoadsAgain) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Date("E"));
  for (int i = 0; i < 6000; ++i) {
    t.AddRecord({deztest::Int32(i), deztest::Text(i == 5990 ? "notadate" : "123199"), deztest::Text("010200")});
  }
  const std::string table = Write("GUESS", t);
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const deztest::Outcome run =
        Dez({"export", "-q", "-j", jobs, "--replace", "-o", Uri(), table}, {"DEZ_CHUNK_RECORDS=100"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Sql("SELECT string_agg(data_type, ',' ORDER BY ordinal_position) FROM information_schema.columns "
                  "WHERE table_name = 'guess'"),
              "integer,text,date\n");
    EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT d), min(d), max(d), min(e), max(e) FROM guess"),
              "6000|2|12/31/99|no/ta/da|2000-01-02|2000-01-02\n");
    EXPECT_EQ(Sql(kPrivateTables), "0\n");
  }
}

// --numeric: a real field with decimal places becomes numeric(width,places), each value the decimal dez
// prints rounded to those places, so that sums add up in decimal; binary COPY into the table dez makes,
// text COPY into one of another numeric type; dez schema --numeric declares the same.
TEST_F(PgExport, NumericSumsAddUpInDecimal) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Real("AMOUNT", 2, 8, 12, 2));  // width 12, 2 places
  t.AddField(Field::Real("RATE", 1, 4, 8, 3));     // float32, width 8, 3 places
  t.AddField(Field::Real("RATIO", 2, 8, 12, 0));   // no places: double precision still
  for (int i = 0; i < 1000; ++i) {
    t.AddRecord({deztest::Int32(i), deztest::Double(i == 0 ? 2.675 : 0.1), deztest::Float(0.1f), deztest::Double(0.1)});
  }
  const std::string table = Write("LEDGER", t);
  Sql("CREATE SCHEMA exact");
  ASSERT_EQ(Dez({"export", "-q", "-o", Uri(), table}).status, 0);
  deztest::Outcome run = Dez({"export", "-q", "--numeric", "--schema", "exact", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string types =
      "SELECT string_agg(format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM pg_attribute "
      "WHERE attnum > 0 AND attrelid = ";
  EXPECT_EQ(Sql(types + "'exact.ledger'::regclass"), "integer,numeric(12,2),numeric(8,3),double precision\n");
  EXPECT_EQ(Sql("SELECT sum(amount), sum(rate), min(amount), max(amount) FROM exact.ledger"),
            "102.58|100.000|0.10|2.68\n");
  // Split over several connections, each chunk's encoder the same.
  run = Dez({"export", "-q", "-j", "4", "--numeric", "--replace", "--schema", "exact", "-o", Uri(), table},
            {"DEZ_CHUNK_RECORDS=100"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT sum(amount), sum(rate), min(amount), max(amount) FROM exact.ledger"),
            "102.58|100.000|0.10|2.68\n");
  // Without it, the exact doubles' sum.
  EXPECT_NE(Sql("SELECT sum(amount) FROM public.ledger"), "102.58\n");
  EXPECT_EQ(Sql("SELECT sum(round(amount::numeric, 2)) FROM public.ledger"), "102.58\n");

  // Into a table of other numeric types (text COPY, the server converts).
  Sql("CREATE SCHEMA other; CREATE TABLE other.ledger (id bigint, amount numeric(14,4), rate numeric, ratio float8)");
  run = Dez({"export", "-q", "--numeric", "--append", "--schema", "other", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT sum(amount), sum(rate), max(amount) FROM other.ledger"), "102.5800|100.000|2.6800\n");

  run = Dez({"schema", "-f", "sql", "--dialect", "postgres", "--numeric", table});
  ASSERT_EQ(run.status, 0) << run.err;
  Sql("CREATE SCHEMA printed");
  Sql("SET search_path = printed; " + run.out);
  EXPECT_EQ(Sql(types + "'printed.ledger'::regclass"), Sql(types + "'exact.ledger'::regclass"));
  run = Dez({"schema", "-f", "sql", "--dialect", "mysql", "--numeric", table});
  EXPECT_NE(run.out.find("`AMOUNT` DECIMAL(12,2)"), std::string::npos) << run.out;
}

// -f sql --dialect postgres: the script, run by psql -f, makes the table the direct load makes, with the
// same values to the bit; also with --numeric, and in one transaction (a failing script leaves nothing).
TEST_F(PgExport, SqlScriptMakesWhatTheLoadMakes) {
  deztest::Table t;
  t.AddField(Field::Text("T", 12));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Int("I8", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 2, 8, 12, 2));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Time("TM"));
  const char *texts[] = {"plain", "a,b \"q\" 'x'", "x\ty\\z\r\n\x01w", "", "\x84\x94\x81", "\\."};
  const double f8[] = {
      0.1, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1.0 / 3, -0.0, 2.675};
  for (int r = 0; r < 6; ++r) {
    t.AddRecord({r == 3 ? deztest::Zero() : deztest::Text(texts[r]), deztest::Int32(r * 1000 - 2),
                 deztest::Int64(int64_t{r} << 40),
                 deztest::Float(r == 2 ? -std::numeric_limits<float>::infinity() : 0.1f * static_cast<float>(r)),
                 deztest::Double(f8[r]), r == 1 ? deztest::Zero() : deztest::Text("0229" + std::to_string(20 + r * 4)),
                 deztest::Text("12000" + std::to_string(r))});
  }
  const std::string table = Write("TYPED", t);
  const std::string columns =
      "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
      "information_schema.columns WHERE table_name = 'typed' AND table_schema = ";
  const std::string rows =
      "SELECT count(*) FROM (SELECT t, i4, i8, float4send(f4), %s, d, tm FROM %s EXCEPT ALL "
      "SELECT t, i4, i8, float4send(f4), %s, d, tm FROM %s) x";
  const auto except = [&](const std::string &a, const std::string &b, bool numeric) {
    const std::string real = numeric ? "f8::text" : "float8send(f8)";
    char sql[512];
    std::snprintf(sql, sizeof sql, rows.c_str(), real.c_str(), a.c_str(), real.c_str(), b.c_str());
    return Sql(sql);
  };
  for (const bool numeric : {false, true}) {
    SCOPED_TRACE(numeric ? "numeric" : "plain");
    Sql("DROP SCHEMA IF EXISTS direct CASCADE; DROP SCHEMA IF EXISTS script CASCADE; CREATE SCHEMA direct; CREATE "
        "SCHEMA script");
    std::vector<std::string> load = {"export", "-q", "--schema", "direct", "-o", Uri(), table};
    std::vector<std::string> script = {"export", "-q", "-f", "sql", "--dialect", "postgres", "-o", "typed.sql", table};
    if (numeric) {
      load.insert(load.begin() + 2, "--numeric");
      script.insert(script.begin() + 2, "--numeric");
    }
    ASSERT_EQ(Dez(load).status, 0);
    const deztest::Outcome run = Dez(script);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string psql = "PGOPTIONS='-c search_path=script' psql -X -q -v ON_ERROR_STOP=1 -h " +
                             pgtest::Quoted(pgtest::Host()) + " -U postgres -d " + db_ + " -f " +
                             pgtest::Quoted(dir_.path() + "/typed.sql") + " 2>&1";
    EXPECT_EQ(std::system(psql.c_str()), 0);
    EXPECT_EQ(Sql(columns + "'script'"), Sql(columns + "'direct'"));
    EXPECT_EQ(Sql("SELECT count(*) FROM script.typed"), "6\n");
    EXPECT_EQ(except("script.typed", "direct.typed", numeric), "0\n");
    EXPECT_EQ(except("direct.typed", "script.typed", numeric), "0\n");
  }
  // Run again: the table exists, the script fails, and its transaction leaves what was there.
  Sql("INSERT INTO script.typed (t) VALUES ('mine')");
  const std::string again = "PGOPTIONS='-c search_path=script' psql -X -q -v ON_ERROR_STOP=1 -h " +
                            pgtest::Quoted(pgtest::Host()) + " -U postgres -d " + db_ + " -f " +
                            pgtest::Quoted(dir_.path() + "/typed.sql") + " >/dev/null 2>&1";
  EXPECT_NE(std::system(again.c_str()), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM script.typed"), "7\n");
}

TEST_F(PgExport, EmptyTableIsCreatedWithoutRows) {
  const std::string table = Write("NOTHING", NumberedTable(0));
  const deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(HasTable("nothing"));
  EXPECT_EQ(Sql("SELECT count(*) FROM nothing"), "0\n");
}

TEST_F(PgExport, NamesThatNeedQuotes) {
  deztest::Table t;
  t.AddField(Field::Text("Order", 4));
  t.AddField(Field::Text("select", 4));
  t.AddField(Field::Text("a\"b c", 4));
  t.AddField(
      Field::Text("\x9a"
                  "BER",
                  4));                  // cp437 U-umlaut: only ASCII letters fold
  t.AddField(Field::Text("ORDER", 4));  // the same name as the first, ASCII case ignored
  t.AddRecord({deztest::Text("1"), deztest::Text("2"), deztest::Text("3"), deztest::Text("4"), deztest::Text("5")});
  const std::string table = Write("Mixed Case-1", t);
  const std::string columns =
      "SELECT string_agg(column_name, '|' ORDER BY ordinal_position) FROM information_schema.columns WHERE "
      "table_name = ";

  deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql(columns + "'mixed case-1'"),
            "order|select|a\"b c|\xc3\x9c"
            "ber|order_2\n");
  EXPECT_EQ(Sql("SELECT \"order\", \"select\", \"a\"\"b c\", \"order_2\" FROM \"mixed case-1\""), "1|2|3|5\n");

  run = Dez({"export", "-q", "--keep-case", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql(columns + "'Mixed Case-1'"),
            "Order|select|a\"b c|\xc3\x9c"
            "BER|ORDER_2\n");
}

TEST_F(PgExport, ExistingTableIsRefusedReplacedOrAppendedTo) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  ASSERT_EQ(Dez({"export", "-q", "-o", Uri(), table}).status, 0);
  Sql("INSERT INTO items VALUES (100, 'mine')");

  // Refused: the table stays as it was.
  deztest::Outcome run = Dez({"export", "-q", "-o", Uri(), table});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: " + table + ": " + Uri() +
                         ": table \"public\".\"items\" already exists (use --replace, --truncate or --append)\n");
  EXPECT_EQ(Sql("SELECT count(*), max(id) FROM items"), "4|100\n");

  run = Dez({"export", "-q", "--append", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT id), max(id) FROM items"), "7|4|100\n");

  run = Dez({"export", "-q", "--replace", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT string_agg(id || ' ' || name, ',' ORDER BY id) FROM items"), "1 name 1,2 name 2,3 name 3\n");

  run = Dez({"export", "-q", "--replace", "--append", "-o", Uri(), table});
  EXPECT_EQ(run.status, 2);
}

// A value the server refuses in the middle of the COPY (bytes that are not UTF-8, passed on by --encoding
// raw): the server's reason, and the old table as it was.
TEST_F(PgExport, RefusedValueLeavesTheOldTable) {
  deztest::Table t = NumberedTable(3000);
  t.AddRecord({deztest::Int32(-1), deztest::Text("caf\x82")});
  const std::string table = Write("ITEMS", t);
  Sql("CREATE TABLE items (old integer)");
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const deztest::Outcome run = Dez({"export", "-q", "-j", jobs, "--encoding", "raw", "--replace", "-o", Uri(), table},
                                     {"DEZ_CHUNK_RECORDS=100"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dez: " + table + ": " + Uri() + ": invalid byte sequence for encoding \"UTF8\": 0x82 (" +
                           (std::string(jobs) == "1" ? "record 3001, " : "") + "column name)\n");
    EXPECT_EQ(Sql("SELECT string_agg(column_name, ',') FROM information_schema.columns WHERE table_name = 'items'"),
              "old\n");
  }
}

// --append and --truncate into a table a DBA made: other but compatible types are converted by the
// server (text COPY), a column the table lacks is refused, and so is a value the server cannot convert,
// naming the column and the record; the table as it was in every refusal.
TEST_F(PgExport, AppendAndTruncateConvertOrRefuse) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  struct {
    const char *create;
    const char *reason;  // empty: loaded
  } const cases[] = {
      {"CREATE TABLE items (id bigint, name varchar(40), extra date)", ""},
      {"CREATE TABLE items (name text, id integer)", ""},  // the same columns in another order: COPY names them
      {"CREATE TABLE items (id integer, label text)", "table \"public\".\"items\" has no column \"name\""},
      {"CREATE TABLE items (id integer, name varchar(5))",
       "value too long for type character varying(5) (record 1, column name: \"name 1\")"},
      {"CREATE TABLE items (id date, name text)",
       "invalid input syntax for type date: \"1\" (record 1, column id: \"1\")"},
  };
  for (const char *mode : {"--append", "--truncate"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.create);
      Sql("DROP TABLE IF EXISTS items");
      Sql(c.create);
      Sql("INSERT INTO items (id) VALUES (" +
          std::string(std::string(c.create).find("id date") != std::string::npos ? "'2020-01-01'" : "7") + ")");
      const deztest::Outcome run = Dez({"export", "-q", mode, "-o", Uri(), table});
      if (*c.reason != '\0') {
        EXPECT_EQ(run.status, 1);
        const std::string verb = std::string(mode) == "--append" ? "cannot append: " : "cannot truncate and load: ";
        const bool ours = std::string(c.reason).rfind("table ", 0) == 0;
        EXPECT_EQ(run.err, "dez: " + table + ": " + Uri() + ": " + (ours ? verb : "") + c.reason + "\n");
        EXPECT_EQ(Sql("SELECT count(*) FROM items"), "1\n");
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(Sql("SELECT string_agg(id || ' ' || coalesce(name, '-'), ',' ORDER BY id) FROM items"),
                std::string(mode) == "--append" ? "1 name 1,2 name 2,3 name 3,7 -\n" : "1 name 1,2 name 2,3 name 3\n");
    }
  }
}

// Doubles into numeric(12,2), dates into timestamp, integers into text: the server's conversions.
TEST_F(PgExport, AppendConvertsToTheTablesTypes) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Real("AMOUNT", 2, 8, 12, 2));
  t.AddField(Field::Date("D"));
  t.AddRecord({deztest::Int32(1), deztest::Double(1234.5), deztest::Text("123199")});
  t.AddRecord({deztest::Int32(2), deztest::Double(0.1), deztest::Zero()});
  const std::string table = Write("LEDGER", t);
  Sql("CREATE TABLE ledger (id text, amount numeric(12,2), d timestamp)");
  const deztest::Outcome run = Dez({"export", "-q", "--append", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT id, amount, coalesce(d::text, '-') FROM ledger ORDER BY id"),
            "1|1234.50|1999-12-31 00:00:00\n2|0.10|-\n");
}

// --truncate keeps the table itself: its indexes, grants, triggers and the views on it.
TEST_F(PgExport, TruncateKeepsTheTableAndWhatHangsOnIt) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  Sql("CREATE TABLE items (id integer PRIMARY KEY, name text)");
  Sql("INSERT INTO items VALUES (100, 'old')");
  Sql("CREATE INDEX items_name ON items (name)");
  Sql("CREATE VIEW item_names AS SELECT name FROM items");
  Sql("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'dez_reader') THEN CREATE ROLE dez_reader; "
      "END IF; END$$");
  Sql("GRANT SELECT ON items TO dez_reader");
  Sql("CREATE TABLE loaded (n integer)");
  Sql("CREATE FUNCTION count_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN INSERT INTO loaded VALUES (NEW.id); "
      "RETURN NEW; END$$");
  Sql("CREATE TRIGGER counted AFTER INSERT ON items FOR EACH ROW EXECUTE FUNCTION count_row()");
  const std::string oid = Sql("SELECT 'items'::regclass::oid");
  const deztest::Outcome run = Dez({"export", "-q", "--truncate", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT 'items'::regclass::oid"), oid);
  EXPECT_EQ(Sql("SELECT string_agg(name, ',' ORDER BY name) FROM item_names"), "name 1,name 2,name 3\n");
  EXPECT_EQ(Sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'items'"),
            "items_name,items_pkey\n");
  EXPECT_EQ(Sql("SELECT has_table_privilege('dez_reader', 'items', 'SELECT')"), "t\n");
  EXPECT_EQ(Sql("SELECT string_agg(n::text, ',' ORDER BY n) FROM loaded"), "1,2,3\n");
  // A table that is not there is made, as without --truncate.
  Sql("DROP VIEW item_names; DROP TABLE items");
  ASSERT_EQ(Dez({"export", "-q", "--truncate", "-o", Uri(), table}).status, 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM items"), "3\n");
  EXPECT_EQ(Dez({"export", "--truncate", "--append", "-o", Uri(), table}).status, 2);
  EXPECT_EQ(Dez({"export", "--truncate", "-o", "x.csv", table}).status, 2);
}

TEST_F(PgExport, SchemaOptions) {
  const std::string table = Write("ITEMS", NumberedTable(2));
  deztest::Outcome run = Dez({"export", "-q", "--schema", "Archive", "-o", Uri(), table});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: " + Uri() + ": schema \"Archive\" does not exist (use --create-schema)\n");
  run = Dez({"export", "-q", "--schema", "Archive", "--create-schema", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM \"Archive\".items"), "2\n");
  EXPECT_FALSE(HasTable("public.items"));

  // Without --schema: the first schema of the search_path that exists.
  Sql("CREATE SCHEMA later");
  Sql("ALTER DATABASE " + db_ + " SET search_path = missing, later, public");
  run = Dez({"export", "-q", "-o", Uri(), table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM later.items"), "2\n");
}

TEST_F(PgExport, SeveralTablesInParallel) {
  std::vector<std::string> args = {"export", "-q", "-j", "4", "-o", Uri()};
  for (int k = 1; k <= 6; ++k) args.push_back(Write("T" + std::to_string(k), NumberedTable(1000 * k)));
  // One of them already exists: it fails alone, the others still go.
  Sql("CREATE TABLE t3 (x integer)");
  const deztest::Outcome run = Dez(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: " + args[8] + ": " + Uri() +
                         ": table \"public\".\"t3\" already exists (use --replace, --truncate or --append)\n");
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "t" + std::to_string(k);
    if (k == 3) continue;
    EXPECT_EQ(Sql("SELECT count(*), sum(id), min(name) FROM " + name),
              std::to_string(1000 * k) + "|" + std::to_string(1000 * k * (1000 * k + 1) / 2) + "|name 1\n");
  }
}

TEST_F(PgExport, SplitTableGivesTheRowsOfOneJob) {
  const std::string table = Write("BIG", NumberedTable(5000));
  Sql("CREATE SCHEMA one; CREATE SCHEMA split");
  ASSERT_EQ(Dez({"export", "-q", "-j", "1", "--schema", "one", "-o", Uri(), table}).status, 0);
  // Chunks of 7 records: many of them, on 4 threads, into the one COPY.
  const deztest::Outcome run =
      Dez({"export", "-q", "-j", "4", "--schema", "split", "-o", Uri(), table}, {"DEZ_CHUNK_RECORDS=7"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM split.big"), "5000\n");
  EXPECT_EQ(Sql("SELECT string_agg(id || name, ',' ORDER BY id, name) FROM one.big"),
            Sql("SELECT string_agg(id || name, ',' ORDER BY id, name) FROM split.big"));
  EXPECT_EQ(Sql("SELECT count(*) FROM (SELECT * FROM one.big EXCEPT ALL SELECT * FROM split.big) d"), "0\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_class WHERE relname LIKE 'dez_loading%'"), "0\n");
}

TEST_F(PgExport, BadPasswordAndUnreachableServerCreateNothing) {
  const std::string table = Write("ITEMS", NumberedTable(2));
  struct {
    std::string uri;
    std::string reason;  // a part of the message
  } const cases[] = {
      {pgtest::Uri(db_, "dez_password", "wrong-secret"), "password authentication failed for user \"dez_password\""},
      {"postgresql://postgres@/" + db_ + "?host=/nonexistent-dir", "/nonexistent-dir/.s.PGSQL.5432"},
      {"postgresql://postgres:other-secret@127.0.0.1:1/" + db_, "127.0.0.1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    // The connect timeout itself is PgExport.ConnectTimeout's; no test here times dez.
    const deztest::Outcome run = Dez({"export", "-q", "-o", c.uri, table});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("dez: postgresql://", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
    EXPECT_FALSE(HasTable("items"));
  }
  // The right password works, and the summary line does not show it.
  deztest::Outcome run = Dez({"export", "-v", "-o", pgtest::Uri(db_, "dez_password", "right-password"), table});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("postgresql://dez_password@/"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("right-password"), std::string::npos) << run.err;
  // So does libpq's environment, for what the URI leaves out.
  run =
      Dez({"export", "-q", "--replace", "-o", pgtest::Uri(db_, "dez_password"), table}, {"PGPASSWORD=right-password"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// LockHolder: a transaction of the test's own that holds a lock on a table until Release, so that a
// load is known to be waiting while the test looks at it.
class LockHolder {
 public:
  LockHolder(const std::string &db, const std::string &table, const std::string &mode = "ACCESS EXCLUSIVE") {
    conn_ = PQconnectdb(("dbname=" + db + " host=" + pgtest::Host() + " user=postgres").c_str());
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
    std::string error;
    EXPECT_TRUE(dezpg::Execute(conn_, "BEGIN; LOCK TABLE " + table + " IN " + mode + " MODE", &error)) << error;
    pid_ = PQbackendPID(conn_);
  }
  ~LockHolder() {
    Release();
    PQfinish(conn_);
  }
  void Release() {
    std::string error;
    if (!released_) {
      EXPECT_TRUE(dezpg::Execute(conn_, "COMMIT", &error)) << error;
    }
    released_ = true;
  }
  int pid() const { return pid_; }

 private:
  PGconn *conn_ = nullptr;
  int pid_ = 0;
  bool released_ = false;
};

// LoadWaiting: a dez connection to `db` waits for a lock.
bool LoadWaiting(const std::string &db) {
  return pgtest::Psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db +
                                      "' AND application_name = 'dez' AND wait_event_type = 'Lock'") != "0\n";
}

std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char &c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// What other users see of a running load (ps, /proc/PID/cmdline): the password overwritten, in the URI
// and in libpq's key=value form, whichever way -o is written.
TEST_F(PgExport, PasswordIsOverwrittenInTheArguments) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  Sql("CREATE TABLE items (id integer, name text)");
  const std::string keywords = "host=" + pgtest::Host() + " dbname=" + db_ + " user=dez_password password=";
  struct {
    std::vector<std::string> output;  // the arguments that give -o
    std::string shown;                // what the command line shows of them
  } const cases[] = {
      {{"-o", pgtest::Uri(db_, "dez_password", "right-password")},
       "-o " + pgtest::Uri(db_, "dez_password", "xxxxxxxxxxxxxx")},
      {{"--output=" + Uri() + "&user=dez_password&password=right-password"},
       "--output=" + Uri() + "&user=dez_password&password=xxxxxxxxxxxxxx"},
      {{"-o", keywords + "right-password"}, "-o " + keywords + "xxxxxxxxxxxxxx"},
      {{"-o", keywords + "'right-password'"}, "-o " + keywords + "'xxxxxxxxxxxxxx'"},
  };
  int rows = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    std::vector<std::string> args = {"export", "-q", "--append"};
    args.insert(args.end(), c.output.begin(), c.output.end());
    args.push_back(table);
    LockHolder holder(db_, "items");
    std::string seen;
    const deztest::Outcome run = Dez(args, {}, [&](pid_t pid) {
      if (!LoadWaiting(db_)) return false;
      seen = CommandLineOf(pid);
      holder.Release();
      return true;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(seen.find("right-password"), std::string::npos) << seen;
    EXPECT_NE(seen.find(c.shown), std::string::npos) << seen;
    rows += 3;
    EXPECT_EQ(Sql("SELECT count(*) FROM items"), std::to_string(rows) + "\n");
  }
}

// A load that waits for a lock says so after a second, naming the holder, and goes on once it is
// granted: the lock of --append's COPY, and those of --replace's swap at the end (one connection, and
// the control connection of a split load). stderr goes to a file, read while dez waits.
TEST_F(PgExport, WaitingForALockIsSaid) {
  const std::string table = Write("ITEMS", NumberedTable(300));
  struct {
    std::vector<std::string> options;
    const char *mode;  // the lock the test holds
  } const cases[] = {
      {{"--append"}, "ACCESS EXCLUSIVE"},
      {{"--replace", "-j", "1"}, "ACCESS SHARE"},
      {{"--replace", "-j", "4"}, "ACCESS SHARE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.mode);
    Sql("DROP TABLE IF EXISTS items; CREATE TABLE items (id integer, name text)");
    LockHolder holder(db_, "items", c.mode);
    const std::string errPath = dir_.path() + "/err" + std::to_string(&c - cases) + ".txt";
    std::string command = "exec " + pgtest::Quoted(DEZ_TOOL) + " export -q";
    for (const std::string &option : c.options) command += " " + option;
    command += " -o " + pgtest::Quoted(Uri()) + " " + pgtest::Quoted(table) + " 2>" + pgtest::Quoted(errPath);
    deztest::RunOptions options;
    options.env = {"DEZ_CHUNK_RECORDS=10"};
    options.timeoutSeconds = 120;
    std::string said;
    options.whileRunning = [&](pid_t) {
      if (!said.empty()) return;
      std::ifstream in(errPath);
      std::string line;
      if (std::getline(in, line) && in.good()) {
        said = line;
        holder.Release();
      }
    };
    const deztest::Outcome run = deztest::RunProgram("/bin/sh", dir_.path(), {"-c", command}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(said, "dez: " + Uri() + ": waiting for a lock on \"public\".\"items\" held by process " +
                        std::to_string(holder.pid()));
    EXPECT_EQ(Sql("SELECT count(*) FROM items"), "300\n");
  }
}

// Ctrl-C while a load waits for a lock: the wait is cancelled, dez exits 130, the table as it was.
TEST_F(PgExport, InterruptWhileWaitingForALock) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  Sql("CREATE TABLE items (id integer, name text)");
  LockHolder holder(db_, "items");
  const deztest::Outcome run = Dez({"export", "-q", "--append", "-o", Uri(), table}, {}, [&](pid_t pid) {
    if (!LoadWaiting(db_)) return false;
    ::kill(pid, SIGINT);
    return true;
  });
  EXPECT_EQ(run.status, 130) << run.err;
  holder.Release();
  EXPECT_EQ(Sql("SELECT count(*) FROM items"), "0\n");
}

// --lock-timeout: the table fails when its lock is not granted in time, naming the holder.
TEST_F(PgExport, LockTimeoutGivesUp) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  Sql("CREATE TABLE items (id integer, name text)");
  LockHolder holder(db_, "items");
  const deztest::Outcome run = Dez({"export", "-q", "--append", "--lock-timeout", "0.2", "-o", Uri(), table});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("dez: " + table + ": " + Uri() +
                         ": no lock on \"public\".\"items\" within 0.2 s (--lock-timeout), held by process " +
                         std::to_string(holder.pid()) + "\n"),
            std::string::npos)
      << run.err;
  holder.Release();
  EXPECT_EQ(Sql("SELECT count(*) FROM items"), "0\n");
  EXPECT_EQ(Dez({"export", "--lock-timeout", "0", "-o", Uri(), table}).status, 2);
  EXPECT_EQ(Dez({"export", "--lock-timeout", "1", "-o", "x.csv", table}).status, 2);
}

// libpq's key=value form names the server as a URI does; its messages leave the password out.
TEST_F(PgExport, KeywordConnectionString) {
  const std::string table = Write("ITEMS", NumberedTable(3));
  const std::string keywords = "host=" + pgtest::Host() + " dbname=" + db_ + " user=postgres";
  deztest::Outcome run = Dez({"export", "-v", "-o", keywords, table});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("-> " + keywords), std::string::npos) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM items"), "3\n");
  run = Dez({"export", "-q", "--replace", "-o",
             "host=" + pgtest::Host() + " dbname=" + db_ + " user=dez_password password=wrong-secret", table});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("wrong-secret"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("password authentication failed"), std::string::npos) << run.err;
}

// OwnCluster: a server of the test's own, beside the shared one, for a test that crashes it.
class OwnCluster {
 public:
  OwnCluster() : dir_(std::string(std::getenv("DEZ_PG_DIR")) + "-own") {
    started_ = Script("start");
    std::ifstream in(dir_ + "/host");
    std::getline(in, host_);
  }
  ~OwnCluster() { Script("stop"); }
  bool started() const { return started_ && !host_.empty(); }
  const std::string &host() const { return host_; }
  // Script: cluster.sh `command` (start, stop, crash, restart) on this cluster; true when it worked.
  bool Script(const std::string &command) const {
    return std::system(("bash " + pgtest::Quoted(DEZ_CLUSTER_SCRIPT) + " " + command + " " + pgtest::Quoted(dir_) +
                        " >/dev/null")
                           .c_str()) == 0;
  }
  std::string Sql(const std::string &sql) const { return pgtest::Psql("postgres", sql, host_); }

 private:
  std::string dir_;
  std::string host_;
  bool started_ = false;
};

// A split load's private table is committed before the records go in; a server that dies then leaves it.
// The next load into the schema finds its lock free, drops it and says so; a running load's is kept.
TEST_F(PgExport, PrivateTableOfALostServerIsDroppedByTheNextLoad) {
  OwnCluster cluster;
  ASSERT_TRUE(cluster.started());
  const std::string uri = "postgresql://postgres@/postgres?host=" + cluster.host();
  // Commits reach the log at once, so that the crash keeps what was committed; the rows of the private
  // table wait in a trigger (added to it as it is created) until the test lets them go.
  cluster.Sql("ALTER SYSTEM SET synchronous_commit = on");
  cluster.Sql("SELECT pg_reload_conf()");
  cluster.Sql(
      "CREATE FUNCTION hold_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM pg_advisory_lock_shared(42); "
      "PERFORM pg_advisory_unlock_shared(42); RETURN NEW; END$$");
  cluster.Sql(
      "CREATE FUNCTION hold_new() RETURNS event_trigger LANGUAGE plpgsql AS $$DECLARE o record; BEGIN FOR o IN "
      "SELECT * FROM pg_event_trigger_ddl_commands() WHERE object_identity LIKE '%dez_loading%' LOOP EXECUTE "
      "format('CREATE TRIGGER hold BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION hold_row()', "
      "o.object_identity); END LOOP; END$$");
  cluster.Sql(
      "CREATE EVENT TRIGGER hold_new ON ddl_command_end WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION "
      "hold_new()");
  PGconn *holder = PQconnectdb(("dbname=postgres user=postgres host=" + cluster.host()).c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(holder, "SELECT pg_advisory_lock(42)"));

  const std::string table = Write("BIG", NumberedTable(5000));
  const std::string other = Write("OTHER", NumberedTable(3));
  const char kPrivate[] = "SELECT count(*) FROM pg_class WHERE relname LIKE 'dez_loading%'";
  deztest::Outcome during;
  const deztest::Outcome cut =
      Dez({"export", "-q", "-j", "4", "-o", uri, table}, {"DEZ_CHUNK_RECORDS=100"}, [&](pid_t) {
        if (cluster.Sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'dez' AND wait_event_type = "
                        "'Lock'") == "0\n") {
          return false;
        }
        // Another load meanwhile leaves the running one's table alone.
        during = deztest::RunDez(dir_.path(), {"export", "-q", "-o", uri, other});
        EXPECT_EQ(cluster.Sql(kPrivate), "1\n");
        EXPECT_TRUE(cluster.Script("crash"));
        return true;
      });
  PQfinish(holder);
  EXPECT_EQ(during.status, 0) << during.err;
  EXPECT_EQ(during.err, "");
  EXPECT_EQ(cut.status, 1) << cut.err;
  ASSERT_TRUE(cluster.Script("restart"));
  cluster.Sql("DROP EVENT TRIGGER hold_new");
  EXPECT_EQ(cluster.Sql(kPrivate), "1\n");  // what a lost server leaves

  const deztest::Outcome again = Dez({"export", "-q", "-j", "4", "-o", uri, table}, {"DEZ_CHUNK_RECORDS=100"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.rfind("dez: " + uri + ": dropped \"public\".\"dez_loading_", 0), 0u) << again.err;
  EXPECT_NE(again.err.find("\", the private table of a load that was cut off\n"), std::string::npos) << again.err;
  EXPECT_EQ(cluster.Sql(kPrivate), "0\n");
  EXPECT_EQ(cluster.Sql("SELECT count(*), sum(id) FROM big"), "5000|12502500\n");
  EXPECT_EQ(cluster.Sql("SELECT count(*) FROM other"), "3\n");
}

// The server is checked once, before any table: one message however many tables, libpq's lines kept.
TEST_F(PgExport, OneMessageForAServerNotReached) {
  std::vector<std::string> args = {"export", "-q", "-o", "postgresql://postgres@/" + db_ + "?host=/nonexistent-dir"};
  for (const char *name : {"A", "B", "C"}) args.push_back(Write(name, NumberedTable(1)));
  deztest::Outcome run = Dez(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: postgresql://postgres@/" + db_ +
                         "?host=/nonexistent-dir: connection to server on socket \"/nonexistent-dir/.s.PGSQL.5432\" "
                         "failed: No such file or directory\n  Is the server running locally and accepting connections "
                         "on that socket?\n");
  args[3] = pgtest::Uri(db_ + "_missing");
  run = Dez(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("database \"" + db_ + "_missing\" does not exist"), std::string::npos) << run.err;
}

TEST_F(PgExport, UsageErrors) {
  const std::string table = Write("ITEMS", NumberedTable(1));
  EXPECT_EQ(Dez({"export", "-f", "postgresql", "-o", "out.db", table}).status, 2);
  EXPECT_EQ(Dez({"export", "-f", "csv", "-o", Uri(), table}).status, 2);
  EXPECT_EQ(Dez({"export", "--append", "-o", "x.csv", table}).status, 2);
  EXPECT_EQ(Dez({"export", "--create-schema", "-o", Uri(), table}).status, 2);
  const deztest::Outcome run = Dez({"export", "-o", "postgresql://u:pw-secret@/x?host=/nonexistent", table, table});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.find("pw-secret"), std::string::npos) << run.err;
}

// A record of a few fields, repeated into a table large enough that its COPY lasts a while.
deztest::Table OneRecord() {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 30));
  t.AddField(Field::Real("AMOUNT", 2, 8, 12, 2));
  t.AddRecord({deztest::Int32(7), deztest::Text("a name of some length"), deztest::Double(12.5)});
  return t;
}

// CopyUnderway: the pid of the backend that has copied rows into `db` and goes on, if any.
std::string CopyUnderway(const std::string &db) {
  const std::string pid = pgtest::Psql(
      "postgres", "SELECT pid FROM pg_stat_progress_copy WHERE datname = '" + db + "' AND tuples_processed > 0");
  return pid.empty() ? "" : pid.substr(0, pid.find('\n'));
}

// With -j 1 one connection loads the table; with -j 4 four of them into a private table.
TEST_F(PgExport, ConnectionKilledInTheMiddleLeavesNoTable) {
  const std::string table = WriteRepeated("HUGE", OneRecord(), 3000000);
  Sql("CREATE TABLE huge (old integer)");
  Sql("INSERT INTO huge VALUES (1)");
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const deztest::Outcome run = Dez({"export", "-q", "-j", jobs, "--replace", "-o", Uri(), table}, {}, [&](pid_t) {
      const std::string backend = CopyUnderway(db_);
      if (backend.empty()) return false;
      pgtest::Psql("postgres", "SELECT pg_terminate_backend(" + backend + ")");
      return true;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("dez: " + table + ": " + Uri() + ": ", 0), 0u) << run.err;
    // The old table is untouched, and no rows of the new one are anywhere.
    EXPECT_EQ(Sql("SELECT string_agg(column_name, ',') FROM information_schema.columns WHERE table_name = 'huge'"),
              "old\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM huge"), "1\n");
    EXPECT_EQ(Sql(kPrivateTables), "0\n");
  }
}

TEST_F(PgExport, ReplacedTableStaysReadableUntilTheCommit) {
  const std::string table = WriteRepeated("HUGE", OneRecord(), 3000000);
  Sql("CREATE TABLE huge (old integer)");
  Sql("INSERT INTO huge VALUES (1)");
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    Sql("DROP TABLE huge; CREATE TABLE huge (old integer); INSERT INTO huge VALUES (1)");
    std::string seen;
    const deztest::Outcome run = Dez({"export", "-q", "-j", jobs, "--replace", "-o", Uri(), table}, {}, [&](pid_t) {
      if (CopyUnderway(db_).empty()) return false;
      seen = Sql("SET lock_timeout = '5s'; SELECT count(*) FROM huge");
      return true;
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(seen, "1\n");
    EXPECT_EQ(Sql("SELECT count(*), min(id), max(name) FROM huge"), "3000000|7|a name of some length\n");
    EXPECT_EQ(Sql(kPrivateTables), "0\n");
  }
}

TEST_F(PgExport, InterruptInTheMiddleLeavesNoTable) {
  const std::string table = WriteRepeated("HUGE", OneRecord(), 3000000);
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const deztest::Outcome run = Dez({"export", "-q", "-j", jobs, "-o", Uri(), table}, {}, [&](pid_t pid) {
      if (CopyUnderway(db_).empty()) return false;
      ::kill(pid, SIGINT);
      return true;
    });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(HasTable("huge"));
    EXPECT_EQ(Sql(kPrivateTables), "0\n");
    // Nothing of the transaction is left running either: the backends of dez's connections end once
    // they read its goodbye, which may be a moment after dez itself has ended.
    std::string sessions;
    for (int i = 0; i < 200 && sessions != "0\n"; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sessions = pgtest::Psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                                              "' AND application_name = 'dez'");
    }
    EXPECT_EQ(sessions, "0\n");
  }
}

}  // namespace
