// End-to-end tests of dez on whole applications: folders of tables, the accounting of every record slot
// in what dez reports, the exit status of warnings, and the progress line on a terminal. Tables are
// written by the test builder into a scratch directory and the built dez runs on them as a process.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

// Three records to deliver and one to skip, in this slot order: deliver, skip, deliver, deliver.
deztest::Table People(int extra = 0) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 2));
  t.AddField(Field::Text("NAME", 6));
  t.AddRecord({deztest::Int16(1), deztest::Text("ann")});
  t.AddRecord({deztest::Int16(2), deztest::Text("gone")}, 1);
  t.AddRecord({deztest::Int16(3), deztest::Text("bob")});
  t.AddRecord({deztest::Int16(4), deztest::Text("cy")});
  for (int i = 0; i < extra; ++i) t.AddRecord({deztest::Int16(static_cast<int16_t>(5 + i)), deztest::Text("x")});
  return t;
}

constexpr uint32_t kPeopleLength = 2 + 6 + 3;

class AppTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string &name, const deztest::Bytes &bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // DIR/NAME.DBD and DIR/NAME.DBM (DIR made when missing); returns the definition file as given to dez.
  std::string Write(const std::string &name, const deztest::Table &table, const std::string &data = "") {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) ::mkdir(Path(name.substr(0, slash)).c_str(), 0755);
    const deztest::TableFiles files = table.Build();
    WriteBytes(name + ".DBD", files.definition);
    WriteBytes(data.empty() ? name + ".DBM" : data, files.data);
    return name + ".DBD";
  }
  deztest::Outcome Dez(const std::vector<std::string> &args) { return deztest::RunDez(dir_, args); }

  deztest::ScratchDir scratch_{"application_test_"};
  const std::string dir_ = scratch_.path();
};

// ---- Count everything, lose nothing silently ----

TEST_F(AppTest, WarningsGiveExitStatusThree) {
  auto with = [](auto change) {
    deztest::Table t = People(4);  // 8 slots
    change(t);
    return t;
  };
  struct Case {
    const char *name;
    deztest::Table table;
    int status;
    std::string err;  // after "dez: NAME.DBD: "
  } const kCases[] = {
      {"CLEAN", People(), 0, ""},
      {"MARKLAST", with([](deztest::Table &t) { t.PatchData(7 * kPeopleLength, {16}); }), 0, ""},
      {"MARK", with([](deztest::Table &t) { t.PatchData(4 * kPeopleLength, {16}); }), 3,
       "end mark at record 5; 3 records after it not read"},
      {"MARKONE", with([](deztest::Table &t) { t.PatchData(6 * kPeopleLength, {200}); }), 3,
       "end mark at record 7; 1 record after it not read"},
      {"MARKBYTES", with([](deztest::Table &t) { t.PatchData(7 * kPeopleLength, {16}), t.AddRawRecord({9, 9}); }), 3,
       "end mark at record 8; 2 bytes after it not read"},
      {"CUT", with([](deztest::Table &t) { t.CutData(5 * kPeopleLength + 4); }), 3, "data ends inside record 6"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string table = Write(c.name, c.table);
    for (const char *format : {"csv", "sqlite"}) {
      SCOPED_TRACE(format);
      const deztest::Outcome run = Dez({"export", "-f", format, "-o", std::string(c.name) + "." + format, table});
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, c.err.empty() ? "" : "dez: " + table + ": " + c.err + "\n");
    }
  }
  // A failed table outweighs a warning; the warnings of the others are still given, in table order.
  Write("LONELY", People(), "OTHER.DBM");
  const deztest::Outcome run = Dez({"export", "-o", "all", "MARK.DBD", "LONELY.DBD", "CLEAN.DBD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: MARK.DBD: end mark at record 5; 3 records after it not read\n"
                     "dez: LONELY.DBD: data file not found (tried LONELY.dbm, LONELY.DBM)\n");
}

TEST_F(AppTest, SummaryLinesWithVerbose) {
  Write("PEOPLE", People());
  deztest::Table marked = People(4);
  marked.PatchData(4 * kPeopleLength, {16});
  Write("MARKED", marked);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } const kCases[] = {
      {"stdout", {"export", "-v", "PEOPLE.DBD"}, "PEOPLE.DBD: 3 records (1 skipped) -> stdout\n"},
      {"file", {"export", "--verbose", "-o", "p.tsv", "PEOPLE.DBD"}, "PEOPLE.DBD: 3 records (1 skipped) -> p.tsv\n"},
      {"sqlite", {"export", "-v", "-o", "p.db", "PEOPLE.DBD", "MARKED.DBD"},
       "PEOPLE.DBD: 3 records (1 skipped) -> p.db\n"
       "dez: MARKED.DBD: end mark at record 5; 3 records after it not read\n"
       "MARKED.DBD: 3 records (1 skipped) -> p.db\n"},
      {"split", {"export", "-v", "-j", "4", "-o", "q.csv", "MARKED.DBD"},
       "dez: MARKED.DBD: end mark at record 5; 3 records after it not read\n"
       "MARKED.DBD: 3 records (1 skipped) -> q.csv\n"},
      {"not verbose, no terminal", {"export", "-o", "r.csv", "PEOPLE.DBD"}, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const deztest::Outcome run = Dez(c.args);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
