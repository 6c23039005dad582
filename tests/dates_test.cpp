// End-to-end tests of dez's date and time columns and of its SQL dialects: tables made by the test
// builder, the built dez run on them as a separate process, its outputs read back (SQLite by SQLite
// itself) and compared exactly.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Chars;
using deztest::Field;
using deztest::Outcome;

// GoogleTest builds a new fixture for each test, so each has a scratch directory of its own. Write
// puts the table's files there, Dez runs the tool with that directory as its working directory,
// and Path finds again what the tool wrote under a bare name such as out.db.
class DatesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // The returned path is what the tests hand to dez as its table argument. The name without
  // extension also becomes the table name in schema output and in SQLite.
  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(dir_, name, table);
  }
  Outcome Dez(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    deztest::RunOptions options;
    options.env = env;
    return deztest::RunDez(dir_, args, options);
  }

  std::vector<std::string> Query(const std::string &path, const std::string &sql) {
    return deztest::SqliteRows(path, sql);
  }

  // Runs `sql` (several statements) on a new database at `path`; the error, or empty.
  std::string Exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char *message = nullptr;
    std::string error;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : "failed";
    }
    // The message is SQLite's memory and has been copied into error by now. sqlite3_free does
    // nothing on null, so the path without an error may pass here too.
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
  }

  // scratch_ must stand before dir_: members are initialized in the order of their declaration,
  // and dir_ reads scratch_.path().
  deztest::ScratchDir scratch_{"dates_test_"};
  const std::string dir_ = scratch_.path();
};

// A date, a time, a date column with one stray value, an int64 and the two reals.
deztest::Table Dated() {
  // The records put one edge case into each column while SINCE stays a valid date column in the
  // default reading. STRAY holds one impossible date, which turns that column, and no other, into
  // text.
  deztest::Table t;
  t.AddField(Field::Date("SINCE"));
  t.AddField(Field::Time("AT"));
  t.AddField(Field::Date("STRAY"));
  t.AddField(Field::Int("CENTS", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 1, 8, 12, 2));
  auto int64 = [](int64_t v) {
    deztest::Bytes b(8);
    // Stores the value low byte first: 9000000000 is 0x218711A00 and becomes 00 1A 71 18 02 00 00
    // 00. The cast to unsigned comes before the shift, so that INT64_MIN and -1 are split into
    // their plain bit patterns.
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return deztest::Raw(b);
  };
  t.AddRecord({Chars("031589"), Chars("143000"), Chars("010190"), int64(9000000000), deztest::Float(0.1f),
               deztest::Double(132206.96)});
  // Blank dates and times do not count as strays: SINCE stays a date column and the blank reads as
  // null. February 31 exists in no year, so STRAY becomes text. The reals are the largest float
  // and the smallest double above zero.
  t.AddRecord({Chars("      "), Chars("      "), Chars("023190"), int64(-1), deztest::Float(3.4028235e38f),
               deztest::Double(5e-324)});
  // Zero() differs from blanks: it gives null under --dates asis too, where blanks give "  /  /
  // ". The time 000000 is midnight, a value and not a null.
  t.AddRecord({deztest::Zero(), Chars("000000"), Chars("123190"), int64(INT64_MIN), deztest::Float(-1.5f),
               deztest::Double(0.30000000000000004)});
  // February 29 of year 00 is a date only when 00 means 2000, as it does by default; 1900 had no
  // leap day. The blank in STRAY shows that a text column keeps "  /  /  " instead of giving null.
  t.AddRecord({Chars("022900"), Chars("235959"), Chars("      "), int64(INT64_MAX), deztest::Float(1e-45f),
               deztest::Double(-1.7976931348623157e308)});
  return t;
}

TEST_F(DatesTest, TextFormatsWriteIsoDates) {
  const std::string table = Write("DATED", Dated());
  // The same table is read under several options, and whole outputs are compared. In the tsv case
  // only SINCE changes its kind: its blank is printed as "  /  /  ", while the blank in AT, still
  // a time column, stays a null.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{"export", table},
       "SINCE,AT,STRAY,CENTS,F4,F8\n"
       "1989-03-15,14:30:00,01/01/90,9000000000,0.1,132206.96\n"
       ",,02/31/90,-1,3.4028235e+38,5e-324\n"
       ",00:00:00,12/31/90,-9223372036854775808,-1.5,0.30000000000000004\n"
       "2000-02-29,23:59:59,  /  /  ,9223372036854775807,1e-45,-1.7976931348623157e+308\n"},
      {{"export", "--dates", "asis", "--no-header", table},
       "03/15/89,14:30:00,01/01/90,9000000000,0.1,132206.96\n"
       "  /  /  ,  :  :  ,02/31/90,-1,3.4028235e+38,5e-324\n"
       ",00:00:00,12/31/90,-9223372036854775808,-1.5,0.30000000000000004\n"
       "02/29/00,23:59:59,  /  /  ,9223372036854775807,1e-45,-1.7976931348623157e+308\n"},
      // 00 is 1900 from 1900 on, a common year: 02/29/00 is no date, and the column stays text.
      {{"export", "--century-from", "1900", "--no-header", "-f", "tsv", table},
       "03/15/89\t14:30:00\t01/01/90\t9000000000\t0.1\t132206.96\n"
       "  /  /  \t\\N\t02/31/90\t-1\t3.4028235e+38\t5e-324\n"
       "\\N\t00:00:00\t12/31/90\t-9223372036854775808\t-1.5\t0.30000000000000004\n"
       "02/29/00\t23:59:59\t  /  /  \t9223372036854775807\t1e-45\t-1.7976931348623157e+308\n"},
      {{"export", "-f", "jsonl", table},
       "{\"SINCE\":\"1989-03-15\",\"AT\":\"14:30:00\",\"STRAY\":\"01/01/90\",\"CENTS\":9000000000,\"F4\":0.1,"
       "\"F8\":132206.96}\n"
       "{\"SINCE\":null,\"AT\":null,\"STRAY\":\"02/31/90\",\"CENTS\":-1,\"F4\":3.4028235e+38,\"F8\":5e-324}\n"
       "{\"SINCE\":null,\"AT\":\"00:00:00\",\"STRAY\":\"12/31/90\",\"CENTS\":-9223372036854775808,\"F4\":-1.5,"
       "\"F8\":0.30000000000000004}\n"
       "{\"SINCE\":\"2000-02-29\",\"AT\":\"23:59:59\",\"STRAY\":\"  /  /  \",\"CENTS\":9223372036854775807,"
       "\"F4\":1e-45,\"F8\":-1.7976931348623157e+308}\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    // A column that falls back to text is no error and no warning: standard error stays empty.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
}

// 311289 is a date in dmy order alone: mdy would need a month 31, and ymd a day 89. One such value
// decides for the whole column, so under mdy 010290 is printed as 01/02/90 too, though it is a
// valid date there.
TEST_F(DatesTest, DateOrders) {
  deztest::Table t;
  t.AddField(Field::Date("D"));
  t.AddRecord({Chars("311289")});
  t.AddRecord({Chars("010290")});
  const std::string dmy = Write("DMY", t);
  // The schema cases show the same decision from the other side: the note quotes the value that
  // kept the column from being a date, and it is absent when dmy fits or when --dates asis asks
  // for text in the first place.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{"export", "--no-header", "--date-order", "dmy", dmy}, "1989-12-31\n1990-02-01\n"},
      {{"export", "--no-header", dmy}, "31/12/89\n01/02/90\n"},  // not valid in mdy: kept
      {{"export", "--no-header", "--date-order", "ymd", dmy}, "31/12/89\n01/02/90\n"},
      {{"schema", dmy},
       "DMY: 1 field\n"
       "  #  name  type    width  sql      note\n"
       "  1  D     text        8  TEXT     \"31/12/89\" is not a date (mdy, years 1930-2029)\n"},
      {{"schema", "--date-order", "dmy", dmy},
       "DMY: 1 field\n"
       "  #  name  type    width  sql\n"
       "  1  D     date        8  DATE\n"},
      {{"schema", "--dates", "asis", "-f", "json", dmy},
       "{\"table\":\"DMY\",\"fields\":[\n"
       "  {\"name\":\"D\",\"type\":\"text\",\"width\":8,\"sql\":\"TEXT\"" +
           deztest::SchemaParquet("D", "BYTE_ARRAY", "STRING") +
           "}\n"
           "]}\n"},
      {{"schema", "-f", "json", dmy},
       "{\"table\":\"DMY\",\"fields\":[\n"
       "  {\"name\":\"D\",\"type\":\"text\",\"width\":8,\"sql\":\"TEXT\",\"note\":\"\\\"31/12/89\\\" is not a date "
       "(mdy, years 1930-2029)\"" +
           deztest::SchemaParquet("D", "BYTE_ARRAY", "STRING") +
           "}\n"
           "]}\n"},
  };
  for (const Case &c : kCases) {
    // The argument before the path is what tells these cases apart best in a failure message.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(DatesTest, SqliteTypesAndValuesReadBack) {
  const std::string table = Write("DATED", Dated());
  const Outcome run = Dez({"export", "-o", "out.db", table});
  ASSERT_EQ(run.status, 0) << run.err;
  // SQLite gives DATE and TIME numeric affinity, but text such as 1989-03-15 or 14:30:00 is no
  // well-formed number and so stays text. Integers and reals are stored as numbers.
  EXPECT_EQ(Query(Path("out.db"), "SELECT name, type FROM pragma_table_info('DATED')"),
            (std::vector<std::string>{"text:SINCE|text:DATE", "text:AT|text:TIME", "text:STRAY|text:TEXT",
                                      "text:CENTS|text:BIGINT", "text:F4|text:REAL", "text:F8|text:DOUBLE"}));
  // The declared types keep SQLite's affinities: integers stay integers, reals reals, dates ISO text.
  EXPECT_EQ(
      Query(Path("out.db"), "SELECT SINCE, AT, STRAY, CENTS, typeof(F8) FROM DATED"),
      (std::vector<std::string>{"text:1989-03-15|text:14:30:00|text:01/01/90|int:9000000000|text:real",
                                "null|null|text:02/31/90|int:-1|text:real",
                                "null|text:00:00:00|text:12/31/90|int:-9223372036854775808|text:real",
                                "text:2000-02-29|text:23:59:59|text:  /  /  |int:9223372036854775807|text:real"}));
  // Every double compares equal to the stored bytes' value.
  EXPECT_EQ(Query(Path("out.db"),
                  "SELECT count(*) FROM DATED WHERE F8 IN (132206.96, 5e-324, 0.30000000000000004, "
                  "-1.7976931348623157e308)"),
            (std::vector<std::string>{"int:4"}));
  // ISO dates sort as text in calendar order, so a plain comparison works. The two null rows drop
  // out because a comparison with NULL is not true.
  EXPECT_EQ(Query(Path("out.db"), "SELECT SINCE FROM DATED WHERE SINCE > '1990-01-01'"),
            (std::vector<std::string>{"text:2000-02-29"}));
  // What schema prints is the CREATE TABLE the database got.
  const Outcome schema = Dez({"schema", "-f", "sql", table});
  // sqlite_master keeps the statement without its closing semicolon, so the query adds that and a
  // newline before comparing with the printed text.
  EXPECT_EQ(Query(Path("out.db"), "SELECT sql || ';' || char(10) FROM sqlite_master WHERE name = 'DATED'"),
            (std::vector<std::string>{"text:" + schema.out}));
}

TEST_F(DatesTest, SplitExportsDecideAsOne) {
  // Enough records for many chunks; one stray date near the end keeps the third column text. The years
  // run 00-99, 2000-2029 and 1930-1999.
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Date("D"));
  t.AddField(Field::Date("LATE"));
  // Day 1 + i % 28 is at most 28 and so exists in every month. Dates repeat after 2100 records,
  // the least common multiple of 12, 28 and 100, so 3000 records hold 2100 different ones.
  for (int i = 0; i < 3000; ++i) {
    char date[8];
    std::snprintf(date, sizeof date, "%02d%02d%02d", 1 + i % 12, 1 + i % 28, i % 100);
    t.AddRecord({deztest::Int32(i), Chars(date), Chars(i == 2990 ? "133099" : date)});
  }
  const std::string table = Write("SPLIT", t);
  // With 50 records a chunk, 3000 records make 60 chunks, and the stray record 2990 lies in the
  // last of them. A chunk that decided for itself would write LATE as dates.
  const std::vector<std::string> env = {"DEZ_CHUNK_RECORDS=50"};
  const Outcome one = Dez({"export", "-j", "1", table});
  ASSERT_EQ(one.status, 0) << one.err;
  // The header ends at index 9, so a search from 15 finds the end of the first record. Record 0 is
  // 010100: ISO in D, but kept as text in LATE because of a value 2990 records later.
  EXPECT_EQ(one.out.substr(0, one.out.find('\n', 15) + 1), "ID,D,LATE\n0,2000-01-01,01/01/00\n");
  for (const char *format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    // One job gives the reference; four jobs with small chunks must give the same bytes, in table
    // order.
    const Outcome single = Dez({"export", "-j", "1", "-f", format, table});
    const Outcome split = Dez({"export", "-j", "4", "-f", format, table}, env);
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, single.out);
  }
  ASSERT_EQ(Dez({"export", "-j", "4", "-o", "split.db", table}, env).status, 0);
  // The latest date has year 29, so i % 4 is 1, which allows the months 2, 6 and 10 and a day of
  // at most 26. Record 1929 meets these: 1929 % 12 is 9, 1929 % 28 is 25, giving 2029-10-26.
  EXPECT_EQ(Query(Path("split.db"), "SELECT count(*), count(DISTINCT D), max(D), typeof(LATE) FROM SPLIT"),
            (std::vector<std::string>{"int:3000|int:2100|text:2029-10-26|text:text"}));
  const Outcome schema = Dez({"schema", table}, env);
  EXPECT_EQ(schema.out,
            "SPLIT: 3 fields\n"
            "  #  name  type    width  sql      note\n"
            "  1  ID    int32      11  INTEGER\n"
            "  2  D     date        8  DATE\n"
            "  3  LATE  text        8  TEXT     \"13/30/99\" is not a date (mdy, years 1930-2029)\n");
}

TEST_F(DatesTest, DialectsOfTheCreateTable) {
  deztest::Table t;
  t.AddField(Field::Int("Id", 4));
  t.AddField(Field::Text("Name", 10));
  t.AddField(Field::Text("NAME", 10));  // the same name but for case: NAME_2
  t.AddField(Field::Int("Big", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 1, 8, 12, 2));
  t.AddField(Field::Date("Since"));
  t.AddField(Field::Time("At"));
  // This name holds both quote characters. The double quote is doubled inside double quotes, the
  // backtick inside MySQL's backticks, and the other one is left alone.
  t.AddField(Field::Text("Odd\"`x", 4));
  // A valid date and time let Since and At get the types DATE and TIME; under --dates asis both
  // become TEXT.
  t.AddRecord({deztest::Int32(1), deztest::Text("a"), deztest::Text("b"), deztest::Raw(deztest::Bytes(8)),
               deztest::Float(1), deztest::Double(2), Chars("010190"), Chars("120000"), deztest::Text("c")});
  const std::string table = Write("Cust", t);
  // The postgres dialect turns table and column names to lower case unless --keep-case is given.
  // The suffix of NAME_2 is there in every dialect, as the names differ only by case.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{"schema", "-f", "sql", table},
       "CREATE TABLE \"Cust\" (\n  \"Id\" INTEGER,\n  \"Name\" TEXT,\n  \"NAME_2\" TEXT,\n  \"Big\" BIGINT,\n"
       "  \"F4\" REAL,\n  \"F8\" DOUBLE,\n  \"Since\" DATE,\n  \"At\" TIME,\n  \"Odd\"\"`x\" TEXT\n);\n"},
      {{"schema", "-f", "sql", "--dialect", "postgres", table},
       "CREATE TABLE \"cust\" (\n  \"id\" integer,\n  \"name\" text,\n  \"name_2\" text,\n  \"big\" bigint,\n"
       "  \"f4\" real,\n  \"f8\" double precision,\n  \"since\" date,\n  \"at\" time,\n  \"odd\"\"`x\" text\n);\n"},
      {{"schema", "-f", "sql", "--dialect", "postgres", "--keep-case", table},
       "CREATE TABLE \"Cust\" (\n  \"Id\" integer,\n  \"Name\" text,\n  \"NAME_2\" text,\n  \"Big\" bigint,\n"
       "  \"F4\" real,\n  \"F8\" double precision,\n  \"Since\" date,\n  \"At\" time,\n  \"Odd\"\"`x\" text\n);\n"},
      {{"schema", "-f", "sql", "--dialect", "mysql", table},
       "CREATE TABLE `Cust` (\n  `Id` INT,\n  `Name` TEXT,\n  `NAME_2` TEXT,\n  `Big` BIGINT,\n"
       "  `F4` FLOAT,\n  `F8` DOUBLE,\n  `Since` DATE,\n  `At` TIME,\n  `Odd\"``x` TEXT\n);\n"},
      {{"schema", "-f", "sql", "--dialect", "mysql", "--dates", "asis", table},
       "CREATE TABLE `Cust` (\n  `Id` INT,\n  `Name` TEXT,\n  `NAME_2` TEXT,\n  `Big` BIGINT,\n"
       "  `F4` FLOAT,\n  `F8` DOUBLE,\n  `Since` TEXT,\n  `At` TEXT,\n  `Odd\"``x` TEXT\n);\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.args.back() == table ? c.args[c.args.size() - 2] : c.args.back());
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
  // SQLite takes its dialect's statement, and declares what dez's own export declares.
  const Outcome sqlite = Dez({"schema", "-f", "sql", table});
  // The printed statement runs in a database of its own, so that its columns can be compared with
  // those of a real export. An empty result from Exec means that SQLite reported no error.
  EXPECT_EQ(Exec(Path("ddl.db"), sqlite.out), "");
  ASSERT_EQ(Dez({"export", "-o", "out.db", table}).status, 0);
  EXPECT_EQ(Query(Path("ddl.db"), "SELECT name, type FROM pragma_table_info('Cust')"),
            Query(Path("out.db"), "SELECT name, type FROM pragma_table_info('Cust')"));
}

TEST_F(DatesTest, OptionsThatDoNotFit) {
  const std::string table = Write("DATED", Dated());
  // These values are well formed but clash with another option or lie out of range. 999 and 9901
  // are one step outside the limits 1000 and 9900. The exact usage line is compared.
  struct Case {
    std::vector<std::string> args;
    const char *reason;
  } const kCases[] = {
      {{"export", "--dates", "asis", "--century-from", "1900", table},
       "--century-from and --date-order need --dates iso"},
      {{"schema", "--dates", "asis", "--date-order", "dmy", table}, "--century-from and --date-order need --dates iso"},
      {{"export", "--century-from", "999", table}, "--century-from must be a year from 1000 to 9900"},
      {{"export", "--century-from", "9901", table}, "--century-from must be a year from 1000 to 9900"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, deztest::UsageLine(c.args, c.reason));
  }
  // Unknown words and numbers that do not parse must also give status 2 and no output; the wording
  // of the message is not compared here.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"export", "--dates", "roman", table},
                                             {"export", "--date-order", "myd", table},
                                             {"schema", "--dialect", "oracle", table},
                                             {"export", "--century-from", "19x0", table}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const Outcome run = Dez(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
  }
  // Values are names, in any case, as format names are.
  EXPECT_EQ(Dez({"export", "--dates", "ISO", "--date-order", "mdY", table}).out, Dez({"export", table}).out);
  EXPECT_EQ(Dez({"export", "--dates", "AsIs", table}).out, Dez({"export", "--dates", "asis", table}).out);
  // Under dmy the value 031589 would need a month 15, so this output differs from the default one
  // and has to be compared with a second dmy run.
  EXPECT_EQ(Dez({"export", "--date-order", "DMY", table}).out, Dez({"export", "--date-order", "dmy", table}).out);
  EXPECT_EQ(Dez({"schema", "-f", "sql", "--dialect", "PostgreSQL", table}).out,
            Dez({"schema", "-f", "sql", "--dialect", "postgres", table}).out);
}

TEST_F(DatesTest, FilesWrittenAgainWhenTheGuessFails) {
  // One job writing a file guesses the kinds from the first records and checks them as it writes:
  // STRAY's only stray and LATE's first date come after those, so both guesses fail.
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Date("STRAY"));
  t.AddField(Field::Date("LATE"));
  t.AddField(Field::Date("D"));
  // 6000 records put the turning points late: LATE is blank up to record 4999, and STRAY has its
  // one impossible date, 00/00/00, at record 5990.
  for (int i = 0; i < 6000; ++i) {
    t.AddRecord({deztest::Int32(i), Chars(i == 5990 ? "000000" : "120199"), Chars(i < 5000 ? "      " : "010100"),
                 Chars("070789")});
  }
  const std::string table = Write("GUESS", t);
  const Outcome piped = Dez({"export", "-j", "1", "-f", "tsv", table});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The header ends at index 15, so the search from 20 finds the end of record 0. STRAY is text
  // here and LATE a date column whose blank is null, which is the final decision and not the first
  // guess.
  EXPECT_EQ(piped.out.substr(0, piped.out.find('\n', 20) + 1), "ID\tSTRAY\tLATE\tD\n0\t12/01/99\t\\N\t1989-07-07\n");
  // Read in one piece, or split in chunks whose checks are put together in table order.
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // At 700 records a chunk, the first date of LATE falls in the eighth chunk and the stray value
    // in the ninth, so no single chunk sees both guesses fail.
    const Outcome run = Dez({"export", "-j", jobs, "-o", "out.tsv", table}, {"DEZ_CHUNK_RECORDS=700"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // In text form STRAY takes two characters less a row than 1999-12-01 would, so bytes left over
    // from a longer first writing would show in this comparison.
    EXPECT_EQ(deztest::ReadFile(Path("out.tsv")), piped.out);
    // SQLite creates the table again in the same transaction.
    const std::string db = std::string("guess") + jobs + ".db";
    ASSERT_EQ(Dez({"export", "-j", jobs, "-o", db, table}, {"DEZ_CHUNK_RECORDS=700"}).status, 0);
    EXPECT_EQ(Query(Path(db), "SELECT name, type FROM pragma_table_info('GUESS')"),
              (std::vector<std::string>{"text:ID|text:INTEGER", "text:STRAY|text:TEXT", "text:LATE|text:DATE",
                                        "text:D|text:DATE"}));
    // STRAY is compared as text, where 00/00/00 sorts before 12/01/99. count(LATE) leaves out
    // nulls: records 5000 to 5999 make 1000.
    EXPECT_EQ(Query(Path(db), "SELECT count(*), min(STRAY), max(LATE), count(LATE), max(D) FROM GUESS"),
              (std::vector<std::string>{"int:6000|text:00/00/00|text:2000-01-01|int:1000|text:1989-07-07"}));
  }
  // A standard output that is a regular file is cut back and written again too; a pipe gets a first pass.
  deztest::RunOptions toFile;
  toFile.stdoutPath = Path("stdout.tsv");
  ASSERT_EQ(deztest::RunDez(dir_, {"export", "-j", "1", "-f", "tsv", table}, toFile).status, 0);
  EXPECT_EQ(deztest::ReadFile(Path("stdout.tsv")), piped.out);
  // Piping into cat gives dez a standard output that cannot be cut back. The tool's path stands in
  // single quotes for the shell, and GUESS.DBD is found because the shell runs in the scratch
  // directory.
  EXPECT_EQ(
      deztest::RunProgram("/bin/sh", dir_, {"-c", std::string("'") + DEZ_TOOL + "' export -j 1 -f tsv GUESS.DBD | cat"})
          .out,
      piped.out);
  // A reading stopped early checks the guess by a pass of its own.
  const Outcome some = Dez({"export", "-j", "1", "--limit", "2", "-o", "some.tsv", table});
  ASSERT_EQ(some.status, 0) << some.err;
  // The inner search ends at record 0 and the outer one at record 1, so the header and two records
  // are compared. STRAY must be text in them although the reading stops long before record 5990.
  EXPECT_EQ(deztest::ReadFile(Path("some.tsv")),
            piped.out.substr(0, piped.out.find('\n', piped.out.find('\n', 20) + 1) + 1));
}

}  // namespace
