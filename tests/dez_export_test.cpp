// dez export's controls and refusals, run end to end: -f json, --columns, --offset, --limit (the same
// output whether or not the table is split across threads), the warning for characters that are not
// valid in the source encoding, and the usage errors that say what to do instead of guessing. Each
// table of cases is: arguments, then the exact stdout or the stderr and the exit status.
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;
using deztest::Outcome;

// Each test gets its own fixture, and with it a new scratch directory. The tables are written into
// that directory, dez runs against it, and the results are read back from it. Tests can therefore
// reuse names such as PEOPLE or p.csv without meeting each other's files.
class DezExport : public ::testing::Test {
 protected:
  // Only the test's own reads and mkdir calls need the full path. Arguments to dez stay bare
  // names, because the expected messages quote them exactly as given.
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // Returns the bare definition file name, not a path, ready to be used as an argument:
  // Write("PEOPLE", ...) gives "PEOPLE.DBD". The suffix stays .DBD whatever dataExtension says,
  // since that only concerns the data file.
  std::string Write(const std::string &name, const deztest::Table &table, const std::string &dataExtension = "DBM") {
    deztest::WriteTableFiles(dir_, name, table, dataExtension);
    return name + ".DBD";
  }
  // Entries of env have the form NAME=value, as in DEZ_CHUNK_RECORDS=2. A non-zero exit is
  // returned in the Outcome for the caller to judge, so the same helper serves successes and
  // refusals.
  Outcome Dez(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    deztest::RunOptions options;
    options.env = env;
    return deztest::RunDez(dir_, args, options);
  }
  // Runs `args` plainly and again split into chunks of two records across four threads; both must
  // give `out` with exit status 0 and nothing on stderr.
  void ExpectSameSplitOrNot(std::vector<std::string> args, const std::string &out) {
    // args is taken by value, so the insertion below changes a copy and callers can go on using
    // their own vector. The checks are EXPECT rather than ASSERT, so the split run still happens
    // after the plain one has failed and both results are reported.
    const Outcome whole = Dez(args);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out, out);
    // The option goes right after the subcommand, so args must start with one: {"export", "-f",
    // ...} becomes {"export", "-j", "4", "-f", ...}. An empty args would make begin() + 1 invalid.
    args.insert(args.begin() + 1, {"-j", "4"});
    // The small chunk size is what makes the split real for tables this small: seven records need
    // at least four chunks of two, so the output has to be put back in order.
    const Outcome split = Dez(args, {"DEZ_CHUNK_RECORDS=2"});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, out) << "split across threads";
  }

  // Must stay declared before dir_. Members are initialised in declaration order, and dir_ takes
  // its value from scratch_.path().
  deztest::ScratchDir scratch_{"dez_export_test_"};
  const std::string dir_ = scratch_.path();
};

// Seven records of three fields; the fourth slot is a skipped record (odd status byte), so that record
// numbers and slots differ.
deztest::Table People() {
  deztest::Table t;
  // The names mix upper and lower case on purpose. Tests ask for "city" or "NAME" and expect
  // "CITY" and "Name" back, which shows that matching ignores case while output keeps the table's
  // spelling.
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("Name", 12));
  t.AddField(Field::Text("CITY", 10));
  const char *kRows[][2] = {{"Ann", "Oslo"}, {"Bob", "Rome"}, {"Cy", "Lima"}, {"Di", "Baku"},
                            {"Ed", "Riga"},  {"Flo", "Pune"}, {"Gus", "Kyiv"}};
  for (int i = 0; i < 7; ++i) {
    // Added just before the record with ID 4, so slot index 3 holds the skipped record and ID 4
    // sits in slot index 4. The values 99, gone and none occur nowhere else, so they would stand
    // out in any output that let the record through.
    if (i == 3) t.AddRecord({deztest::Int32(99), deztest::Text("gone"), deztest::Text("none")}, 1);
    t.AddRecord({deztest::Int32(i + 1), deztest::Text(kRows[i][0]), deztest::Text(kRows[i][1])});
  }
  return t;
}

TEST_F(DezExport, JsonIsOneArrayOfObjects) {
  const std::string people = Write("PEOPLE", People());
  // A table with a field but no records must still give a complete array, "[\n]\n", rather than no
  // output at all.
  deztest::Table empty;
  empty.AddField(Field::Int("ID", 4));
  const std::string none = Write("NONE", empty);
  // The comma ends the line of each object but the last, and the closing bracket has its own line.
  // Keys keep the spelling and the order of the table's fields.
  const std::string kPeople =
      "[\n"
      "{\"ID\":1,\"Name\":\"Ann\",\"CITY\":\"Oslo\"},\n"
      "{\"ID\":2,\"Name\":\"Bob\",\"CITY\":\"Rome\"},\n"
      "{\"ID\":3,\"Name\":\"Cy\",\"CITY\":\"Lima\"},\n"
      "{\"ID\":4,\"Name\":\"Di\",\"CITY\":\"Baku\"},\n"
      "{\"ID\":5,\"Name\":\"Ed\",\"CITY\":\"Riga\"},\n"
      "{\"ID\":6,\"Name\":\"Flo\",\"CITY\":\"Pune\"},\n"
      "{\"ID\":7,\"Name\":\"Gus\",\"CITY\":\"Kyiv\"}\n"
      "]\n";
  ExpectSameSplitOrNot({"export", "-f", "json", people}, kPeople);
  ExpectSameSplitOrNot({"export", "-f", "json", none}, "[\n]\n");
  // With one record written out of seven there must be no comma after it. The separator thus
  // depends on what is written, not on what the table still holds.
  ExpectSameSplitOrNot({"export", "-f", "json", "--limit", "1", people},
                       "[\n{\"ID\":1,\"Name\":\"Ann\",\"CITY\":\"Oslo\"}\n]\n");
  // Every value kind is written as JSON Lines writes it: the array is the lines, joined by commas.
  deztest::Table typed;
  // One field of each kind used here, with two records: the first holds ordinary values, including
  // a quote that JSON must escape, and the second holds empty or zero content except for a very
  // large real.
  typed.AddField(Field::Text("T", 8));
  typed.AddField(Field::Int("I", 4));
  typed.AddField(Field::Real("R", 1, 8, 12, 2));
  typed.AddField(Field::Date("D"));
  typed.AddField(Field::Time("TM"));
  typed.AddField(Field::Choice("C", {"Red", "Blue"}));
  typed.AddRecord({deztest::Text("a\"b"), deztest::Int32(-7), deztest::Double(0.25), deztest::Text("123199"),
                   deztest::Text("235959"), deztest::Raw({2})});
  typed.AddRecord({deztest::Text(""), deztest::Zero(), deztest::Double(1e300), deztest::Zero(), deztest::Zero(),
                   deztest::Raw({0})});
  const std::string typedPath = Write("TYPED", typed);
  // The expected array is derived from dez's own JSON Lines output, so this part ties the two
  // formats to each other instead of spelling the values out. A deliberate change to how a value
  // is written in both needs no edit here.
  const Outcome lines = Dez({"export", "-f", "jsonl", typedPath});
  ASSERT_EQ(lines.status, 0) << lines.err;
  std::string joined = lines.out;
  // Turns {a}\n{b}\n into {a},\n{b}\n. The newline after the last object is not followed by a
  // brace, so it gets no comma. Searching on from the same position is enough to move forward,
  // because the inserted comma breaks the match there.
  for (size_t at = joined.find("}\n{"); at != std::string::npos; at = joined.find("}\n{", at)) {
    joined.replace(at, 3, "},\n{");
  }
  // joined already ends in a newline, so the closing bracket lands on a line of its own.
  ExpectSameSplitOrNot({"export", "-f", "json", typedPath}, "[\n" + joined + "]\n");
  // The extension .json names the format.
  const Outcome run = Dez({"export", "-o", "people.json", people});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(deztest::ReadFile(Path("people.json")), kPeople);
}

TEST_F(DezExport, ColumnsOffsetAndLimit) {
  const std::string people = Write("PEOPLE", People());
  // The options go between "export" and the table name, and out is the exact stdout. Columns come
  // in the order asked for, not the table's: "city,id" gives CITY first although ID is the first
  // field.
  struct Case {
    std::vector<std::string> options;
    const char *out;
  } const kCases[] = {
      {{"--columns", "city,id"}, "CITY,ID\nOslo,1\nRome,2\nLima,3\nBaku,4\nRiga,5\nPune,6\nKyiv,7\n"},
      {{"--columns", "NAME"}, "Name\nAnn\nBob\nCy\nDi\nEd\nFlo\nGus\n"},
      {{"--columns", "ID,City"}, "ID,CITY\n1,Oslo\n2,Rome\n3,Lima\n4,Baku\n5,Riga\n6,Pune\n7,Kyiv\n"},
      {{"--columns", "city", "--columns", "name"},
       "CITY,Name\nOslo,Ann\nRome,Bob\nLima,Cy\nBaku,Di\nRiga,Ed\nPune,Flo\nKyiv,Gus\n"},
      // The offset counts records, not slots: the skipped slot before record 4 is not one.
      {{"--offset", "3", "--columns", "id"}, "ID\n4\n5\n6\n7\n"},
      {{"--limit", "2"}, "ID,Name,CITY\n1,Ann,Oslo\n2,Bob,Rome\n"},
      {{"--offset", "2", "--limit", "3", "--columns", "Name,ID"}, "Name,ID\nCy,3\nDi,4\nEd,5\n"},
      {{"--offset", "6", "--limit", "5"}, "ID,Name,CITY\n7,Gus,Kyiv\n"},
      {{"--limit", "0"}, "ID,Name,CITY\n"},
      {{"--offset", "100"}, "ID,Name,CITY\n"},
      {{"-f", "jsonl", "--columns", "city", "--limit", "1"}, "{\"CITY\":\"Oslo\"}\n"},
      {{"-f", "tsv", "--columns", "name,city", "--offset", "5"}, "Name\tCITY\nFlo\tPune\nGus\tKyiv\n"},
  };
  // Each case also runs in chunks of two records, so offsets and limits have to hold across chunk
  // borders: --offset 2 --limit 3 must give records 3, 4 and 5, which do not fit in one chunk. A
  // limit beyond the end is no error: --offset 6 --limit 5 writes the single record left.
  for (const Case &c : kCases) {
    std::vector<std::string> args = {"export"};
    std::string trace;
    // Joins the options into one line so that a failure names its case. The table has no other
    // label for the cases.
    for (const std::string &o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(people);
    ExpectSameSplitOrNot(args, c.out);
  }
}

TEST_F(DezExport, SummaryLinesCountTheRecordsWritten) {
  const std::string people = Write("PEOPLE", People());
  // The "written" part appears only when fewer records are written than read. --offset 2 reads all
  // 7 and writes 5. --offset 1 --limit 2 reads 3 and writes 2, and it stops ahead of the skipped
  // slot before record 4, so its line has no "(1 skipped)".
  struct Case {
    std::vector<std::string> options;
    const char *summary;
  } const kCases[] = {
      {{}, "PEOPLE.DBD: 7 records (1 skipped) -> p.csv\n"},
      {{"--columns", "id"}, "PEOPLE.DBD: 7 records (1 skipped) -> p.csv\n"},
      {{"--offset", "2"}, "PEOPLE.DBD: 7 records (1 skipped), 5 written -> p.csv\n"},
      // The reading stops at the limit: the records read are those up to it.
      {{"--offset", "1", "--limit", "2"}, "PEOPLE.DBD: 3 records, 2 written -> p.csv\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.summary);
    // -v is what asks for the summary, which is expected on stderr. The cases all write the same
    // p.csv, so each run after the first also replaces an existing file.
    std::vector<std::string> args = {"export", "-v", "-o", "p.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(people);
    const Outcome run = Dez(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.summary);
  }
}

// Runs sql on the database at path and returns one string per row, with columns joined by "|" and
// SQL NULL shown as NULL: a row of Rome and 2 becomes "Rome|2". The open is read-only, so a
// database that dez failed to create is not created here. A failed open or a bad statement gives
// an empty list, which shows up as a mismatch in the caller's comparison.
std::vector<std::string> Query(const std::string &path, const std::string &sql) {
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt *statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // statement stays null when the SQL cannot be prepared, for instance because the table does not
  // exist. The loop is then skipped and no rows are returned.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite converts the value to text, so integers compare as strings too. The pointer is null
      // for SQL NULL and lasts only until the next step, so the text is copied into row at once.
      const unsigned char *text = sqlite3_column_text(statement, i);
      row += (i > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char *>(text) : "NULL");
    }
    rows.push_back(row);
  }
  // Must come before the close, because sqlite3_close refuses to close a connection that still has
  // an open statement. Finalizing a null statement does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST_F(DezExport, ColumnsAndLimitInSqlite) {
  const std::string people = Write("PEOPLE", People());
  const Outcome run = Dez({"export", "-o", "p.db", "--columns", "city,ID", "--offset", "1", "--limit", "2", people});
  ASSERT_EQ(run.status, 0) << run.err;
  // Checks the column order and the declared types, which the text returned for the rows would not
  // reveal: the ID value reads as "2" whether it was stored as text or as an integer.
  EXPECT_EQ(Query(Path("p.db"), "SELECT name, type FROM pragma_table_info('PEOPLE')"),
            (std::vector<std::string>{"CITY|TEXT", "ID|INTEGER"}));
  // --offset 1 drops Ann and --limit 2 keeps the next two records. There is no ORDER BY, so the
  // comparison also depends on the order in which the rows were inserted.
  EXPECT_EQ(Query(Path("p.db"), "SELECT * FROM PEOPLE"), (std::vector<std::string>{"Rome|2", "Lima|3"}));
  // Split across threads, fields reordered: every record, in order.
  const Outcome split =
      Dez({"export", "-j", "4", "-o", "q.db", "--columns", "NAME,id", people}, {"DEZ_CHUNK_RECORDS=2"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(Query(Path("q.db"), "SELECT * FROM PEOPLE"),
            (std::vector<std::string>{"Ann|1", "Bob|2", "Cy|3", "Di|4", "Ed|5", "Flo|6", "Gus|7"}));
}

TEST_F(DezExport, CharactersNotValidInTheEncodingAreReplacedCountedAndWarned) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  // In the UTF-8 cases each bad byte gets its own U+FFFD. F4 90 80 80 counts as 4, and ED A0 80 (a
  // surrogate) plus C0 AF (an overlong form) count as 3 + 2 = 5, added up over the records of the
  // table. Where a literal is broken in two before "b", the break keeps the b from being read as
  // another digit of the hex escape.
  struct Case {
    const char *encoding;
    std::vector<std::string> texts;  // one record each
    std::vector<std::string> options;
    std::string out;
    int replaced;  // 0: no warning, exit 0
  } const kCases[] = {
      // 2026-12 fuzz_render (fuzz/FINDINGS.md): U+110000 came out of --encoding utf-8 unchanged.
      {"utf-8",
       {"a\xF4\x90\x80\x80"
        "b"},
       {},
       "T\na" + r + r + r + r + "b\n",
       4},
      {"utf-8", {"\xED\xA0\x80", "ok \xC3\xA9", "\xC0\xAF"}, {}, "T\n" + r + r + r + "\nok é\n" + r + r + "\n", 5},
      {"utf-8", {"ok \xC3\xA9"}, {}, "T\nok é\n", 0},
      {"cp1252", {"a\x81", "\x80"}, {}, "T\na" + r + "\n€\n", 1},
      {"shift_jis", {"\x82\xA0\x82"}, {}, "T\nあ" + r + "\n", 1},
      {"cp437", {"\x82\xFF"}, {}, "T\né\xC2\xA0\n", 0},
      // Only what is written counts: records skipped by --offset, or past --limit, do not.
      {"utf-8", {"\xFF", "fine", "\xFE"}, {"--offset", "1", "--limit", "1"}, "T\nfine\n", 0},
      {"utf-8", {"\xFF", "fine", "\xFE"}, {"--offset", "2"}, "T\n" + r + "\n", 1},
      {"utf-8",
       {"\xFF", "fine", "\xFE"},
       {"-f", "jsonl", "--columns", "t"},
       "{\"T\":\"" + r + "\"}\n{\"T\":\"fine\"}\n{\"T\":\"" + r + "\"}\n",
       2},
  };
  int n = 0;
  for (const Case &c : kCases) {
    // n is read here and only increased when the table is written below, so "case 3" in a failure
    // message belongs to table ENC3.
    SCOPED_TRACE(std::string(c.encoding) + " case " + std::to_string(n));
    deztest::Table t;
    t.AddField(Field::Text("T", 16));
    for (const std::string &text : c.texts) t.AddRecord({deztest::Text(text)});
    const std::string table = Write("ENC" + std::to_string(n++), t);
    std::vector<std::string> args = {"export", "--encoding", c.encoding};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(table);
    // The whole of stderr, built to match exactly: nothing at all for 0, the singular for 1, and
    // the encoding's name spelled as it was given on the command line.
    const std::string warning = c.replaced == 0 ? ""
                                                : "dez: " + table + ": " + std::to_string(c.replaced) +
                                                      (c.replaced == 1 ? " character" : " characters") +
                                                      " not valid in " + c.encoding + " replaced by U+FFFD\n";
    // Done by hand because ExpectSameSplitOrNot insists on status 0 and an empty stderr. With one
    // record per chunk, the replacements are found in different chunks and must still add up to a
    // single warning with the full count.
    for (const bool split : {false, true}) {
      SCOPED_TRACE(split ? "split" : "whole");
      std::vector<std::string> run = args;
      if (split) run.insert(run.begin() + 1, {"-j", "3"});
      const Outcome outcome =
          Dez(run, split ? std::vector<std::string>{"DEZ_CHUNK_RECORDS=1"} : std::vector<std::string>{});
      EXPECT_EQ(outcome.out, c.out);
      EXPECT_EQ(outcome.err, warning);
      // Status 3 means that the output was written but some characters were replaced. It differs
      // from 1, a table that failed, and from 2, a usage error.
      EXPECT_EQ(outcome.status, c.replaced == 0 ? 0 : 3);
    }
  }
  // The warning holds for SQLite too, and a failed table still decides the status (1, not 3).
  deztest::Table bad;
  bad.AddField(Field::Text("T", 16));
  // A five-byte sequence, a form that UTF-8 does not allow, so all five bytes are replaced one by
  // one.
  bad.AddRecord({deztest::Text("\xF8\x88\x80\x80\x80")});
  const std::string table = Write("BAD", bad);
  Outcome run = Dez({"export", "--encoding", "UTF-8", "-o", "bad.db", table});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "dez: BAD.DBD: 5 characters not valid in UTF-8 replaced by U+FFFD\n");
  EXPECT_EQ(Query(Path("bad.db"), "SELECT T FROM BAD"), (std::vector<std::string>{r + r + r + r + r}));
  // Field names too, in export and in schema.
  deztest::Table named;
  // Only the field's name has a bad byte and the value "ok" is clean, so the count of 1 can come
  // from nothing but the name.
  named.AddField(Field::Text("N\xFF", 4));
  named.AddRecord({deztest::Text("ok")});
  const std::string namedPath = Write("NAMED", named);
  run = Dez({"export", "--encoding", "utf-8", namedPath});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "N" + r + "\nok\n");
  EXPECT_EQ(run.err, "dez: NAMED.DBD: 1 character not valid in utf-8 replaced by U+FFFD\n");
  run = Dez({"schema", "-f", "json", "--encoding", "utf-8", namedPath});
  EXPECT_EQ(run.status, 3);
  // Looks for the name alone, so that other additions to the schema's JSON do not break this test.
  EXPECT_NE(run.out.find("\"name\":\"N" + r + "\""), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "dez: NAMED.DBD: 1 character not valid in utf-8 replaced by U+FFFD\n");
  // With two tables, "out" is taken as a directory and needs no -f. The good table is still
  // exported and warned about, the messages come in the order of the arguments, and the missing
  // table's 1 wins over the 3.
  run = Dez({"export", "--encoding", "utf-8", "-o", "out", table, "MISSING.DBD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "dez: BAD.DBD: 5 characters not valid in utf-8 replaced by U+FFFD\n"
            "dez: MISSING.DBD: No such file or directory\n");
}

// CSV for spreadsheets and for mdb-export's users: CR LF line ends, a byte order mark, every value
// quoted; each alone and together, split across threads or not, byte for byte.
TEST_F(DezExport, CsvLineEndsByteOrderMarkAndQuoting) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 12));
  t.AddField(Field::Text("NOTE", 12));
  t.AddField(Field::Date("D"));
  // "José Muñoz" in code page 437, the table's encoding.
  t.AddRecord({deztest::Int32(1), deztest::Text("Jos\x82 Mu\xA4oz"), deztest::Text("say \"hi\", ok"),
               deztest::Chars("123199")});
  // The counterpart of the full record: INT32_MIN and a blank date are exported as missing values,
  // while the two texts are present but empty. Default quoting writes all four as nothing. --quote
  // all tells them apart, with the texts as "" and the missing values bare.
  t.AddRecord({deztest::Int32(INT32_MIN), deztest::Text(""), deztest::Text(""), deztest::Chars("      ")});
  const std::string table = Write("SHEET", t);
  const std::string kBom = "\xEF\xBB\xBF";
  // The mark comes first even when --no-header removes the header line. With --quote all, the text
  // given by --null stays unquoted, so a missing value differs from a text that happens to read
  // NULL.
  struct Case {
    std::vector<std::string> options;
    std::string out;
  } const kCases[] = {
      {{}, "ID,NAME,NOTE,D\n1,Jos\xC3\xA9 Mu\xC3\xB1oz,\"say \"\"hi\"\", ok\",1999-12-31\n,,,\n"},
      {{"--crlf"}, "ID,NAME,NOTE,D\r\n1,Jos\xC3\xA9 Mu\xC3\xB1oz,\"say \"\"hi\"\", ok\",1999-12-31\r\n,,,\r\n"},
      {{"--bom"}, kBom + "ID,NAME,NOTE,D\n1,Jos\xC3\xA9 Mu\xC3\xB1oz,\"say \"\"hi\"\", ok\",1999-12-31\n,,,\n"},
      {{"--bom", "--no-header"}, kBom + "1,Jos\xC3\xA9 Mu\xC3\xB1oz,\"say \"\"hi\"\", ok\",1999-12-31\n,,,\n"},
      {{"--quote", "minimal"}, "ID,NAME,NOTE,D\n1,Jos\xC3\xA9 Mu\xC3\xB1oz,\"say \"\"hi\"\", ok\",1999-12-31\n,,,\n"},
      // A missing value stays bare, the empty text is "".
      {{"--quote", "all"},
       "\"ID\",\"NAME\",\"NOTE\",\"D\"\n\"1\",\"Jos\xC3\xA9 Mu\xC3\xB1oz\",\"say \"\"hi\"\", ok\",\"1999-12-31\"\n"
       ",\"\",\"\",\n"},
      {{"--quote", "all", "--null", "NULL", "--delimiter", ";"},
       "\"ID\";\"NAME\";\"NOTE\";\"D\"\n\"1\";\"Jos\xC3\xA9 Mu\xC3\xB1oz\";\"say \"\"hi\"\", ok\";\"1999-12-31\"\n"
       "NULL;\"\";\"\";NULL\n"},
      {{"--crlf", "--bom", "--quote", "all"},
       kBom + "\"ID\",\"NAME\",\"NOTE\",\"D\"\r\n\"1\",\"Jos\xC3\xA9 Mu\xC3\xB1oz\",\"say \"\"hi\"\", "
              "ok\",\"1999-12-31\"\r\n"
              ",\"\",\"\",\r\n"},
  };
  for (const Case &c : kCases) {
    std::vector<std::string> args = {"export"};
    std::string shown;
    for (const std::string &option : c.options) shown += option + " ";
    SCOPED_TRACE(shown);
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(table);
    ExpectSameSplitOrNot(args, c.out);
    // To a file (written once, then renamed into place), the same bytes.
    std::vector<std::string> toFile = args;
    // The table is the last argument, so inserting at end() - 1 puts -o in front of it. The cases
    // share sheet.csv, so each one must fully replace the bytes of the one before.
    toFile.insert(toFile.end() - 1, {"-o", "sheet.csv"});
    const Outcome run = Dez(toFile);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(deztest::ReadFile(Path("sheet.csv")), c.out);
  }
}

TEST_F(DezExport, UsageErrorsSayWhatToDo) {
  const std::string people = Write("PEOPLE", People());
  // Only needed as the second table of the last case, where two tables are sent to the single file
  // p.csv.
  Write("OTHER", People());
  // A real database must exist before the cases run, because two of them expect dez to recognise
  // customers.db as SQLite and refuse to write text over it. ASSERT stops the test here, since
  // those cases would mean nothing without it.
  const Outcome made = Dez({"export", "-o", "customers.db", people});
  ASSERT_EQ(made.status, 0) << made.err;
  ::mkdir(Path("outdb").c_str(), 0755);
  // Shared by the messages that list the formats, so a new format is added in one place for them.
  // The --format case further down spells out its own list and has to be changed as well.
  const std::string kFormats = "csv, tsv, jsonl, json, sqlite, postgresql, xlsx, parquet or sql";
  // args is the complete command line, subcommand included, because some cases test schema, info
  // and help. The suggested definition file keeps the case of the name given: People.Dbm leads to
  // People.Dbd. Column names are compared without case, so "name,NAME" is a duplicate. The long
  // --limit has twenty digits and is larger than any 64-bit integer.
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // the first line of stderr, after "dez: "
  } const kCases[] = {
      {{"export", "-o", "out.txt", people},
       "-o out.txt: dez does not know the extension .txt; give the format with -f " + kFormats},
      {{"export", "-o", "out.dat", people},
       "-o out.dat: dez does not know the extension .dat; give the format with -f " + kFormats},
      {{"export", "-o", "out", people}, "-o out: a name without extension; give the format with -f " + kFormats},
      {{"export", "-f", "csv", "-o", "customers.db", people},
       "-o customers.db: is an SQLite database; use -f sqlite, or remove it"},
      {{"export", "-f", "jsonl", "-o", "customers.db", people},
       "-o customers.db: is an SQLite database; use -f sqlite, or remove it"},
      {{"export", "-f", "tsv", "--delimiter", ";", people}, "--delimiter applies to csv only, not to tsv"},
      {{"export", "-f", "jsonl", "--null", "NULL", people}, "--null applies to csv and tsv only, not to jsonl"},
      {{"export", "-o", "p.db", "--no-header", people}, "--no-header applies to csv and tsv only, not to sqlite"},
      {{"export", "-f", "json", "--no-header", people}, "--no-header applies to csv and tsv only, not to json"},
      {{"export", "--replace", people}, "--replace applies to sqlite and postgresql only, not to csv"},
      {{"export", "-f", "tsv", "--crlf", people}, "--crlf applies to csv only, not to tsv"},
      {{"export", "-f", "jsonl", "--bom", people}, "--bom applies to csv only, not to jsonl"},
      {{"export", "-o", "p.db", "--quote", "all", people}, "--quote applies to csv only, not to sqlite"},
      {{"export", "--quote", "some", people}, "--quote: some not in {all,minimal}"},
      {{"export", "--delimiter", "\\x", people}, "--delimiter \\x: unknown escape \\x (known: \\t \\n \\r \\\\)"},
      {{"export", "--delimiter", "\"", people}, "--delimiter cannot be the quote \", which quotes CSV values"},
      {{"export", "--delimiter", "\\n", people}, "--delimiter cannot be CR or LF, which end CSV records"},
      {{"export", "--delimiter", "\xA7", people},
       "--delimiter must be an ASCII character: a byte of 0x80 or above is part of a UTF-8 character"},
      {{"export", "-j", "0", people}, "--jobs: at least 1"},
      {{"export", "-f", "csv", "--compression", "zstd", people}, "--compression applies to parquet only, not to csv"},
      {{"export", "-o", "p.db", "--row-group-size", "10", people},
       "--row-group-size applies to parquet only, not to sqlite"},
      {{"export", "-o", "p.parquet", "--row-group-size", "0", people}, "--row-group-size: at least 1"},
      {{"export", "-o", "p.parquet", "--compression", "lz4", people},
       "--compression: lz4 not in {zstd,snappy,gzip,none}"},
      {{"export", "PEOPLE.DBM"}, "PEOPLE.DBM: is a data file; give its definition file PEOPLE.DBD"},
      {{"export", people, "other.dbm"}, "other.dbm: is a data file; give its definition file other.dbd"},
      {{"schema", "PEOPLE.DBM"}, "PEOPLE.DBM: is a data file; give its definition file PEOPLE.DBD"},
      {{"info", "People.Dbm"}, "People.Dbm: is a data file; give its definition file People.Dbd"},
      {{"export", "-f", "sqlite", "-o", "outdb/", people},
       "-o outdb/: is a directory; -f sqlite writes one database file (-o NAME.db)"},
      {{"export", "-f", "sqlite", "-o", "outdb", people},
       "-o outdb: is a directory; -f sqlite writes one database file (-o NAME.db)"},
      {{"export", "-f", "sqlite", "-o", "-", people}, "-f sqlite needs -o DATABASE"},
      {{"export", "--encoding", "raw", "-f", "jsonl", people},
       "--encoding raw cannot be used with -f jsonl: JSON text is UTF-8; give the tables' encoding (cp437, cp850, "
       "...)"},
      {{"export", "--encoding", "RAW", "-o", "x.json", people},
       "--encoding raw cannot be used with -f json: JSON text is UTF-8; give the tables' encoding (cp437, cp850, ...)"},
      {{"export", "--columns", "name,zip", people},
       people + ": --columns: no field named zip (fields: ID, Name, CITY)"},
      {{"export", "--columns", "name,NAME", people}, people + ": --columns: Name is given twice"},
      {{"help", "frobnicate"}, "unknown command frobnicate"},
      {{"export", "-f", "xml", people}, "--format: xml not in {csv,tsv,jsonl,json,sqlite,postgresql,xlsx,parquet,sql}"},
      {{"export", "--offset", "-1", people}, "--offset: a count of records: 0 or more, digits only"},
      {{"export", "--limit", "-1", people}, "--limit: a count of records: 0 or more, digits only"},
      {{"export", "--limit", "99999999999999999999", people}, "--limit: more than any table holds"},
      {{"export", "-o", "p.csv", people, "OTHER.DBD"},
       "-o p.csv: names a file, but 2 tables go into a directory, a file each; give -o DIRECTORY (or DIRECTORY/)"},
  };
  // Taken after the setup and before the first case, so it holds the tables, customers.db and
  // outdb. A refused command must leave exactly this list behind.
  const std::vector<std::string> before = deztest::ListDir(dir_);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // UsageLine builds the full expected stderr from the command line and the reason, so nothing
    // may be printed besides the usage error itself.
    EXPECT_EQ(run.err, deztest::UsageLine(c.args, c.reason));
  }
  EXPECT_EQ(deztest::ListDir(dir_), before);  // nothing written, nothing removed
  // outdb is the target of two refused cases, so its own content is checked as well: it must still
  // be empty.
  EXPECT_EQ(deztest::ListDir(Path("outdb")), std::vector<std::string>{});
}

TEST_F(DezExport, WhatTheCommandLineMeans) {
  const std::string people = Write("PEOPLE", People());
  ::mkdir(Path("APP").c_str(), 0755);
  // APP stands for a directory given as input instead of a single definition file. Its table has
  // the same content as the one above, so kFirst fits both.
  deztest::WriteTableFiles(Path("APP"), "PEOPLE", People());
  const std::string kFirst = "ID,Name,CITY\n1,Ann,Oslo\n";
  // The cases use --limit 1 to keep the expected text to one record. Several place it after the
  // table name, so options must also be accepted there. reason is only the label shown on failure.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    const char *file;  // the file it writes, with `out`; null: stdout
    const char *reason;
  } const kCases[] = {
      {{"export", "-o", "-", "--limit", "1", people}, kFirst, nullptr, "-o - is standard output"},
      {{"export", "-f", "CSV", "-o", "-", "--limit", "1", people}, kFirst, nullptr, "format names in any case"},
      {{"export", "-f", "Json", "--limit", "1", people},
       "[\n{\"ID\":1,\"Name\":\"Ann\",\"CITY\":\"Oslo\"}\n]\n",
       nullptr,
       "format names in any case"},
      {{"export", "--delimiter", "\\t", "--limit", "1", people},
       "ID\tName\tCITY\n1\tAnn\tOslo\n",
       nullptr,
       "\\t is a tab"},
      {{"export", "--delimiter", "\\\\", "--limit", "1", people},
       "ID\\Name\\CITY\n1\\Ann\\Oslo\n",
       nullptr,
       "\\\\ is a backslash"},
      {{"export", "--delimiter", ";", "--null", "-", "--no-header", "--limit", "1", people},
       "1;Ann;Oslo\n",
       nullptr,
       "csv takes all three text options"},
      {{"export", "-f", "tsv", "--null", "-", "--no-header", "--limit", "1", people},
       "1\tAnn\tOslo\n",
       nullptr,
       "tsv takes --null and --no-header"},
      {{"export", "-o", "one/", "--limit", "1", people},
       kFirst,
       "one/PEOPLE.csv",
       "a trailing slash makes a directory"},
      {{"export", "-f", "tsv", "-o", "two/", "--limit", "1", people},
       "ID\tName\tCITY\n1\tAnn\tOslo\n",
       "two/PEOPLE.tsv",
       "in the format given"},
      {{"export", "-f", "csv", "-o", "out.txt", "--limit", "1", people}, kFirst, "out.txt", "-f allows any name"},
      {{"export", "-o", "app", "--limit", "1", "APP"},
       kFirst,
       "app/PEOPLE.csv",
       "the tables of a directory go to a directory, even just one"},
      {{"export", "--columns", "city,id", people, "--limit", "1"},
       "CITY,ID\nOslo,1\n",
       nullptr,
       "--columns takes one word: the table after it stays a table"},
      {{"export", "--columns", "name", "--columns", "ID", people, "--limit", "1"},
       "Name,ID\nAnn,1\n",
       nullptr,
       "--columns given twice adds up"},
      {{"export", "--dates", "ISO", "--date-order", "MDY", "--limit", "1", people},
       kFirst,
       nullptr,
       "option values in any case"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    const Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The output must go to one place only: when a file is named, stdout has to be empty and the
    // file has to hold the exact text.
    if (c.file == nullptr) {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(deztest::ReadFile(Path(c.file)), c.out);
    }
  }
  // -V is --version; `dez help CMD` is `dez CMD --help`, `dez help` is `dez --help`.
  const Outcome version = Dez({"--version"});
  // Compared with what --version prints rather than with a fixed text, so a new version number
  // needs no change here.
  EXPECT_EQ(Dez({"-V"}).out, version.out);
  for (const char *command : {"export", "schema", "info"}) {
    SCOPED_TRACE(command);
    const Outcome help = Dez({"help", command});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, Dez({command, "--help"}).out);
    // The comparison above would also hold if both forms printed nothing or the same wrong page.
    // Looking for the command's own usage line rules that out.
    EXPECT_NE(help.out.find(std::string("Usage: dez ") + command), std::string::npos);
  }
  EXPECT_EQ(Dez({"help"}).out, Dez({"--help"}).out);
}

}  // namespace
