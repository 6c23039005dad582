// End-to-end tests of the dez tool: tables made by the test builder are written to a scratch
// directory, the built dez runs on them as a separate process, and its stdout, stderr, exit status and
// output files are compared exactly.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dez/version.h>

#include "export/Format.h"
#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

using deztest::ListDir;
using deztest::Outcome;
using deztest::SchemaParquet;

// Runs the dez command on generated tables and checks how it converts, reports and fails. A test
// usually builds a table with TypedTable or BigTable, puts it on disk with Write, starts the tool
// through Dez and compares the returned Outcome; files dez wrote are read back through Path,
// databases through Query. GoogleTest constructs a new fixture for each test, so tests share no
// scratch files. The kTyped strings and the SQLite, SQL script and schema tests spell out
// TypedTable's fields and values, so a change to that table must be carried into them.
class DezTest : public ::testing::Test {
 protected:
  // The test process does not change its own working directory, so it needs this full path to open
  // a file. dez itself is started in the scratch directory, which is why arguments may also be
  // plain relative names such as out.db.
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // Writes NAME.DBD and NAME.<dataExtension> into the scratch directory; returns the definition's path.
  std::string Write(const std::string &name, const deztest::Table &table, const std::string &dataExtension = "DBM") {
    return deztest::WriteTableFiles(dir_, name, table, dataExtension);
  }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }

  // Runs dez with `args` in the scratch directory.
  Outcome Dez(const std::vector<std::string> &args) { return deztest::RunDez(dir_, args); }

  // Runs a shell command line in the scratch directory, $DEZ naming the tool; returns its stdout.
  std::string Shell(const std::string &script) {
    // The script is wrapped in single quotes, so the outer shell leaves $DEZ for bash to expand,
    // and a script must not contain a single quote itself. The DEZ= assignment before the command
    // puts the tool's path into bash's environment for this one call. bash is named because
    // callers use pipefail, which a plain sh need not have.
    const std::string command = "cd '" + dir_ + "' && DEZ='" + DEZ_TOOL + "' bash -c '" + script + "'";
    std::string out;
    // If the shell cannot be started the function returns an empty string, and the comparison in
    // the calling test then fails.
    if (FILE *p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its value from scratch_.path().
  deztest::ScratchDir scratch_{"dez_test_"};
  const std::string dir_ = scratch_.path();
};

// The table with one field of every value kind, and values that test each rendering rule.
deztest::Table TypedTable() {
  deztest::Table t;
  t.AddField(Field::Text("T", 12));
  t.AddField(Field::Int("I1", 1));
  t.AddField(Field::Int("I2", 2));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Int("I8", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 1, 8, 12, 2));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Time("TM"));
  t.AddField(Field::Choice("C", {"Red", "Green", "Blue"}));
  t.AddField(Field::NumericString("N", 3, 11));
  // Packs a 64-bit value lowest byte first. The cast to unsigned comes before the shift so that
  // negative values shift as plain bit patterns: 1 becomes 01 00 00 00 00 00 00 00, and -1 becomes
  // eight FF bytes.
  auto int64 = [](int64_t v) {
    deztest::Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return deztest::Raw(b);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ordinary values. The float 0.1f must print as 0.1, not as the longer decimal it becomes when
  // widened to a double. Dates are stored as month, day, two-digit year, so 123199 reads back as
  // 1999-12-31. Choice values count from 1, so 3 selects Blue.
  t.AddRecord({deztest::Text("plain"), deztest::Int8(-5), deztest::Int16(-300), deztest::Int32(123456),
               int64(-9000000000), deztest::Float(0.1f), deztest::Double(0.1), deztest::Text("123199"),
               deztest::Text("235959"), deztest::Raw({3}), deztest::Chars("123456789")});
  // The missing values. The smallest 1-, 2- and 4-byte integers, a zeroed date, a zeroed time and
  // choice 0 all come out as null, while the 8-byte 0 is a real 0. NaN and infinity are not null
  // in CSV and TSV. The short digit string 12345 keeps its layout, padded with spaces: 123-45- and
  // four blanks.
  t.AddRecord({deztest::Text("a,b \"q\""), deztest::Int8(INT8_MIN), deztest::Int16(INT16_MIN),
               deztest::Int32(INT32_MIN), int64(0), deztest::Float(nan), deztest::Double(inf), deztest::Zero(),
               deztest::Zero(), deztest::Raw({0}), deztest::Chars("12345")});
  // The upper limits, plus the text that needs escaping: tab, backslash, CR, LF and a control
  // byte. Unlike the narrower integers, INT64_MIN is printed as a number. The NaN has its sign set
  // and must still print as nan. The time 000000 is midnight, not null, and year 00 reads as 2000.
  // A zeroed digit string prints as its separators between blanks.
  t.AddRecord({deztest::Chars("x\ty\\z\r\n\x01w"), deztest::Int8(127), deztest::Int16(32767), deztest::Int32(INT32_MAX),
               int64(INT64_MIN), deztest::Float(-std::numeric_limits<float>::infinity()),
               deztest::Double(-std::numeric_limits<double>::quiet_NaN()), deztest::Text("010100"),
               deztest::Text("000000"), deztest::Raw({1}), deztest::Zero()});
  // The last argument marks this record as one dez passes over: its text appears in none of the
  // expected outputs, and the info test counts it under skipped. It sits between exported records,
  // so a reader that stopped here would lose the one that follows.
  t.AddRecord({deztest::Text("skipped"), deztest::Int8(1)}, 1);
  // Empty text and zeros, which must stay distinct from null in the formats that can show the
  // difference. 16777216 is 2 to the 24th and must print without a fraction or an exponent; 1/3
  // prints with the sixteen digits that read back as the same double.
  t.AddRecord({deztest::Text(""), deztest::Int8(0), deztest::Int16(0), deztest::Int32(0), int64(1),
               deztest::Float(16777216.0f), deztest::Double(1.0 / 3), deztest::Text("123199"), deztest::Text("000001"),
               deztest::Raw({2}), deztest::Chars("987654321")});
  return t;
}

// A table of `n` records of two fields, for the tests that need volume.
deztest::Table BigTable(int n) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 20));
  // IDs run from 1, so their sum is n(n+1)/2. For n = 5000 that is 12502500, the figure the SQLite
  // tests look for to show that no row was lost or doubled.
  for (int i = 0; i < n; ++i) t.AddRecord({deztest::Int32(i + 1), deztest::Text("name " + std::to_string(i + 1))});
  return t;
}

// CSV quotes a value that holds the delimiter, a quote or a line break, and doubles the quotes
// inside it. Null is written as nothing, so here it looks the same as empty text: the last row
// begins with a bare comma for its empty T, just as the second row has bare commas for its nulls.
constexpr char kTypedCsv[] =
    "T,I1,I2,I4,I8,F4,F8,D,TM,C,N\n"
    "plain,-5,-300,123456,-9000000000,0.1,0.1,1999-12-31,23:59:59,Blue,123-45-6789\n"
    "\"a,b \"\"q\"\"\",,,,0,nan,inf,,,,123-45-    \n"
    "\"x\ty\\z\r\n\x01w\",127,32767,2147483647,-9223372036854775808,-inf,nan,2000-01-01,00:00:00,Red,   -  -    \n"
    ",0,0,0,1,16777216,0.3333333333333333,1999-12-31,00:00:01,Green,987-65-4321\n";

// TSV never quotes. Tab, backslash, CR and LF become two-character escapes, while the 0x01 byte
// passes through unchanged. Null is \N, which keeps it apart from the empty text at the start of
// the last row.
constexpr char kTypedTsv[] =
    "T\tI1\tI2\tI4\tI8\tF4\tF8\tD\tTM\tC\tN\n"
    "plain\t-5\t-300\t123456\t-9000000000\t0.1\t0.1\t1999-12-31\t23:59:59\tBlue\t123-45-6789\n"
    "a,b \"q\"\t\\N\t\\N\t\\N\t0\tnan\tinf\t\\N\t\\N\t\\N\t123-45-    \n"
    "x\\ty\\\\z\\r\\n\x01w\t127\t32767\t2147483647\t-9223372036854775808\t-inf\tnan\t2000-01-01\t00:00:00\tRed\t   -  "
    "-    \n"
    "\t0\t0\t0\t1\t16777216\t0.3333333333333333\t1999-12-31\t00:00:01\tGreen\t987-65-4321\n";

constexpr char kTypedJsonl[] =
    "{\"T\":\"plain\",\"I1\":-5,\"I2\":-300,\"I4\":123456,\"I8\":-9000000000,\"F4\":0.1,\"F8\":0.1,"
    "\"D\":\"1999-12-31\",\"TM\":\"23:59:59\",\"C\":\"Blue\",\"N\":\"123-45-6789\"}\n"
    "{\"T\":\"a,b \\\"q\\\"\",\"I1\":null,\"I2\":null,\"I4\":null,\"I8\":0,\"F4\":null,\"F8\":null,"
    "\"D\":null,\"TM\":null,\"C\":null,\"N\":\"123-45-    \"}\n"
    "{\"T\":\"x\\ty\\\\z\\r\\n\\u0001w\",\"I1\":127,\"I2\":32767,\"I4\":2147483647,\"I8\":-9223372036854775808,"
    "\"F4\":null,\"F8\":null,\"D\":\"2000-01-01\",\"TM\":\"00:00:00\",\"C\":\"Red\",\"N\":\"   -  -    \"}\n"
    "{\"T\":\"\",\"I1\":0,\"I2\":0,\"I4\":0,\"I8\":1,\"F4\":16777216,\"F8\":0.3333333333333333,"
    "\"D\":\"1999-12-31\",\"TM\":\"00:00:01\",\"C\":\"Green\",\"N\":\"987-65-4321\"}\n";

// The same with --dates asis: dates and times as stored.
constexpr char kTypedCsvAsIs[] =
    "T,I1,I2,I4,I8,F4,F8,D,TM,C,N\n"
    "plain,-5,-300,123456,-9000000000,0.1,0.1,12/31/99,23:59:59,Blue,123-45-6789\n"
    "\"a,b \"\"q\"\"\",,,,0,nan,inf,,,,123-45-    \n"
    "\"x\ty\\z\r\n\x01w\",127,32767,2147483647,-9223372036854775808,-inf,nan,01/01/00,00:00:00,Red,   -  -    \n"
    ",0,0,0,1,16777216,0.3333333333333333,12/31/99,00:00:01,Green,987-65-4321\n";

// The first case names no format and writes to stdout, which pins CSV as the default.
TEST_F(DezTest, TextFormatsRenderEveryValueKind) {
  const std::string table = Write("TYPED", TypedTable());
  struct Case {
    std::vector<std::string> args;
    const char *expected;
  } const kCases[] = {
      {{"export", table}, kTypedCsv},
      {{"export", "-f", "csv", table}, kTypedCsv},
      {{"export", "-f", "tsv", table}, kTypedTsv},
      {{"export", "-f", "jsonl", table}, kTypedJsonl},
      {{"export", "--dates", "asis", table}, kTypedCsvAsIs},
  };
  for (const Case &c : kCases) {
    // The argument before the table path tells the cases apart: csv, tsv, jsonl or asis, and the
    // word export for the case without options.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST_F(DezTest, CsvAndTsvOptions) {
  const std::string table = Write("TYPED", TypedTable());
  // The expected CSV from the character after its first line break, which is the records without
  // the header line.
  const std::string csvBody = std::string(kTypedCsv).substr(std::string(kTypedCsv).find('\n') + 1);
  // Moves on by the length of the replacement, so inserted text is not searched again. With an
  // empty replacement the position stays put while the string shrinks, so the loop still ends.
  auto replaceAll = [](std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
  };
  // The records from the control-character row onward contain no null, so the null text case
  // reuses them from csvBody and spells out just the two rows before. In the semicolon case the
  // a,b text stays quoted because of the quotes inside it, though its comma is no longer the
  // delimiter.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string expected;
  } const kCases[] = {
      {"no header", {"export", "--no-header", table}, csvBody},
      {"tsv no header",
       {"export", "-f", "tsv", "--no-header", table},
       std::string(kTypedTsv).substr(std::string(kTypedTsv).find('\n') + 1)},
      {"null text csv",
       {"export", "--null", "NULL", "--no-header", table},
       "plain,-5,-300,123456,-9000000000,0.1,0.1,1999-12-31,23:59:59,Blue,123-45-6789\n"
       "\"a,b \"\"q\"\"\",NULL,NULL,NULL,0,nan,inf,NULL,NULL,NULL,123-45-    \n" +
           csvBody.substr(csvBody.find("\"x"))},
      {"null text tsv", {"export", "-f", "tsv", "--null", "", table}, replaceAll(kTypedTsv, "\\N", "")},
      {"semicolon",
       {"export", "--delimiter", ";", "--no-header", table},
       "plain;-5;-300;123456;-9000000000;0.1;0.1;1999-12-31;23:59:59;Blue;123-45-6789\n"
       "\"a,b \"\"q\"\"\";;;;0;nan;inf;;;;123-45-    \n"
       "\"x\ty\\z\r\n\x01w\";127;32767;2147483647;-9223372036854775808;-inf;nan;2000-01-01;00:00:00;Red;   -  -    \n"
       ";0;0;0;1;16777216;0.3333333333333333;1999-12-31;00:00:01;Green;987-65-4321\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.expected);
  }
}

// Gives no -f, so the format can come only from the name after -o. The upper-case out.CSV shows
// that letter case does not matter, and out.ndjson is a second name for JSON Lines.
TEST_F(DezTest, FormatFollowsTheOutputExtension) {
  const std::string table = Write("TYPED", TypedTable());
  struct Case {
    const char *output;
    const char *expected;  // null: an SQLite database
  } const kCases[] = {
      {"out.csv", kTypedCsv}, {"out.tsv", kTypedTsv}, {"out.jsonl", kTypedJsonl}, {"out.ndjson", kTypedJsonl},
      {"out.CSV", kTypedCsv}, {"out.db", nullptr},    {"out.sqlite", nullptr},    {"out.sqlite3", nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.output);
    const Outcome run = Dez({"export", "-o", c.output, table});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // With -o, the records must go to the file and leave stdout empty.
    EXPECT_EQ(run.out, "");
    const std::string written = deztest::ReadFile(Path(c.output));
    if (c.expected != nullptr) {
      EXPECT_EQ(written, c.expected);
    } else {
      // The length is given explicitly because the 16-byte header of an SQLite file ends in a NUL,
      // which the constructor without a length would drop.
      EXPECT_EQ(written.substr(0, 16), std::string("SQLite format 3\0", 16));
    }
  }
}

// Rows of an SQLite query, values rendered as typeof:value.
std::vector<std::string> Query(const std::string &path, const std::string &sql) {
  // Each row is one string with its columns joined by |, and a null is the bare word null. A count
  // of 5000 with a sum of 12502500 reads int:5000|int:12502500, so a value stored under the wrong
  // type fails the comparison even when its digits are right.
  return deztest::SqliteRows(path, sql);
}

TEST_F(DezTest, SqliteRowsAndDeclaredTypes) {
  const std::string table = Write("TYPED", TypedTable());
  const Outcome run = Dez({"export", "-f", "sqlite", "-o", "out.db", table});
  // An assertion that stops the test, since the queries below have no database to read if the
  // export failed.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Query(Path("out.db"), "SELECT name, type FROM pragma_table_info('TYPED')"),
            (std::vector<std::string>{"text:T|text:TEXT", "text:I1|text:INTEGER", "text:I2|text:INTEGER",
                                      "text:I4|text:INTEGER", "text:I8|text:BIGINT", "text:F4|text:REAL",
                                      "text:F8|text:DOUBLE", "text:D|text:DATE", "text:TM|text:TIME",
                                      "text:C|text:TEXT", "text:N|text:TEXT"}));
  // A binary32 0.1 is stored as the double 0.1, as it prints; NaN and infinities become NULL.
  EXPECT_EQ(Query(Path("out.db"), "SELECT * FROM TYPED"),
            (std::vector<std::string>{
                "text:plain|int:-5|int:-300|int:123456|int:-9000000000|real:0.10000000000000001|"
                "real:0.10000000000000001|text:1999-12-31|text:23:59:59|text:Blue|text:123-45-6789",
                "text:a,b \"q\"|null|null|null|int:0|null|null|null|null|null|text:123-45-    ",
                "text:x\ty\\z\r\n\x01w|int:127|int:32767|int:2147483647|int:-9223372036854775808|null|null|"
                "text:2000-01-01|text:00:00:00|text:Red|text:   -  -    ",
                "text:|int:0|int:0|int:0|int:1|real:16777216|real:0.33333333333333331|text:1999-12-31|"
                "text:00:00:01|text:Green|text:987-65-4321"}));
  // schema --format sql prints the CREATE TABLE the database got.
  const Outcome schema = Dez({"schema", "--format", "sql", table});
  EXPECT_EQ(schema.status, 0);
  // SQLite keeps the statement text without its closing semicolon, so the query adds the semicolon
  // and a line break (character 10) before comparing it with what dez schema prints.
  EXPECT_EQ(Query(Path("out.db"), "SELECT sql || ';' || char(10) FROM sqlite_master WHERE name = 'TYPED'"),
            (std::vector<std::string>{"text:" + schema.out}));
}

TEST_F(DezTest, SqliteReplaceAndSeveralTables) {
  const std::string typed = Write("TYPED", TypedTable());
  const std::string big = Write("BIG", BigTable(5000));
  const std::string small = Write("SMALL", BigTable(3));

  // BIG has far more rows than TYPED and two jobs are allowed, yet the tables must be created in
  // command-line order, as the query ordered by rowid checks.
  Outcome run = Dez({"export", "-o", "all.db", "-j", "2", typed, big});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Query(Path("all.db"), "SELECT name FROM sqlite_master ORDER BY rowid"),
            (std::vector<std::string>{"text:TYPED", "text:BIG"}));
  EXPECT_EQ(Query(Path("all.db"), "SELECT count(*), sum(ID) FROM BIG"),
            (std::vector<std::string>{"int:5000|int:12502500"}));

  // The same name again: refused, ASCII case ignored as SQLite does, the database unchanged.
  ::rename(Path("SMALL.DBD").c_str(), Path("big.DBD").c_str());
  ::rename(Path("SMALL.DBM").c_str(), Path("big.DBM").c_str());
  // The table's name comes from the file name, so SMALL's three records now arrive as a table
  // called big. Its files lie beside BIG.DBD, which needs a file system that tells letter case
  // apart; the exact name given picks this one.
  const std::string bigLower = Path("big.DBD");
  run = Dez({"export", "-o", "all.db", bigLower});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: " + bigLower + ": table \"big\" already exists in all.db (use --replace or --truncate)\n");
  // Still 5000 rows: a refused export must not have emptied or altered the table whose name it
  // clashed with.
  EXPECT_EQ(Query(Path("all.db"), "SELECT count(*) FROM BIG"), (std::vector<std::string>{"int:5000"}));

  run = Dez({"export", "-o", "all.db", "--replace", bigLower});
  EXPECT_EQ(run.status, 0) << run.err;
  // After --replace one table is left under the new spelling, not BIG and big side by side. TYPED
  // sorts first because SQLite compares names by byte value, where capitals come before small
  // letters.
  EXPECT_EQ(Query(Path("all.db"), "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"text:TYPED", "text:big"}));
  EXPECT_EQ(Query(Path("all.db"), "SELECT count(*) FROM big"), (std::vector<std::string>{"int:3"}));
  (void)small;
}

// --truncate keeps the existing table (its index, trigger and view) and replaces its rows in one
// transaction, with -j 1 and split across threads; a table without one of the export's columns is refused,
// the database unchanged.
TEST_F(DezTest, SqliteTruncateKeepsTheTable) {
  const std::string big = Write("BIG", BigTable(5000));
  const std::string db = Path("keep.db");
  ASSERT_EQ(Dez({"export", "-o", "keep.db", big}).status, 0);
  sqlite3 *handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  // Gives the table everything a drop and re-create would lose: an index, a view that reads it and
  // a trigger that adds a row to seen for each insert. The final INSERT adds a row with ID -1 that
  // the next export must remove, and fires the trigger once.
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE INDEX big_id ON BIG (ID); CREATE VIEW big_ids AS SELECT ID FROM BIG; CREATE TABLE "
                         "seen (n INTEGER); CREATE TRIGGER counted AFTER INSERT ON BIG BEGIN INSERT INTO seen VALUES "
                         "(1); END; INSERT INTO BIG (ID) VALUES (-1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before dez runs, so that this process holds no connection, and so no lock, on the
  // database.
  sqlite3_close(handle);
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // Calls RunDez directly because the fixture's Dez takes no options, and the setting has to
    // reach the child process through its environment.
    deztest::RunOptions options;
    options.env = {"DEZ_CHUNK_RECORDS=100"};
    const Outcome run =
        deztest::RunDez(dir_, {"export", "-q", "-j", jobs, "--truncate", "-o", "keep.db", big}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    // Read through the view, so the view must still resolve. The sum shows that the old rows went:
    // had the -1 row stayed, the result would be 5001 rows and 12502499. The second round would
    // likewise show 10000 rows if it added to the first.
    EXPECT_EQ(Query(db, "SELECT count(*), sum(ID) FROM big_ids"), (std::vector<std::string>{"int:5000|int:12502500"}));
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('big_id', 'big_ids', 'counted')"),
              (std::vector<std::string>{"int:3"}));
  }
  // One insert made by hand plus two loads of 5000 rows. The total shows that the trigger survived
  // and fired for every loaded row in both rounds, including the one with four jobs.
  EXPECT_EQ(Query(db, "SELECT count(*) FROM seen"), (std::vector<std::string>{"int:10001"}));
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  // NARROW has an ID column but no NAME, the second field of the export, so there is nowhere to
  // put that field's values.
  ASSERT_EQ(sqlite3_exec(handle, "DROP VIEW big_ids; CREATE TABLE NARROW (ID INTEGER); INSERT INTO NARROW VALUES (7)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  const std::string narrow = Write("NARROW", BigTable(3));
  const Outcome run = Dez({"export", "--truncate", "-o", "keep.db", narrow});
  EXPECT_EQ(run.status, 1);
  // Matches the beginning of the message rather than the full text, because the name of the absent
  // column follows it.
  EXPECT_NE(run.err.find("cannot truncate and load: table \"NARROW\" in keep.db has no column"), std::string::npos)
      << run.err;
  // The row with 7 must survive: the refusal has to come before the old rows are deleted, or the
  // deletion has to be rolled back.
  EXPECT_EQ(Query(db, "SELECT * FROM NARROW"), (std::vector<std::string>{"int:7"}));
}

// --numeric: a real field with decimal places is a NUMERIC(width,places) column holding the decimal dez
// prints, rounded to the places; its sum is the decimal sum. The CREATE TABLE is dez schema --numeric's.
TEST_F(DezTest, SqliteNumeric) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Real("AMOUNT", 2, 8, 12, 2));  // width 12, 2 places
  // One amount of 2.675 and 999 of 0.1. The double nearest 2.675 lies slightly below it, so
  // rounding the binary value would give 2.67; rounding the printed decimal gives 2.68. The
  // expected sum is therefore 2.68 + 99.9 = 102.58, and 102.575 would mean that nothing was
  // rounded.
  for (int i = 0; i < 1000; ++i) t.AddRecord({deztest::Int32(i), deztest::Double(i == 0 ? 2.675 : 0.1)});
  const std::string ledger = Write("LEDGER", t);
  Outcome run = Dez({"export", "-q", "--numeric", "-o", "n.db", ledger});
  ASSERT_EQ(run.status, 0) << run.err;
  // Ten decimals make an error in the sum visible, and the comparison with 2.68 is done inside
  // SQLite so that no formatting can hide a difference.
  EXPECT_EQ(Query(Path("n.db"), "SELECT printf('%.10f', sum(AMOUNT)), max(AMOUNT) = 2.68 FROM LEDGER"),
            (std::vector<std::string>{"text:102.5800000000|int:1"}));
  const Outcome schema = Dez({"schema", "-f", "sql", "--numeric", ledger});
  EXPECT_EQ(Query(Path("n.db"), "SELECT sql || ';' || char(10) FROM sqlite_master WHERE name = 'LEDGER'"),
            (std::vector<std::string>{"text:" + schema.out}));
  EXPECT_NE(schema.out.find("\"AMOUNT\" NUMERIC(12,2)"), std::string::npos) << schema.out;
  // CSV has no column types for --numeric to change, so the combination is a usage error, not an
  // option that is quietly ignored.
  EXPECT_EQ(Dez({"export", "--numeric", "-f", "csv", ledger}).status, 2);
}

// ShellOutput: what `command` prints (stdout and stderr), run in `dir`.
std::string ShellOutput(const std::string &dir, const std::string &command) {
  // The redirection belongs to the last command of the line, so callers pass a single command and
  // not a pipeline. Error text lands in the same string as normal output, and the exit status is
  // not returned: a caller notices a failure by comparing the text.
  FILE *pipe = ::popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe != nullptr) ::pclose(pipe);
  return out;
}

// -f sql --dialect sqlite: the script, run by sqlite3, makes the database the direct export makes
// (the same .dump), also with --numeric; its records in batched INSERTs, in one transaction.
TEST_F(DezTest, SqlScriptForSqliteMakesTheSameDatabase) {
  // TYPED covers the value kinds and their nulls, and BIG has enough records to need more than one
  // INSERT statement.
  const std::string typed = Write("TYPED", TypedTable());
  const std::string big = Write("BIG", BigTable(1234));
  for (const std::vector<std::string> &extra : {std::vector<std::string>{}, std::vector<std::string>{"--numeric"}}) {
    SCOPED_TRACE(extra.empty() ? "plain" : "numeric");
    // Both rounds use the same file names. Without this the second round would meet tables left by
    // the first and fail on their names.
    ShellOutput(dir_, "rm -f direct.db script.db script.sql");
    std::vector<std::string> direct = {"export", "-q", "-o", "direct.db", typed, big};
    std::vector<std::string> script = {"export", "-q", "-f", "sql", "-o", "script.sql", typed, big};
    // Position 2 is just after export and -q, so the extra option lands among the options, ahead
    // of the output and the table names.
    direct.insert(direct.begin() + 2, extra.begin(), extra.end());
    script.insert(script.begin() + 2, extra.begin(), extra.end());
    ASSERT_EQ(Dez(direct).status, 0);
    const Outcome run = Dez(script);
    ASSERT_EQ(run.status, 0) << run.err;
    // With -bail sqlite3 stops at the first failing statement. Empty output means that it reported
    // no error.
    EXPECT_EQ(ShellOutput(dir_, "sqlite3 -bail script.db < script.sql"), "");
    // The same tables, declared alike, with the same values of the same types.
    for (const char *sql : {"SELECT name, replace(sql, 'IF NOT EXISTS ', '') FROM sqlite_master ORDER BY name",
                            ".mode insert TYPED", ".mode insert BIG"}) {
      // Builds a shell command with DB standing for the database. The .mode insert entries make
      // sqlite3 print the rows as INSERT statements, so text, numbers and nulls stay
      // distinguishable. Those two words take 12 characters, so substr(12) yields the table name
      // with a leading space, which SQL ignores.
      const std::string query = std::string(sql).rfind(".mode", 0) == 0
                                    ? "sqlite3 -cmd '" + std::string(sql) + "' DB 'SELECT * FROM " +
                                          std::string(sql).substr(12) + " ORDER BY rowid'"
                                    : "sqlite3 DB \"" + std::string(sql) + "\"";
      const auto on = [&](const std::string &db) {
        std::string command = query;
        // Replaces the first DB alone. The placeholder comes before the SQL in the schema query,
        // and nothing before it in the other commands contains those letters.
        command.replace(command.find("DB"), 2, db);
        return ShellOutput(dir_, command);
      };
      EXPECT_EQ(on("script.db"), on("direct.db")) << sql;
      // Two outputs that are both empty would also be equal, so the direct database must have
      // printed something.
      EXPECT_NE(on("direct.db"), "") << sql;
    }
    const std::string text = ShellOutput(dir_, "cat script.sql");
    // rfind with a start position of 0 can match only at the beginning, so a result of 0 means
    // that the text starts with this string. Together with the COMMIT check below it shows that
    // one transaction encloses the script.
    EXPECT_EQ(text.rfind("BEGIN;\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 8), "COMMIT;\n");
    // 1234 records: three statements of 500, 500 and 234 rows.
    EXPECT_EQ(ShellOutput(dir_, "grep -c '^INSERT INTO \"BIG\"' script.sql"), "3\n");
  }
}

// --dialect mysql (no server here: the text): backticks, DECIMAL with --numeric, quotes and backslashes
// doubled, START TRANSACTION.
TEST_F(DezTest, SqlScriptForMysql) {
  const std::string typed = Write("TYPED", TypedTable());
  // Without -o the script goes to stdout, so it can be examined directly in run.out.
  const Outcome run = Dez({"export", "-f", "sql", "--dialect", "mysql", "--numeric", typed});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("START TRANSACTION;\n\nCREATE TABLE `TYPED` (\n  `T` TEXT,", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("`F8` DECIMAL(12,2)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("INSERT INTO `TYPED` (`T`, `I1`, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("('a,b \"q\"',NULL,"), std::string::npos) << run.out;
  // The escapes seen through the C++ literal: the backslash is doubled and the carriage return is
  // written as a backslash and an r, while the tab, the line feed and the 0x01 byte stand in the
  // string unchanged.
  EXPECT_NE(run.out.find("('x\ty\\\\z\\r\n\x01w',127,32767,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(",'1999-12-31','23:59:59',"), std::string::npos) << run.out;
  // The last 11 characters: the end of the final INSERT, a line break and COMMIT with its own.
  EXPECT_EQ(run.out.substr(run.out.size() - 11), ");\nCOMMIT;\n");
  // Two usage errors: a dialect dez does not offer, and a dialect given for a format that is not
  // SQL.
  EXPECT_EQ(Dez({"export", "-f", "sql", "--dialect", "oracle", typed}).status, 2);
  EXPECT_EQ(Dez({"export", "-f", "csv", "--dialect", "mysql", typed}).status, 2);
}

// A database dez creates gets 64 KiB pages and SQLite's rollback journal; one that exists keeps its page
// size when tables are added to it.
TEST_F(DezTest, SqlitePageSizeOfNewAndExistingDatabases) {
  const std::string big = Write("BIG", BigTable(3000));
  Outcome run = Dez({"export", "-o", "new.db", big});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Query(Path("new.db"), "PRAGMA page_size"), (std::vector<std::string>{"int:65536"}));
  // WAL mode is recorded in the database file and would be seen by this new connection, so reading
  // delete shows that dez did not leave the file in WAL mode.
  EXPECT_EQ(Query(Path("new.db"), "PRAGMA journal_mode"), (std::vector<std::string>{"text:delete"}));
  EXPECT_EQ(Query(Path("new.db"), "SELECT count(*) FROM BIG"), (std::vector<std::string>{"int:3000"}));

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("old.db").c_str(), &db), SQLITE_OK);
  // The page size must be set before the first table is created, because SQLite fixes it when it
  // writes the first page. KEEP gives the file content, so dez meets an existing database and not
  // an empty one.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA page_size = 4096; CREATE TABLE KEEP (X INTEGER)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  run = Dez({"export", "-o", "old.db", big});
  ASSERT_EQ(run.status, 0) << run.err;
  // Adding BIG must work within the 4096-byte pages. A result of 65536 would mean that dez had
  // rebuilt the user's file.
  EXPECT_EQ(Query(Path("old.db"), "PRAGMA page_size"), (std::vector<std::string>{"int:4096"}));
  EXPECT_EQ(Query(Path("old.db"), "SELECT name FROM sqlite_master ORDER BY rowid"),
            (std::vector<std::string>{"text:KEEP", "text:BIG"}));
}

TEST_F(DezTest, SeveralTablesIntoADirectoryInTableOrder) {
  const std::string a = Write("A", BigTable(20000));
  const std::string b = Write("B", TypedTable());
  const std::string missing = Path("MISSING.DBD");
  const std::string c = Write("C", BigTable(2));
  // The missing table stands second, between good ones, and four jobs are allowed. The failure
  // must neither stop the others nor keep their files from being written, yet it sets the exit
  // status to 1. The directory out does not exist beforehand, so dez has to make it.
  const Outcome run = Dez({"export", "-o", "out", "-j", "4", "-f", "tsv", a, missing, b, c});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dez: " + missing + ": No such file or directory\n");
  EXPECT_EQ(ListDir(Path("out")), (std::vector<std::string>{"A.tsv", "B.tsv", "C.tsv"}));
  EXPECT_EQ(deztest::ReadFile(Path("out/B.tsv")), kTypedTsv);
  EXPECT_EQ(deztest::ReadFile(Path("out/C.tsv")), "ID\tNAME\n1\tname 1\n2\tname 2\n");
  const std::string all = deztest::ReadFile(Path("out/A.tsv"));
  // The header line plus 20000 records. The check below takes the last 17 characters, exactly the
  // length of the final record's line, which shows that the end of the large file was written.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 20001);
  EXPECT_EQ(all.substr(all.size() - 17), "20000\tname 20000\n");
}

// The definition file named on the command line is found in any letter case, as its data file is.
TEST_F(DezTest, DefinitionFileInAnyLetterCase) {
  // The files on disk are CUSTOMER.DBD and CUSTOMER.DBM. The names below are relative and, apart
  // from the last, match the definition file only when letter case is ignored.
  Write("CUSTOMER", BigTable(2));
  for (const char *name : {"customer.dbd", "Customer.Dbd", "CUSTOMER.DBD"}) {
    SCOPED_TRACE(name);
    const Outcome run = Dez({"export", "-q", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ID,NAME\n1,name 1\n2,name 2\n");
    EXPECT_EQ(Dez({"schema", name}).status, 0);
  }
  EXPECT_EQ(Dez({"export", "-q", "-o", "out.csv", "customer.dbd"}).status, 0);
  EXPECT_EQ(deztest::ReadFile(Path("out.csv")), "ID,NAME\n1,name 1\n2,name 2\n");
}

TEST_F(DezTest, ErrorsNameTheFileAndTheReason) {
  deztest::Table damaged = BigTable(1);
  // Overwrites one word of the definition with zero, so the file still exists and has content but
  // is rejected as damaged.
  damaged.OverrideWord(deztest::Word::L3, 0);
  const std::string damagedPath = Write("DAMAGED", damaged);
  WriteBytes("EMPTY.DBD", {});
  WriteBytes("EMPTY.DBM", {});
  const std::string emptyPath = Path("EMPTY.DBD");
  // Just the definition half is written below, so the table can be recognised but has no data
  // file. The expected message lists the names tried, the lower-case extension first.
  const deztest::TableFiles lonely = BigTable(1).Build();
  WriteBytes("LONELY.DBD", lonely.definition);
  const std::string lonelyPath = Path("LONELY.DBD");
  ::mkdir(Path("DIR.DBD").c_str(), 0755);
  const std::string good = Write("GOOD", BigTable(1));
  // An ordinary file that one case uses as if it were a directory, to get the system's Not a
  // directory error.
  WriteBytes("plainfile", {});
  // Files that are no definition files at all: a text of six bytes, a copy of /etc/passwd.
  const std::string hello = "hello\n",
                    passwd = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n";
  WriteBytes("HELLO.DBD", deztest::Bytes(hello.begin(), hello.end()));
  Write("TWICE", BigTable(1));
  // Lies beside TWICE.DBD. Asking for Twice.dbd matches neither name exactly and both without
  // regard to case, so dez must refuse instead of picking one. This also relies on a file system
  // that tells letter case apart.
  WriteBytes("twice.DBD", BigTable(1).Build().definition);
  WriteBytes("passwd", deztest::Bytes(passwd.begin(), passwd.end()));

  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } const kCases[] = {
      {"status 9", {"export", damagedPath}, "dez: " + damagedPath + ": damaged definition file\n"},
      {"two definition files in other cases",
       {"export", "Twice.dbd"},
       "dez: Twice.dbd: ambiguous definition file: TWICE.DBD and twice.DBD differ only in letter case\n"},
      {"six bytes of text", {"export", "HELLO.DBD"}, "dez: HELLO.DBD: not a DataEase 4.x definition file\n"},
      {"passwd", {"schema", "passwd"}, "dez: passwd: not a DataEase 4.x definition file\n"},
      {"status 10", {"export", emptyPath}, "dez: " + emptyPath + ": empty or unreadable definition file\n"},
      {"status 12",
       {"export", lonelyPath},
       "dez: " + lonelyPath + ": data file not found (tried LONELY.dbm, LONELY.DBM)\n"},
      {"missing", {"export", "NOPE.DBD"}, "dez: NOPE.DBD: No such file or directory\n"},
      {"directory", {"export", "DIR.DBD"}, "dez: DIR.DBD: Is a directory\n"},
      {"schema", {"schema", damagedPath}, "dez: " + damagedPath + ": damaged definition file\n"},
      {"info", {"info", lonelyPath}, "dez: " + lonelyPath + ": data file not found (tried LONELY.dbm, LONELY.DBM)\n"},
      {"unwritable output", {"export", "-o", "nodir/out.csv", good}, "dez: nodir/out.csv: No such file or directory\n"},
      {"output under a file", {"export", "-o", "plainfile/out.csv", good}, "dez: plainfile/out.csv: Not a directory\n"},
      // A database this run created is removed again when no table got into it.
      {"new database, its only table failed",
       {"export", "-o", "new.db", "NOPE.DBD"},
       "dez: NOPE.DBD: No such file or directory\n"},
  };
  // Taken after all the input files are in place and before the first run, so anything that
  // appears later was left by dez.
  const std::vector<std::string> before = ListDir(dir_);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(ListDir(dir_), before);  // no output, no temporary file left behind
}

TEST_F(DezTest, UsageErrorsExitWithTwo) {
  const std::string good = Write("GOOD", BigTable(1));
  const std::string second = Write("SECOND", BigTable(1));
  // The reason is the message without its surroundings; UsageLine makes the full expected line
  // from it and the arguments.
  struct Case {
    std::vector<std::string> args;
    const char *reason;
  } const kCases[] = {
      {{"export", "-f", "sqlite", good}, "-f sqlite needs -o DATABASE"},
      {{"export", "--delimiter", "ab", good},
       "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"ab\")"},
      {{"export", "--delimiter", "", good},
       "--delimiter must be one character, such as ; or | or \\t for a tab (given: \"\")"},
      // One byte of a UTF-8 character would split it.
      {{"export", "--delimiter", "\xA7", good},
       "--delimiter must be an ASCII character: a byte of 0x80 or above is part of a UTF-8 character"},
      {{"export", "-f", "xml", good}, "--format: xml not in {csv,tsv,jsonl,json,sqlite,postgresql,xlsx,parquet,sql}"},
      {{"frobnicate", good}, "unknown command frobnicate"},
      {{"export", good, second}, "several tables need -o DIRECTORY"},
      {{"export", "--encoding", "no-such-encoding", good}, "unknown encoding: no-such-encoding"},
      {{}, "a command is required: export, schema, info or tables"},
      {{"--format", "csv", good}, "a command is required: export, schema, info or tables"},
      {{"export", "-j", "0", good}, "--jobs: at least 1"},
      {{"export", "--zzz", good}, "unknown option --zzz"},
      {{"export", "-x", good}, "unknown option -x"},
      {{"schema", "--dialect", "postgres", good}, "--dialect applies to --format sql"},
      {{"schema", "-f", "json", "--dialect", "sqlite", good}, "--dialect applies to --format sql"},
      {{"export", "--table", "../escape", "-o", "out/", good},
       "--table ../escape: a table name is a plain name, without / or .."},
      {{"export", "--table", "a/b", "-o", "out.db", good},
       "--table a/b: a table name is a plain name, without / or .."},
      {{"export", "--table", "..", "-o", "out/", good}, "--table ..: a table name is a plain name, without / or .."},
      {{"export", "--table", "", good}, "--table : a table name is a plain name, without / or .."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, deztest::UsageLine(c.args, c.reason));
  }
  // The listing is unchanged although some cases named out/ or out.db: the arguments are checked
  // before any output is created.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"GOOD.DBD", "GOOD.DBM", "SECOND.DBD", "SECOND.DBM"}));
  // A slip of the keyboard in a command or a long option's name: the name meant, on one line.
  struct Slip {
    // Unlike the cases above, these carry the whole message, including whether it begins with dez
    // or with dez and the command. A suggestion appears just for near misses: frobnicate and --zzz
    // above get none. For --limt=3 the message names the option without its value.
    std::vector<std::string> args;
    const char *err;
  } const kSlips[] = {
      {{"exprot", good}, "dez: unknown command exprot; did you mean export?\n"},
      {{"help", "shcema"}, "dez: unknown command shcema; did you mean schema?\n"},
      {{"export", "--fromat", "csv", good}, "dez export: unknown option --fromat; did you mean --format?\n"},
      {{"export", "--limt=3", good}, "dez export: unknown option --limt; did you mean --limit?\n"},
      {{"schema", "--dialet", "mysql", good}, "dez schema: unknown option --dialet; did you mean --dialect?\n"},
  };
  for (const Slip &c : kSlips) {
    SCOPED_TRACE(c.err);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(DezTest, VersionAndHelp) {
  Outcome run = Dez({"--version"});
  EXPECT_EQ(run.status, 0);
  // dez and the host library, the filter it loads, then the libraries it runs with.
  EXPECT_EQ(run.out.rfind("dez " DEZ_VERSION_STRING " (libdezhost " DEZ_VERSION_STRING ")\nfilter 1205: /", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("/libdezfilter.so\nSQLite 3."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nlibpq "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nzlib 1."), std::string::npos) << run.out;
  for (const char *command : {"export", "schema", "info"}) {
    SCOPED_TRACE(command);
    run = Dez({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(std::string("Usage: dez ") + command), std::string::npos);
  }
  run = Dez({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("export"), std::string::npos);
  // Values are shown as a word or their choices, never as CLI11's type and check tags.
  for (const char *command : {"export", "schema", "info", "tables"}) {
    SCOPED_TRACE(command);
    run = Dez({command, "--help"});
    // Fragments that CLI11 puts into its help by default. One of them appearing means that an
    // option was added without a value name of its own.
    for (const char *tag : {"UINT", "INT:", "TEXT:", ":COUNT", "NONNEGATIVE", "TEXT ..."}) {
      EXPECT_EQ(run.out.find(tag), std::string::npos) << tag << " in\n" << run.out;
    }
  }
  run = Dez({"export", "--help"});
  // The spaces around the entries are part of the match, so an option shown with further text
  // between its name and its value would not pass.
  for (const char *shown : {"  --offset N ", "  --limit N ", "  -j,--jobs N ", "  -f,--format {csv,tsv,jsonl,",
                            "  --busy-timeout MS ", "  TABLE.DBD ... REQUIRED "}) {
    EXPECT_NE(run.out.find(shown), std::string::npos) << shown << " not in\n" << run.out;
  }
}

// Every list of formats is the format table's: dez --help, the man page, the Debian description (the
// completion takes them from --help).
TEST_F(DezTest, EveryListOfFormatsIsTheFormatTable) {
  // Computed by the same function the tool's own sources declare, so a format added to the table
  // changes the expectation here, and the test fails until the man page and the package
  // description follow.
  const std::string titles = dez::FormatTitles();
  EXPECT_EQ(Dez({"--help"}).out.rfind("dez: DataEase 4.x tables to " + titles + "\n", 0), 0u);
  const std::string man = deztest::ReadFile(DEZ_SOURCE_DIR "/packaging/dez.1");
  EXPECT_NE(man.find("dez \\- convert DataEase 4.x tables to " + titles + "\n"), std::string::npos);
  // The -f paragraph of the man page names every format, in the table's order.
  const size_t paragraph = man.find(".BR csv ");
  ASSERT_NE(paragraph, std::string::npos);
  const std::string line = man.substr(paragraph, man.find('\n', paragraph) - paragraph);
  std::string names;
  // The names in table order with single spaces between them, for example csv tsv jsonl.
  for (const dez::FormatRow &row : dez::Formats()) names += (names.empty() ? "" : " ") + row.name;
  std::string words;
  // Skips the four characters of the .BR request, then keeps the lower-case letters and turns each
  // run of anything else into one space, which removes the font markup and commas. A format name
  // containing a digit or a capital would be broken up here and would need a different filter.
  for (const char c : line.substr(4)) {
    if (c >= 'a' && c <= 'z') {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  // The man page must put or before the last name: csv, tsv and sql would give the words csv tsv
  // or sql. The trailing space comes from the punctuation after the last name.
  EXPECT_EQ(words, names.substr(0, names.rfind(' ')) + " or " + names.substr(names.rfind(' ') + 1) + " ");
  // The Debian package's description, its lines joined.
  std::string debian = deztest::ReadFile(DEZ_SOURCE_DIR "/packaging/CMakeLists.txt");
  // The phrase may be wrapped across lines in the source. Turning line breaks into spaces lets it
  // match, provided that continuation lines are not indented.
  std::replace(debian.begin(), debian.end(), '\n', ' ');
  EXPECT_NE(debian.find("writes them as " + titles + "."), std::string::npos);
}

TEST_F(DezTest, DataEndingInsideARecordKeepsTheCompleteOnes) {
  // The data file cut inside the fourth record, and a choice value past its list in the third field of
  // the third record (the first two values of that record were delivered).
  deztest::Table cut = BigTable(5);
  // Records are 27 bytes long, so this keeps 91 bytes: three whole records and the first 10 bytes
  // of the fourth.
  cut.CutData(3 * 27 + 10);
  deztest::Table badChoice;
  badChoice.AddField(Field::Int("ID", 4));
  badChoice.AddField(Field::Text("NAME", 8));
  badChoice.AddField(Field::Choice("C", {"x", "y"}));
  // The list has two entries, so the 3 in the third record is out of range. The fourth record is
  // valid again, yet dez stops at the bad one, which is why the warning counts one record after it
  // as not read.
  for (const uint8_t v : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{1}}) {
    badChoice.AddRecord({deztest::Int32(v), deztest::Text("n"), deztest::Raw({v})});
  }
  struct Case {
    const char *name;
    deztest::Table table;
    std::string csv;
    int cutRecord;
    const char *after;  // what the warning says of the records after the cut one
  } const kCases[] = {
      {"CUT", cut, "ID,NAME\n1,name 1\n2,name 2\n3,name 3\n", 4, ""},
      {"BADCHOICE", badChoice, "ID,NAME,C\n1,n,x\n2,n,y\n", 3, "; 1 record after it not read"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Guards the arithmetic of the cut above: if the layout of a record changed, 27 would be wrong
    // and the file would be cut somewhere else. The first letter tells CUT from BADCHOICE.
    ASSERT_EQ(c.table.ComputeLayout().recordLength, c.name[0] == 'C' ? 27u : 16u);
    const std::string path = Write(c.name, c.table);
    const std::string warning =
        "dez: " + path + ": data ends inside record " + std::to_string(c.cutRecord) + c.after + "\n";
    // Every complete record converted, with a warning: exit 3.
    Outcome run = Dez({"export", path});
    // Status 3 separates a partial result from a failure (1) and from a full success (0). The
    // records before the cut must still be written in full, and the broken one must not appear
    // even in part.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, c.csv);
    EXPECT_EQ(run.err, warning);
    run = Dez({"export", "-o", std::string(c.name) + ".csv", path});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, warning);
    EXPECT_EQ(deztest::ReadFile(Path(std::string(c.name) + ".csv")), c.csv);
    run = Dez({"export", "-o", std::string(c.name) + ".db", path});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, warning);
    // The broken record is left out here too, so the count is one less than its number: 3 rows for
    // CUT and 2 for BADCHOICE.
    EXPECT_EQ(Query(Path(std::string(c.name) + ".db"), std::string("SELECT count(*) FROM ") + c.name),
              (std::vector<std::string>{"int:" + std::to_string(c.cutRecord - 1)}));
  }
}

TEST_F(DezTest, FieldNamesAreMadeUnique) {
  deztest::Table t;
  // An empty name becomes field_ and its position, so the first is field_1 and the fifth field_5.
  // A name already taken, letter case ignored, gets _2: a clashes with A and becomes a_2, the
  // stored A_2 then clashes with that and becomes A_2_2, and the stored field_1 becomes field_1_2.
  for (const char *name : {"", "A", "a", "A_2", "", "field_1"}) t.AddField(Field::Int(name, 1));
  t.AddRecord(
      {deztest::Int8(1), deztest::Int8(2), deztest::Int8(3), deztest::Int8(4), deztest::Int8(5), deztest::Int8(6)});
  const std::string path = Write("NAMES", t);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{"export", path}, "field_1,A,a_2,A_2_2,field_5,field_1_2\n1,2,3,4,5,6\n"},
      {{"export", "-f", "jsonl", path},
       "{\"field_1\":1,\"A\":2,\"a_2\":3,\"A_2_2\":4,\"field_5\":5,\"field_1_2\":6}\n"},
      {{"schema", "-f", "sql", path},
       "CREATE TABLE \"NAMES\" (\n  \"field_1\" INTEGER,\n  \"A\" INTEGER,\n  \"a_2\" INTEGER,\n"
       "  \"A_2_2\" INTEGER,\n  \"field_5\" INTEGER,\n  \"field_1_2\" INTEGER\n);\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
  const Outcome run = Dez({"export", "-o", "names.db", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The values 1 to 6 follow the field order, so a column that was lost or joined with another
  // through its name would show here.
  EXPECT_EQ(Query(Path("names.db"), "SELECT * FROM NAMES"),
            (std::vector<std::string>{"int:1|int:2|int:3|int:4|int:5|int:6"}));
}

std::string IconvToUtf8(const char *encoding, const std::string &bytes) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  // Four bytes is the longest UTF-8 sequence, so for a single-byte code page, where one byte is
  // one character, the buffer cannot run out.
  std::string out(bytes.size() * 4, '\0');
  // iconv takes a pointer to non-const input although it does not write to it, hence the cast.
  char *in = const_cast<char *>(bytes.data());
  size_t inLeft = bytes.size(), outLeft = out.size();
  char *o = out.data();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // iconv lowers outLeft by what it wrote, so this cuts off the unused end of the buffer. If 256
  // of 512 bytes were used, outLeft is 256 and 256 remain.
  out.resize(out.size() - outLeft);
  return out;
}

TEST_F(DezTest, Encodings) {
  // Every byte above 0x7F, and a name with an accent: é in code page 437 and 850 alike.
  std::string high;
  // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and the loop would never
  // end. The 128 bytes exactly fill the field declared below.
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  deztest::Table t;
  t.AddField(Field::Text("CAF\x90", 128));
  t.AddRecord({deztest::Text(high)});
  // The last byte tells the two code pages apart: 0x9B is ¢ in 437 and ø in 850, while the
  // accented letters have the same codes in both. A run that used the wrong table would therefore
  // show here.
  t.AddRecord({deztest::Text("Jos\x82 Mu\xA4oz \x9B")});
  const std::string path = Write("ENC", t);
  struct Case {
    const char *encoding;  // null: the default
    std::string out;
  } const kCases[] = {
      {nullptr, "CAFÉ\n" + IconvToUtf8("CP437", high) + "\nJosé Muñoz ¢\n"},
      {"cp437", "CAFÉ\n" + IconvToUtf8("CP437", high) + "\nJosé Muñoz ¢\n"},
      {"CP850", "CAFÉ\n" + IconvToUtf8("CP850", high) + "\nJosé Muñoz ø\n"},
      {"raw", "CAF\x90\n" + high + "\nJos\x82 Mu\xA4oz \x9B\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.encoding != nullptr ? c.encoding : "default");
    std::vector<std::string> args = {"export", path};
    // Inserted after the command and before the table path, so the default case runs with no
    // --encoding at all.
    if (c.encoding != nullptr) args.insert(args.begin() + 1, {"--encoding", c.encoding});
    const Outcome run = Dez(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
  // The built-in table agrees with iconv's CP437 on all 128 bytes (checked just above) and reaches SQLite.
  const Outcome run = Dez({"export", "-o", "enc.db", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // Row 2 is the second record. Finding the column under its accented name also shows that the
  // field name was converted and not just the values.
  EXPECT_EQ(Query(Path("enc.db"), "SELECT \"CAFÉ\" FROM ENC WHERE rowid = 2"),
            (std::vector<std::string>{"text:José Muñoz ¢"}));
}

TEST_F(DezTest, SchemaAndInfo) {
  // The data file gets a lower-case extension here, which the info case below expects to see in
  // the path it reports.
  const std::string path = Write("TYPED", TypedTable(), "dbm");
  deztest::Table marks;
  for (const char *name : {"Q\"T", "B\\S", "T\tB", "X\x01Y", "L\nF"}) marks.AddField(Field::Text(name, 4));
  const std::string marksPath = Write("MARKS", marks);
  // The 1- and 2-byte integers are reported as int32, since dez widens them. In the info case 325
  // bytes divided by 65 gives 5 slots, which are the 4 exported records and the skipped one.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{"schema", path},
       "TYPED: 11 fields\n"
       "  #  name  type    width  sql\n"
       "  1  T     text       12  TEXT\n"
       "  2  I1    int32      11  INTEGER\n"
       "  3  I2    int32      11  INTEGER\n"
       "  4  I4    int32      11  INTEGER\n"
       "  5  I8    int64      11  BIGINT\n"
       "  6  F4    float32     8  REAL\n"
       "  7  F8    float64    12  DOUBLE\n"
       "  8  D     date        8  DATE\n"
       "  9  TM    time        8  TIME\n"
       " 10  C     text        5  TEXT\n"
       " 11  N     text       11  TEXT\n"},
      {{"schema", "--format", "json", path},
       "{\"table\":\"TYPED\",\"fields\":[\n"
       "  {\"name\":\"T\",\"type\":\"text\",\"width\":12,\"sql\":\"TEXT\"" +
           SchemaParquet("T", "BYTE_ARRAY", "STRING") +
           "},\n"
           "  {\"name\":\"I1\",\"type\":\"int32\",\"width\":11,\"sql\":\"INTEGER\"" +
           SchemaParquet("I1", "INT32") +
           "},\n"
           "  {\"name\":\"I2\",\"type\":\"int32\",\"width\":11,\"sql\":\"INTEGER\"" +
           SchemaParquet("I2", "INT32") +
           "},\n"
           "  {\"name\":\"I4\",\"type\":\"int32\",\"width\":11,\"sql\":\"INTEGER\"" +
           SchemaParquet("I4", "INT32") +
           "},\n"
           "  {\"name\":\"I8\",\"type\":\"int64\",\"width\":11,\"sql\":\"BIGINT\"" +
           SchemaParquet("I8", "INT64") +
           "},\n"
           "  {\"name\":\"F4\",\"type\":\"float32\",\"width\":8,\"sql\":\"REAL\"" +
           SchemaParquet("F4", "FLOAT") +
           "},\n"
           "  {\"name\":\"F8\",\"type\":\"float64\",\"width\":12,\"sql\":\"DOUBLE\"" +
           SchemaParquet("F8", "DOUBLE") +
           "},\n"
           "  {\"name\":\"D\",\"type\":\"date\",\"width\":8,\"sql\":\"DATE\"" +
           SchemaParquet("D", "INT32", "DATE") +
           "},\n"
           "  {\"name\":\"TM\",\"type\":\"time\",\"width\":8,\"sql\":\"TIME\"" +
           SchemaParquet("TM", "INT64", "TIME(MICROS,false)") +
           "},\n"
           "  {\"name\":\"C\",\"type\":\"text\",\"width\":5,\"sql\":\"TEXT\"" +
           SchemaParquet("C", "BYTE_ARRAY", "STRING") +
           "},\n"
           "  {\"name\":\"N\",\"type\":\"text\",\"width\":11,\"sql\":\"TEXT\"" +
           SchemaParquet("N", "BYTE_ARRAY", "STRING") +
           "}\n"
           "]}\n"},
      // Names escaped as JSON Lines exports escape them: the short escapes, \u00XX for the rest.
      {{"schema", "--format", "json", "--encoding", "raw", marksPath},
       "{\"table\":\"MARKS\",\"fields\":[\n"
       "  {\"name\":\"Q\\\"T\",\"type\":\"text\",\"width\":4,\"sql\":\"TEXT\"" +
           SchemaParquet("Q\\\"T", "BYTE_ARRAY") +
           "},\n"
           "  {\"name\":\"B\\\\S\",\"type\":\"text\",\"width\":4,\"sql\":\"TEXT\"" +
           SchemaParquet("B\\\\S", "BYTE_ARRAY") +
           "},\n"
           "  {\"name\":\"T\\tB\",\"type\":\"text\",\"width\":4,\"sql\":\"TEXT\"" +
           SchemaParquet("T\\tB", "BYTE_ARRAY") +
           "},\n"
           "  {\"name\":\"X\\u0001Y\",\"type\":\"text\",\"width\":4,\"sql\":\"TEXT\"" +
           SchemaParquet("X\\u0001Y", "BYTE_ARRAY") +
           "},\n"
           "  {\"name\":\"L\\nF\",\"type\":\"text\",\"width\":4,\"sql\":\"TEXT\"" +
           SchemaParquet("L\\nF", "BYTE_ARRAY") +
           "}\n"
           "]}\n"},
      // The text shows the same escapes: a line break in a name cannot break the list of fields.
      {{"schema", "--encoding", "raw", marksPath},
       "MARKS: 5 fields\n"
       "  #  name      type    width  sql\n"
       "  1  Q\"T       text        4  TEXT\n"
       "  2  B\\\\S      text        4  TEXT\n"
       "  3  T\\tB      text        4  TEXT\n"
       "  4  X\\u0001Y  text        4  TEXT\n"
       "  5  L\\nF      text        4  TEXT\n"},
      {{"schema", "--format", "sql", path},
       "CREATE TABLE \"TYPED\" (\n  \"T\" TEXT,\n  \"I1\" INTEGER,\n  \"I2\" INTEGER,\n  \"I4\" INTEGER,\n"
       "  \"I8\" BIGINT,\n  \"F4\" REAL,\n  \"F8\" DOUBLE,\n  \"D\" DATE,\n  \"TM\" TIME,\n  \"C\" TEXT,\n"
       "  \"N\" TEXT\n);\n"},
      // The data file is found under its lower-case extension first.
      {{"info", path},
       "table:      " + path +
           "\nformat:     DataEase 4.x\nfilter id:  1205\nfields:     11\nrecords:    4\n"
           "skipped:    1\nend:        end of the data file\ndata file:  " +
           Path("TYPED.dbm") + "\ndata size:  325 bytes\nslots:      5 of 65 bytes\n"},
  };
  for (const Case &c : kCases) {
    // Cases with options are named by their third argument, the others by the command.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
  // Raw names past 0x7F are the characters of their bytes' code points in the JSON (which is UTF-8)
  // and in the Parquet schema, as the file has them; the text schema shows the bytes.
  deztest::Table high;
  // Neither high byte is valid UTF-8 where it stands. In JSON 0x82 must become U+0082 and 0xE9
  // must become U+00E9, each two bytes long, or the output would not be valid JSON text.
  high.AddField(Field::Text("\x82t\xE9", 4));
  const std::string highPath = Write("HIGH", high);
  Outcome run = Dez({"schema", "--format", "json", "--encoding", "raw", highPath});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"table\":\"HIGH\",\"fields\":[\n  {\"name\":\"\u0082t\u00e9\",\"type\":\"text\",\"width\":4,"
            "\"sql\":\"TEXT\"" +
                SchemaParquet("\u0082t\u00e9", "BYTE_ARRAY") + "}\n]}\n");
  run = Dez({"schema", "--encoding", "raw", highPath});
  EXPECT_NE(run.out.find("  1  \x82t\xE9  "), std::string::npos) << run.out;
#ifdef DEZ_TEST_PARQUET
  run = Dez({"schema", "--format", "parquet", "--encoding", "raw", highPath});
  EXPECT_EQ(run.out, "message HIGH {\n  optional binary \u0082t\u00e9;\n}\n");
#endif
}

// A file in `dir` whose name starts with `prefix` and that holds data.
bool HoldsData(const std::string &dir, const std::string &prefix) {
  // Matches by prefix because a temporary file's name continues after the part known here. A file
  // that disappears between the listing and stat is skipped, which can happen while dez is
  // running.
  for (const std::string &name : ListDir(dir)) {
    struct stat st {};
    if (name.compare(0, prefix.size(), prefix) == 0 && ::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

// Interrupted while writing: the old file and the old table stay, nothing temporary is left. The
// signal goes only once the temporary file or the journal holds data, so the run is interrupted in
// the middle on any machine; a run that finished first all the same (its output committed before the
// signal was handled) is tried again with a table four times as large.
TEST_F(DezTest, InterruptedOutputsAreLeftAsTheyWere) {
  // One case writes a plain file through a temporary one, the other replaces a table inside an
  // SQLite transaction, whose rollback journal is named after the database with -journal added.
  // They use different signals and must end with the same status.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int signal;
    const char *writing;  // the prefix of the file that shows that writing has begun
  } const kCases[] = {
      {"csv", {"export", "-q", "-o", "out.csv", "big/SMALL.DBD"}, SIGINT, ".out.csv."},
      {"sqlite", {"export", "-q", "--replace", "-o", "out.db", "big/SMALL.DBD"}, SIGTERM, "out.db-journal"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    constexpr int kAttempts = 3;  // 200k, 800k, 3.2M records
    for (int attempt = 0, records = 200000; attempt < kAttempts; ++attempt, records *= 4) {
      // A new directory for each attempt: a run that finished before the signal has already
      // replaced the old outputs, so they cannot serve again.
      deztest::ScratchDir scratch("dez_interrupt_");
      const std::string dir = scratch.path();
      ::mkdir((dir + "/small").c_str(), 0777);
      ::mkdir((dir + "/big").c_str(), 0777);
      // Both tables are called SMALL and lie in different directories. That makes the --replace
      // run aim at the very table the two-row export creates below, and a row count of 2 then
      // proves that the old one survived.
      deztest::WriteTableFiles(dir + "/small", "SMALL", BigTable(2));
      deztest::WriteTableFiles(dir + "/big", "SMALL", BigTable(records));
      deztest::WriteFile(dir + "/out.csv", std::string_view("old\n"));
      ASSERT_EQ(deztest::RunDez(dir, {"export", "-o", "out.db", "small/SMALL.DBD"}).status, 0);
      bool sent = false;
      deztest::RunOptions options;
      // Does nothing until the watched file holds data, then sends the signal. The flag is set
      // only if kill succeeded, so a successful signal is not sent a second time.
      options.whileRunning = [&](pid_t pid) {
        if (!sent && HoldsData(dir, c.writing)) sent = ::kill(pid, c.signal) == 0;
      };
      const Outcome run = deztest::RunDez(dir, c.args, options);
      const std::string csv = deztest::ReadFile(dir + "/out.csv");
      const std::vector<std::string> count = Query(dir + "/out.db", "SELECT count(*) FROM SMALL");
      // Any of these signs means that the interruption came too late to test anything: no signal
      // sent, a successful exit, or an output that has already changed.
      const bool finishedFirst =
          !sent || run.status == 0 || csv != "old\n" || count != std::vector<std::string>{"int:2"};
      // The last attempt does not continue, so if the run still wins the race there, the checks
      // below fail instead of the test passing without having tested an interruption.
      if (finishedFirst && attempt + 1 < kAttempts) continue;
      EXPECT_TRUE(sent);
      EXPECT_EQ(run.status, 130);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(csv, "old\n");
      EXPECT_EQ(count, (std::vector<std::string>{"int:2"}));
      // These are the inputs and the two old outputs. A leftover temporary file or journal would
      // appear as an extra name.
      EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"big", "out.csv", "out.db", "small"}));
      break;
    }
  }
}

TEST_F(DezTest, ClosedPipeEndsQuietly) {
  // The output of 200000 records is far larger than a pipe holds, so dez is still writing when
  // head leaves after two lines.
  Write("BIG", BigTable(200000));
  // The status of dez itself, and what it said, after head has gone.
  const std::string out =
      Shell("set -o pipefail; \"$DEZ\" export BIG.DBD 2>err | head -n 2; echo \"status $?\"; cat err");
  // With pipefail the pipeline's status is the last non-zero one in it, so 0 means that dez also
  // ended successfully although its reader had gone. Nothing follows the status line, so stderr
  // was empty.
  EXPECT_EQ(out, "ID,NAME\n1,name 1\nstatus 0\n");
}

TEST_F(DezTest, NoProgressWhenStderrIsNoTerminal) {
  // A large table, so that the run has work enough for a progress display to matter. stderr is
  // captured here and is not a terminal.
  Write("BIG", BigTable(300000));
  const Outcome run = Dez({"export", "-o", "big.csv", "BIG.DBD"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(DezTest, SampleTableOfTheExamples) {
  // Reads the sample from the examples directory, not a generated table. Its figures agree with
  // each other: 22 records and 2 skipped make 24 slots, and 24 times 154 bytes is 3696. Editing
  // the sample means updating them here.
  const Outcome run = Dez({"info", DEZ_EXAMPLES "/CUSTOMER.DBD"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "table:      " DEZ_EXAMPLES
            "/CUSTOMER.DBD\nformat:     DataEase 4.x\nfilter id:  1205\n"
            "fields:     16\nrecords:    22\nskipped:    2\nend:        end of the data file\n"
            "data file:  " DEZ_EXAMPLES "/CUSTOMER.DBM\ndata size:  3696 bytes\nslots:      24 of 154 bytes\n");
  const Outcome csv = Dez({"export", DEZ_EXAMPLES "/CUSTOMER.DBD"});
  EXPECT_EQ(csv.status, 0);
  // Cuts the output after its second line break, leaving the header and the first record.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', csv.out.find('\n') + 1) + 1),
            "ID,NAME,CITY,PHONE,SSN,ZIP,ACCOUNT,VISITS,RATING,LIFETIME_CENTS,DISCOUNT,CREDIT,SINCE,LAST_CALL,"
            "STATUS,NOTES\n"
            "1001,José Muñoz,Madrid,(212)-555-0123,123-45-6789,28013,AC-104-477,12,5,1523499,0.1,2500.75,"
            "1989-03-15,14:30:00,Active,prefers phone\n");
}

}  // namespace
