// End-to-end tests of dez on whole applications: folders of tables, the accounting of every record slot
// in what dez reports, the exit status of warnings, and the progress line on a terminal. Tables are
// written by the test builder into a scratch directory and the built dez runs on them as a process.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"
#include "tools/dez/ProgressLine.h"

namespace {

using deztest::Field;

// Three records to deliver and one to skip, in this slot order: deliver, skip, deliver, deliver.
deztest::Table People(int extra = 0) {
  // The tests below rest on this layout: four slots, three of them delivered, the second skipped.
  // Reports count slots from 1 with the skipped one included, so the record numbers in warnings
  // are slot numbers, not counts of delivered rows.
  deztest::Table t;
  t.AddField(Field::Int("ID", 2));
  t.AddField(Field::Text("NAME", 6));
  t.AddRecord({deztest::Int16(1), deztest::Text("ann")});
  t.AddRecord({deztest::Int16(2), deztest::Text("gone")}, 1);
  t.AddRecord({deztest::Int16(3), deztest::Text("bob")});
  t.AddRecord({deztest::Int16(4), deztest::Text("cy")});
  // Extra records take the IDs after 4, so People(2) adds 5 and 6 and an export of it gives the
  // IDs 1, 3, 4, 5, 6.
  for (int i = 0; i < extra; ++i) t.AddRecord({deztest::Int16(static_cast<int16_t>(5 + i)), deztest::Text("x")});
  return t;
}

// Bytes in one slot: 2 for ID, 6 for NAME and 3 more that belong to no field. A multiple of it is
// the offset of a slot's first byte, which is where the tests patch in an end mark. It must change
// together with the fields in People, or the patches land inside a record.
constexpr uint32_t kPeopleLength = 2 + 6 + 3;

class AppTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }
  // DIR/NAME.DBD and DIR/NAME.DBM (DIR made when missing); returns the definition file as given to dez.
  std::string Write(const std::string &name, const deztest::Table &table, const std::string &data = "") {
    // The last slash counts, and mkdir makes one level: for "APP/SUB/HIDDEN" it makes APP/SUB, so
    // APP must exist from an earlier call. The result is ignored because the folder is often there
    // already.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) ::mkdir(Path(name.substr(0, slash)).c_str(), 0755);
    const deztest::TableFiles files = table.Build();
    WriteBytes(name + ".DBD", files.definition);
    // A given data name replaces the whole default, folder and extension included. Tests use it to
    // give the data file another letter case, or to put it where dez does not look for it.
    WriteBytes(data.empty() ? name + ".DBM" : data, files.data);
    // The name stays relative to dir_, the folder dez is run with, so it appears in this form in
    // the messages the tests compare.
    return name + ".DBD";
  }
  deztest::Outcome Dez(const std::vector<std::string> &args) { return deztest::RunDez(dir_, args); }

  // Command: one run of dez and all it must give: exit status, stdout, and stderr up to any usage lines.
  struct Command {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  void ExpectRuns(const std::vector<Command> &commands) {
    for (const Command &c : commands) {
      SCOPED_TRACE(c.name);
      const deztest::Outcome run = Dez(c.args);
      // These are EXPECT checks, so a command that fails does not keep the later ones from
      // running, and the trace names the command.
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
    }
  }

  // Must stay declared before dir_: members are initialized in order of declaration, and dir_
  // takes its value from scratch_.path().
  deztest::ScratchDir scratch_{"application_test_"};
  const std::string dir_ = scratch_.path();
};

// ---- Count everything, lose nothing silently ----

TEST_F(AppTest, WarningsGiveExitStatusThree) {
  // Builds a fresh table for each case and damages that copy, so no case sees another's patch. The
  // parameter is auto because each lambda passed in has a type of its own.
  auto with = [](auto change) {
    deztest::Table t = People(4);  // 8 slots
    change(t);
    return t;
  };
  // The full table is 8 slots of 11 bytes, 88 in all. MARK patches byte 44, the start of slot 5,
  // which leaves slots 6 to 8 as the 3 records not read. MARKLAST marks slot 8 with nothing behind
  // it, so nothing is lost and the status stays 0. CUT keeps 5 * 11 + 4 = 59 bytes: five whole
  // slots and 4 bytes of the sixth. MARKFIRST marks byte 0, leaving 88 - 1 = 87 bytes.
  struct Case {
    const char *name;
    deztest::Table table;
    int status;
    // Empty means that stderr must be empty too, not that it goes unchecked.
    std::string err;  // after "dez: NAME.DBD: "
  } const kCases[] = {
      {"CLEAN", People(), 0, ""},
      {"MARKLAST", with([](deztest::Table &t) { t.PatchData(7 * kPeopleLength, {16}); }), 0, ""},
      {"MARK", with([](deztest::Table &t) { t.PatchData(4 * kPeopleLength, {16}); }), 3,
       "end mark at record 5; 3 records after it not read"},
      {"MARKONE", with([](deztest::Table &t) { t.PatchData(6 * kPeopleLength, {200}); }), 3,
       "end mark at record 7; 1 record after it not read"},
      {"MARKBYTES", with([](deztest::Table &t) {
         // The mark is in the eighth slot and the two raw bytes follow it. They are less than one
         // slot of 11 bytes, so the warning counts bytes instead of records.
         t.PatchData(7 * kPeopleLength, {16}), t.AddRawRecord({9, 9});
       }),
       3, "end mark at record 8; 2 bytes after it not read"},
      {"CUT", with([](deztest::Table &t) { t.CutData(5 * kPeopleLength + 4); }), 3, "data ends inside record 6"},
      // No record ended to show the record length: what follows is counted in bytes.
      {"MARKFIRST", with([](deztest::Table &t) { t.PatchData(0, {16}); }), 3,
       "end mark at byte offset 0; 87 bytes after it not read"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string table = Write(c.name, c.table);
    // The accounting must not depend on the writer: a text format and a database have to give the
    // same status and the same warning.
    for (const char *format : {"csv", "sqlite"}) {
      SCOPED_TRACE(format);
      const deztest::Outcome run = Dez({"export", "-f", format, "-o", std::string(c.name) + "." + format, table});
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, c.err.empty() ? "" : "dez: " + table + ": " + c.err + "\n");
      // Split across threads in chunks of one or three records, the table is accounted for as one.
      for (const std::string chunk : {"1", "3"}) {
        SCOPED_TRACE("chunks of " + chunk);
        deztest::RunOptions split;
        // With chunks of one record the mark of MARK, in slot 5, has a chunk to itself; with
        // chunks of three it falls in the middle of the second, slots 4 to 6. In both cases the 3
        // records after it reach beyond the chunk that holds the mark.
        split.env = {"DEZ_CHUNK_RECORDS=" + chunk};
        const deztest::Outcome parts = deztest::RunDez(
            dir_, {"export", "-j", "4", "-f", format, "-o", std::string(c.name) + "_" + chunk + "." + format, table},
            split);
        // Compared with the run that was not split, so a difference here points to the splitting
        // and not to the expected text.
        EXPECT_EQ(parts.status, run.status);
        EXPECT_EQ(parts.err, run.err);
      }
    }
  }
  // A failed table outweighs a warning; the warnings of the others are still given, in table order.
  Write("LONELY", People(), "OTHER.DBM");
  // MARK and CLEAN are still in the scratch directory from the loop above. LONELY has its
  // definition, but its data went to OTHER.DBM, a name dez does not try. MARK alone would give 3;
  // the failure of LONELY makes it 1.
  const deztest::Outcome run = Dez({"export", "-o", "all", "MARK.DBD", "LONELY.DBD", "CLEAN.DBD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "dez: MARK.DBD: end mark at record 5; 3 records after it not read\n"
            "dez: LONELY.DBD: data file not found (tried LONELY.dbm, LONELY.DBM)\n");
}

TEST_F(AppTest, SummaryLinesWithVerbose) {
  Write("PEOPLE", People());
  deztest::Table marked = People(4);
  // The mark in slot 5 hides the four extra records, so MARKED reports the same figures as PEOPLE:
  // 3 records and 1 skipped. What tells them apart is the warning, which comes before the table's
  // summary line.
  marked.PatchData(4 * kPeopleLength, {16});
  Write("MARKED", marked);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } const kCases[] = {
      {"stdout", {"export", "-v", "PEOPLE.DBD"}, "PEOPLE.DBD: 3 records (1 skipped) -> stdout\n"},
      {"file", {"export", "--verbose", "-o", "p.tsv", "PEOPLE.DBD"}, "PEOPLE.DBD: 3 records (1 skipped) -> p.tsv\n"},
      {"sqlite",
       {"export", "-v", "-o", "p.db", "PEOPLE.DBD", "MARKED.DBD"},
       "PEOPLE.DBD: 3 records (1 skipped) -> p.db\n"
       "dez: MARKED.DBD: end mark at record 5; 3 records after it not read\n"
       "MARKED.DBD: 3 records (1 skipped) -> p.db\n"},
      {"split",
       {"export", "-v", "-j", "4", "-o", "q.csv", "MARKED.DBD"},
       "dez: MARKED.DBD: end mark at record 5; 3 records after it not read\n"
       "MARKED.DBD: 3 records (1 skipped) -> q.csv\n"},
      {"not verbose, no terminal", {"export", "-o", "r.csv", "PEOPLE.DBD"}, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const deztest::Outcome run = Dez(c.args);
    // The summaries go to stderr, so an export to stdout stays free of them. The last case has
    // neither -v nor a terminal and must leave stderr empty.
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(AppTest, HelpNamesTheExitStatuses) {
  // The first element spells out its type because the list's element type is deduced from it; the
  // nested braces after it have no type of their own.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help"}, {"export", "--help"}, {"info", "--help"}, {"tables", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const deztest::Outcome run = Dez(args);
    EXPECT_EQ(run.status, 0);
    // The sentence is looked for in stdout, and the whole help text is printed when it is absent.
    EXPECT_NE(run.out.find("3 every table converted, but with a warning"), std::string::npos) << run.out;
  }
  EXPECT_NE(Dez({"--help"}).out.find("tables"), std::string::npos);
}

// ---- A folder is an application ----

TEST_F(AppTest, ADirectoryStandsForItsTables) {
  // This call comes first because it makes APP, which the later calls write into and under which
  // APP/SUB is made.
  Write("APP/ORDERS", People());
  Write("APP/Customer", People(2), "APP/CUSTOMER.DBM");  // Customer.Dbd would be the same; any case finds it
  Write("APP/accounts", People(1), "APP/accounts.dbm");
  // A table one level down. It must not show up when APP is given, but must be found when APP/SUB
  // is named itself.
  Write("APP/SUB/HIDDEN", People());
  WriteBytes("APP/README.TXT", {'h', 'i'});
  ::rename(Path("APP/Customer.DBD").c_str(), Path("APP/Customer.Dbd").c_str());
  ::mkdir(Path("EMPTY").c_str(), 0755);
  // The expected order ignores letter case: accounts, Customer, ORDERS, where a plain byte order
  // would put accounts last. The record counts leave out the skipped slot, so Customer, made by
  // People(2), has 5. ORDERS given through its folder and again by name is listed twice, not
  // merged. A missing table among several gives status 1 while the others are still printed. The
  // export case writes the folder "out" that is checked after this call.
  ExpectRuns({
      {"tables",
       {"tables", "APP"},
       0,
       "accounts  2 fields  4 records  accounts.dbm\n"
       "Customer  2 fields  5 records  CUSTOMER.DBM\n"
       "ORDERS    2 fields  3 records  ORDERS.DBM\n",
       ""},
      {"tables json",
       {"tables", "--format", "json", "APP/", "APP/ORDERS.DBD"},
       0,
       "[\n"
       "  "
       "{\"table\":\"APP/accounts.DBD\",\"name\":\"accounts\",\"fields\":2,\"records\":4,\"data_file\":\"APP/"
       "accounts.dbm\",\"error\":null},\n"
       "  "
       "{\"table\":\"APP/Customer.Dbd\",\"name\":\"Customer\",\"fields\":2,\"records\":5,\"data_file\":\"APP/"
       "CUSTOMER.DBM\",\"error\":null},\n"
       "  "
       "{\"table\":\"APP/ORDERS.DBD\",\"name\":\"ORDERS\",\"fields\":2,\"records\":3,\"data_file\":\"APP/"
       "ORDERS.DBM\",\"error\":null},\n"
       "  "
       "{\"table\":\"APP/ORDERS.DBD\",\"name\":\"ORDERS\",\"fields\":2,\"records\":3,\"data_file\":\"APP/"
       "ORDERS.DBM\",\"error\":null}\n"
       "]\n",
       ""},
      {"export", {"export", "-f", "tsv", "-o", "out", "APP"}, 0, "", ""},
      {"schema",
       {"schema", "-f", "sql", "APP/SUB"},
       0,
       "CREATE TABLE \"HIDDEN\" (\n  \"ID\" INTEGER,\n  \"NAME\" TEXT\n);\n",
       ""},
      {"schema of several",
       {"schema", "-f", "sql", "APP/SUB", "APP/ORDERS.DBD"},
       0,
       "CREATE TABLE \"HIDDEN\" (\n  \"ID\" INTEGER,\n  \"NAME\" TEXT\n);\n\n"
       "CREATE TABLE \"ORDERS\" (\n  \"ID\" INTEGER,\n  \"NAME\" TEXT\n);\n",
       ""},
      {"schema text of several",
       {"schema", "APP/SUB", "APP/NONE.DBD", "APP/ORDERS.DBD"},
       1,
       "HIDDEN: 2 fields\n  #  name  type    width  sql\n  1  ID    int32      11  INTEGER\n"
       "  2  NAME  text        6  TEXT\n\n"
       "ORDERS: 2 fields\n  #  name  type    width  sql\n  1  ID    int32      11  INTEGER\n"
       "  2  NAME  text        6  TEXT\n",
       "dez: APP/NONE.DBD: No such file or directory\n"},
      {"schema json",
       {"schema", "-f", "json", "APP/SUB"},
       0,
       "[\n{\"table\":\"HIDDEN\",\"fields\":[\n  "
       "{\"name\":\"ID\",\"type\":\"int32\",\"width\":11,\"sql\":\"INTEGER\"" +
           deztest::SchemaParquet("ID", "INT32") +
           "},\n  {\"name\":\"NAME\",\"type\":\"text\",\"width\":6,\"sql\":\"TEXT\"" +
           deztest::SchemaParquet("NAME", "BYTE_ARRAY", "STRING") + "}\n]}\n]\n",
       ""},
      {"empty",
       {"export", "-o", "x", "EMPTY"},
       2,
       "",
       "dez export: EMPTY: a directory without tables (no definition file NAME.DBD in it); see dez export --help\n"},
      {"empty tables",
       {"tables", "EMPTY/"},
       2,
       "",
       "dez tables: EMPTY/: a directory without tables (no definition file NAME.DBD in it); see dez tables --help\n"},
  });
  // The file takes its name from the definition file, Customer, and not from the data file
  // CUSTOMER.DBM. ID 2 is absent because its record is skipped.
  EXPECT_EQ(deztest::ReadFile(Path("out/Customer.tsv")), "ID\tNAME\n1\tann\n3\tbob\n4\tcy\n5\tx\n6\tx\n");
  EXPECT_TRUE(std::ifstream(Path("out/accounts.tsv")).good());
  EXPECT_TRUE(std::ifstream(Path("out/ORDERS.tsv")).good());
  // Subfolders are not searched, so the table in APP/SUB must not have been exported with APP.
  EXPECT_FALSE(std::ifstream(Path("out/HIDDEN.tsv")).good());
}

TEST_F(AppTest, TablesThatCannotBeOpenedAreListedWithTheReason) {
  Write("APP/GOOD", People());
  Write("APP/LONELY", People(), "APP/ELSEWHERE.DBM");
  Write("APP/Twice", People(), "APP/TWICE.dbm");  // neither is Twice.dbm nor Twice.DBM
  // A second candidate beside TWICE.dbm. Neither matches the table's name exactly and both match
  // it without regard to case, so dez has to refuse instead of picking one. The two can exist side
  // by side only on a file system that tells letter case apart.
  WriteBytes("APP/twice.DBM", People().Build().data);
  deztest::Table marked = People(4);
  marked.PatchData(4 * kPeopleLength, {16});
  Write("APP/MARKED", marked);
  deztest::Outcome run = Dez({"tables", "APP"});
  // LONELY and Twice cannot be opened, which outweighs the warning about MARKED: 1, not 3.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "GOOD    2 fields  3 records  GOOD.DBM\n"
            "LONELY  data file not found (tried LONELY.dbm, LONELY.DBM)\n"
            "MARKED  2 fields  3 records  MARKED.DBM\n"
            "Twice   ambiguous data file: TWICE.dbm and twice.DBM differ only in letter case\n");
  // The reasons for tables that cannot be opened stand in the listing on stdout; stderr carries
  // just the warning.
  EXPECT_EQ(run.err, "dez: APP/MARKED.DBD: end mark at record 5; 3 records after it not read\n");
  run = Dez({"tables", "-f", "json", "APP/LONELY.DBD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.out,
      "[\n  {\"table\":\"APP/LONELY.DBD\",\"name\":\"LONELY\",\"fields\":null,\"records\":null,\"data_file\":null,"
      "\"error\":\"data file not found (tried LONELY.dbm, LONELY.DBM)\"}\n]\n");
  run = Dez({"tables", "APP/GOOD.DBD", "APP/MARKED.DBD"});
  // With both tables readable the warning decides the status.
  EXPECT_EQ(run.status, 3);
}

TEST_F(AppTest, InfoCountsEverySlot) {
  Write("A/PEOPLE", People());
  deztest::Table marked = People(4);
  marked.PatchData(4 * kPeopleLength, {16});
  Write("A/MARKED", marked);
  // The slots add up: 3 delivered and 1 skipped make 4, and 4 * 11 gives the 44 bytes of data.
  const std::string people =
      "table:      A/PEOPLE.DBD\nformat:     DataEase 4.x\nfilter id:  1205\nfields:     2\nrecords:    3\n"
      "skipped:    1\nend:        end of the data file\ndata file:  A/PEOPLE.DBM\ndata size:  44 bytes\n"
      "slots:      4 of 11 bytes\n";
  // The slot count covers the whole file, not just what was read: 3 delivered, 1 skipped, 1
  // holding the mark and 3 after it make 8, and 8 * 11 = 88 bytes.
  const std::string markedText =
      "table:      A/MARKED.DBD\nformat:     DataEase 4.x\nfilter id:  1205\nfields:     2\nrecords:    3\n"
      "skipped:    1\nend:        end mark at record 5; 3 records after it not read\ndata file:  A/MARKED.DBM\n"
      "data size:  88 bytes\nslots:      8 of 11 bytes\n";
  // With no end mark, end_record is null and not 0, and records_after_end is 0. The wording of
  // "end" is shorter here than in the text form.
  const std::string peopleJson =
      "{\"table\":\"A/PEOPLE.DBD\",\"format\":\"DataEase 4.x\",\"filter_id\":1205,\"fields\":2,\"records\":3,"
      "\"skipped\":1,\"end\":\"end of "
      "file\",\"end_record\":null,\"records_after_end\":0,\"data_file\":\"A/PEOPLE.DBM\","
      "\"data_size\":44,\"record_length\":11,\"slots\":4,\"trailing_bytes\":0}";
  const std::string markedJson =
      "{\"table\":\"A/MARKED.DBD\",\"format\":\"DataEase 4.x\",\"filter_id\":1205,\"fields\":2,\"records\":3,"
      "\"skipped\":1,\"end\":\"end mark\",\"end_record\":5,\"records_after_end\":3,\"data_file\":\"A/MARKED.DBM\","
      "\"data_size\":88,\"record_length\":11,\"slots\":8,\"trailing_bytes\":0}";
  // Goes to stderr although the same words stand on the "end:" line of the text form, so the JSON
  // form gives the warning as well.
  const std::string warning = "dez: A/MARKED.DBD: end mark at record 5; 3 records after it not read\n";
  // A folder lists its tables by name, MARKED before PEOPLE, while tables named one by one keep
  // the order of the arguments. One table gives a bare JSON object, several give an array.
  ExpectRuns({
      {"one", {"info", "A/PEOPLE.DBD"}, 0, people, ""},
      {"directory", {"info", "A"}, 3, markedText + "\n" + people, warning},
      {"json one", {"info", "-f", "json", "A/PEOPLE.DBD"}, 0, peopleJson + "\n", ""},
      {"json several",
       {"info", "--format", "json", "A/PEOPLE.DBD", "A/MARKED.DBD"},
       3,
       "[\n  " + peopleJson + ",\n  " + markedJson + "\n]\n",
       warning},
      {"missing", {"info", "A/PEOPLE.DBD", "A/NONE.DBD"}, 1, people, "dez: A/NONE.DBD: No such file or directory\n"},
  });
}

TEST_F(AppTest, TablesOfTheSameNameFromDifferentFolders) {
  Write("app1/ROWS", People());
  Write("app2/ROWS", People(1));
  Write("app2/OTHER", People(2));
  // The cases share all.db and must run in this order: "renamed" expects the three tables that "by
  // folder" left there, plus its own.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;                  // before the usage lines
    std::vector<std::string> tables;  // in all.db afterwards, with their record counts
  } const kCases[] = {
      {"refused",
       {"export", "-o", "all.db", "app1/ROWS.DBD", "app2/ROWS.DBD"},
       2,
       "dez export: two tables named ROWS: app1/ROWS.DBD and app2/ROWS.DBD (use --name-by-folder, or --table NAME "
       "for a single table); see dez export --help\n",
       {}},
      {"by folder",
       {"export", "--name-by-folder", "-o", "all.db", "app1", "app2"},
       0,
       "",
       {"app1_ROWS 3", "app2_OTHER 5", "app2_ROWS 4"}},
      {"renamed",
       {"export", "--table", "rows_one", "-o", "all.db", "app1/ROWS.DBD"},
       0,
       "",
       {"app1_ROWS 3", "app2_OTHER 5", "app2_ROWS 4", "rows_one 3"}},
      {"rename several",
       {"export", "--table", "X", "-o", "all.db", "app2"},
       2,
       "dez export: --table names a single table; 2 tables given; see dez export --help\n",
       {}},
      {"both",
       {"export", "--table", "X", "--name-by-folder", "-o", "all.db", "app1/ROWS.DBD"},
       2,
       "dez export: --table and --name-by-folder exclude each other; see dez export --help\n",
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const deztest::Outcome run = Dez(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // A refused run is not looked up itself, but had the first one left a ROWS table behind, the
    // exact listing of the next case would show it.
    if (c.tables.empty()) continue;
    // Reads the database with the sqlite3 command instead of dez, one line of name and row count
    // per entry of sqlite_master. The shell splits the names at white space, so the tables here
    // must have names without spaces.
    const std::string listing =
        deztest::RunProgram("/bin/sh", dir_,
                            {"-c",
                             "for t in $(sqlite3 all.db \"SELECT name FROM sqlite_master ORDER BY name\"); do "
                             "echo \"$t $(sqlite3 all.db \"SELECT count(*) FROM \\\"$t\\\"\")\"; done"})
            .out;
    std::string expected;
    for (const std::string &t : c.tables) expected += t + "\n";
    EXPECT_EQ(listing, expected);
  }
  // Files in a directory take the new names too.
  EXPECT_EQ(Dez({"export", "--name-by-folder", "-o", "csv", "app1", "app2"}).status, 0);
  EXPECT_TRUE(std::ifstream(Path("csv/app1_ROWS.csv")).good());
  EXPECT_TRUE(std::ifstream(Path("csv/app2_ROWS.csv")).good());
}

// ---- Progress that fits ----

TEST(ProgressLine, FitsTheWidth) {
  // The figures the expected lines are worked out from: 25 of 100 million bytes is 25%, so 250,000
  // records point to about 1,000,000 in all. 25,000,000 bytes in 65 seconds is 0.38 million a
  // second, shown as 0.4 MB/s, and the other 75% takes 3 * 65 = 195 seconds, ETA 3:15.
  dez::ProgressFigures one;
  one.label = "/data/customers/of/the/year/1989/CUSTOMER.DBD";
  one.records = 250000;
  one.bytesDone = 25000000;
  one.bytesTotal = 100000000;
  one.seconds = 65;
  dez::ProgressFigures several = one;
  several.label.clear();
  several.tables = 12;
  several.tablesDone = 3;
  dez::ProgressFigures exact = one;
  // A known number of slots replaces the estimate, and the "~" before the total goes away.
  exact.slots = 1000004;
  dez::ProgressFigures dates = one;
  dates.records = 0;
  dates.findingDates = true;
  dez::ProgressFigures datesCounted = dates;
  // 380 of 1000 gives the 38% after the words; the 25% that follows still comes from the bytes.
  datesCounted.firstPassDone = 380;
  datesCounted.firstPassTotal = 1000;
  dez::ProgressFigures unknown = one;
  // With no total there is nothing to divide by: the line shows 0%, no estimated record total, and
  // "ETA ?".
  unknown.bytesTotal = 0;
  unknown.bytesDone = 0;
  struct Case {
    const char *name;
    dez::ProgressFigures figures;
    // A figure that does not fit is passed over and the next one tried. At 80 columns the label,
    // records and percentage take 72; the ETA needs 10 more and is left out, while the elapsed
    // time needs 6 and makes 78. At 40 the ETA fits, and the elapsed time would make exactly 40,
    // which is one too many.
    size_t width;
    std::string line;
  } const kCases[] = {
      {"all of it", one, 200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  250,000/~1,000,000 records  25%  0.4 MB/s  1:05  ETA 3:15"},
      // The path keeps half the line; the figures that fit follow, by importance.
      {"path shortened in the middle", one, 90,
       "/data/customers/of/t...ear/1989/CUSTOMER.DBD  250,000/~1,000,000 records  25%  ETA 3:15"},
      {"80 columns", one, 80, "/data/customers/of.../1989/CUSTOMER.DBD  250,000/~1,000,000 records  25%  1:05"},
      {"40 columns", one, 40, "/data/cu...OMER.DBD  25%  ETA 3:15"},
      {"20 columns", one, 20, "/dat...R.DBD  25%"},
      {"several tables", several, 200, "3/12 tables  250,000/~1,000,000 records  25%  0.4 MB/s  1:05  ETA 3:15"},
      {"several, 40 columns", several, 40, "3/12 tables  25%  0.4 MB/s  ETA 3:15"},
      {"size unknown", unknown, 200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  250,000 records  0%  0.0 MB/s  1:05  ETA ?"},
      {"the slots known", exact, 200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  250,000/1,000,004 records  25%  0.4 MB/s  1:05  ETA 3:15"},
      {"finding date columns", dates, 200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  finding date columns  25%  0.4 MB/s  1:05  ETA 3:15"},
      {"finding date columns, its share known", datesCounted, 200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  finding date columns 38%  25%  0.4 MB/s  1:05  ETA 3:15"},
      {"hours",
       [&] {
         dez::ProgressFigures f = one;
         // 4000 seconds is 1:06:40, and three times that for the remaining 75% is 3:20:00. The
         // rate, 6250 bytes a second, rounds to 0.0 MB/s.
         f.seconds = 4000;
         return f;
       }(),
       200,
       "/data/customers/of/the/year/1989/CUSTOMER.DBD  250,000/~1,000,000 records  25%  0.0 MB/s  1:06:40  ETA "
       "3:20:00"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string line = dez::ProgressLine(c.figures, c.width);
    EXPECT_EQ(line, c.line);
    // Strictly less: the last column stays free, so that the cursor does not wrap to a new line,
    // where a carriage return could no longer reach the start of the drawn one.
    EXPECT_LT(line.size(), c.width);
  }
}

// TerminalRun: dez on a pseudo-terminal of `columns` columns (stdin, stdout and stderr), and what it
// wrote there.
struct TerminalRun {
  std::string bytes;
  // Stays -1 when no process could be started, which no exit status equals.
  int status = -1;
};

TerminalRun RunOnTerminal(const std::string &dir, const std::vector<std::string> &args, unsigned short columns) {
  std::vector<std::string> argv = {DEZ_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  // The pointers lead into the strings of argv, so argv must not change from here until execv has
  // run.
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int master = -1;
  TerminalRun run;
  // The size is handed over with the fork, so the terminal has its width before dez first asks for
  // it.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    // The folder is changed before the exec, so a relative DEZ_TOOL would be looked up from dir.
    // If either call fails, the child leaves with 127 and does not go on running the tests.
    if (::chdir(dir.c_str()) == 0) ::execv(DEZ_TOOL, cargv.data());
    ::_exit(127);
  }
  char buf[4096];
  // Reads until the child's side is closed, which Linux reports on the master as an error and not
  // as end of file, so a negative result is the normal end. This has to come before waitpid: a
  // child whose output nobody reads can block and never exit.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) run.bytes.append(buf, static_cast<size_t>(n));
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Death by a signal becomes 128 plus its number, as in a shell, so it cannot pass for a normal
  // 0.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

// Screen: the lines a terminal shows after `bytes` (CR, LF and erase-to-end-of-line understood), with
// no line length limit, so that what was left behind shows.
std::vector<std::string> Screen(const std::string &bytes) {
  // Begins with one empty line, so output that ends in a newline leaves an empty string at the
  // end. That is why the expected screens close with "".
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      // Moves the cursor and keeps the text: a shorter line drawn over a longer one leaves its
      // tail in view unless it is erased.
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      // The smaller of the two, because resizing to a cursor beyond the end would lengthen the
      // line instead of cutting it.
      lines.back().resize(std::min(column, lines.back().size()));
      // Skips "[K"; the loop's own step passes the escape character. Other escape sequences are
      // kept as text and would make the comparison fail.
      i += 2;
    } else {
      std::string &line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return lines;
}

// The progress lines drawn: what follows each erase of the line up to the next, when no newline ends it.
std::vector<std::string> ProgressLines(const std::string &bytes) {
  std::vector<std::string> lines;
  const std::string erase = "\r\x1b[K";
  for (size_t at = bytes.find(erase); at != std::string::npos;) {
    const size_t from = at + erase.size();
    // A redraw starts with a carriage return itself, so the next one ends this line whether a
    // redraw or a message's line end follows.
    const size_t next = bytes.find('\r', from);
    const std::string drawn = bytes.substr(from, next == std::string::npos ? std::string::npos : next - from);
    // The terminal sends a newline as CR LF: a line so ended is a message, not the progress line.
    const bool message = next != std::string::npos && bytes.compare(next, 2, "\r\n") == 0;
    // An erase with nothing drawn after it just clears the line and does not count as a progress
    // line.
    if (!drawn.empty() && !message) lines.push_back(drawn);
    at = bytes.find(erase, from);
  }
  return lines;
}

// Writes NAME.DBD and a data file of `records` copies of one record, without building each.
void WriteBig(const std::string &dir, const std::string &name, size_t records) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("NAME", 20));
  t.AddRecord({deztest::Int32(7), deztest::Text("a name")});
  // One record is built and repeated, so the size of the file does not add to the work of the
  // builder.
  deztest::WriteRepeatedTable(dir, name, t, records);
}

TEST_F(AppTest, TheProgressLineFitsTheTerminalAndLeavesNothingBehind) {
  ::mkdir(Path("tables_of_the_year_1989").c_str(), 0755);
  struct Case {
    const char *name;
    unsigned short columns;
    std::vector<std::string> args;
    // "N" stands for the record count, which is filled in for each round below.
    std::vector<std::string> screen;  // what the terminal shows at the end
    // Null means that the run must draw no progress line at all.
    const char *shown;                // a part every progress line shows
  } const kCases[] = {
      {"one table, 40 columns",
       40,
       {"export", "-j", "1", "-o", "one.csv", "tables_of_the_year_1989/BIG.DBD"},
       {"tables_of_the_year_1989/BIG.DBD: N records -> one.csv", ""},
       "%"},
      {"one table, 200 columns",
       200,
       {"export", "-j", "1", "-o", "one.csv", "tables_of_the_year_1989/BIG.DBD"},
       {"tables_of_the_year_1989/BIG.DBD: N records -> one.csv", ""},
       "MB/s"},
      {"several, 40 columns",
       40,
       {"export", "-j", "2", "-o", "all", "tables_of_the_year_1989"},
       {"tables_of_the_year_1989/BIG.DBD: N records -> all/BIG.csv",
        "tables_of_the_year_1989/SECOND.DBD: N records -> all/SECOND.csv", ""},
       " tables"},
      {"quiet", 40, {"export", "-q", "-o", "q.csv", "tables_of_the_year_1989/BIG.DBD"}, {""}, nullptr},
  };
  // A run that ends before the first redraw shows no line: the table grows until every run shows one.
  bool allShown = false;
  // Two rounds at most: 1,048,576 records, then 4,194,304.
  for (size_t records = 1 << 20; !allShown && records <= (size_t{1} << 22); records *= 4) {
    WriteBig(Path("tables_of_the_year_1989"), "BIG", records);
    // A quarter of BIG, so the two messages carry different counts and cannot be mixed up
    // unnoticed.
    WriteBig(Path("tables_of_the_year_1989"), "SECOND", records / 4);
    allShown = true;
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(records) + " records");
      const auto start = std::chrono::steady_clock::now();
      const TerminalRun run = RunOnTerminal(dir_, c.args, c.columns);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_EQ(run.status, 0) << run.bytes;
      std::vector<std::string> expected = c.screen;
      for (std::string &line : expected) {
        const size_t n = line.find(": N records");
        if (n == std::string::npos) continue;
        const bool second = line.find("SECOND") != std::string::npos;
        // 11 is the length of ": N records". The count depends on the table the line names, since
        // SECOND has a quarter of the records.
        line.replace(n, 11, ": " + std::to_string(second ? records / 4 : records) + " records");
      }
      EXPECT_EQ(Screen(run.bytes), expected) << run.bytes.substr(0, 2000);
      const std::vector<std::string> drawn = ProgressLines(run.bytes);
      if (c.shown == nullptr) {
        // The message after << is evaluated only when the check fails, and then drawn has a first
        // element.
        EXPECT_TRUE(drawn.empty()) << drawn.front();
        // The terminal turns a newline into CR LF, so this also rules out a message line.
        EXPECT_EQ(run.bytes.find('\r'), std::string::npos);
        continue;
      }
      // One case without a line is enough to ask for the larger table. The quiet case has left the
      // loop body before this.
      allShown = allShown && !drawn.empty();
      // The time includes starting the process, which makes the limit slightly generous; the 1
      // allows for the line drawn at the very start.
      EXPECT_LE(static_cast<double>(drawn.size()), 10 * seconds + 1) << "redrawn more than 10 times a second";
      for (const std::string &line : drawn) {
        EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
      }
    }
    // A larger table would only repeat the failure at greater cost.
    if (HasFailure()) break;
  }
  // Without this check the loop over the drawn lines could pass with nothing in it to look at.
  EXPECT_TRUE(allShown) << "no run lasted long enough to draw its progress line";
}

}  // namespace
