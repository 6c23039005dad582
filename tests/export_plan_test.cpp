// The refusals of an export, as a table: one request per row of Refusals(), each refused before
// anything is written with that row's message and exit status; and every row is in the table.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/Export.h"
#include "export/Format.h"
#include "export/Refusals.h"
#include "export/postgres/Uri.h"
#include "host/TextCodec.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using dez::Refusal;
using deztest::Field;

deztest::Table People() {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("Name", 12));
  t.AddField(Field::Text("CITY", 10));
  t.AddRecord({deztest::Int32(1), deztest::Text("Ann"), deztest::Text("Oslo")});
  return t;
}

bool Built(const std::string &format) {
  for (const dez::FormatRow &row : dez::Formats()) {
    if (row.name == format) return row.writer != nullptr;
  }
  return false;
}

class ExportPlan : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Table(const std::string &folder, const std::string &name) {
    const std::string at = folder.empty() ? dir_ : Path(folder);
    std::filesystem::create_directories(at);
    return deztest::WriteTableFiles(at, name, People());
  }
  deztest::ScratchDir scratch_{"export_plan_test_"};
  const std::string dir_ = scratch_.path();
};

TEST_F(ExportPlan, EveryRefusalIsARowWithItsMessageAndStatus) {
  const std::string people = Table("", "PEOPLE");
  const std::string other = Table("", "OTHER");
  const std::string nested = Table("sub", "PEOPLE");
  const std::string folderA = Table("x/a", "PEOPLE");
  const std::string folderB = Table("y/a", "PEOPLE");
  std::filesystem::create_directories(Path("empty"));
  std::filesystem::create_directories(Path("locked"));
  deztest::WriteFile(Path("plain"), "not a directory");
  deztest::WriteFile(Path("c.db"), std::string("SQLite format 3\0padding", 24));
  const std::string uri = "postgresql://u:secret@localhost/db";
  const std::string formats = "csv, tsv, jsonl, json, sqlite, postgresql, xlsx, parquet or sql";
  std::string encodingError;
  dezhost::TextCodec::Create("no-such-encoding", &encodingError);

  std::string unbuilt;  // a format of the table that this build left out, if any
  std::string unbuiltLibrary;
  for (const dez::FormatRow &row : dez::Formats()) {
    if (row.writer == nullptr && unbuilt.empty()) {
      unbuilt = row.name;
      unbuiltLibrary = row.buildOption;
    }
  }

  struct Case {
    Refusal refusal;
    std::string needs;  // the format whose writer the case needs; empty: none
    std::function<void(dez::ExportRequest &)> make;
    std::string message;
  };
  const std::vector<Case> kCases = {
      {Refusal::kCannotList, "", [&](auto &r) { r.tables = {Path("locked")}; }, Path("locked") + ": Permission denied"},
      {Refusal::kDataFile, "", [&](auto &r) { r.tables = {Path("PEOPLE.DBM")}; },
       Path("PEOPLE.DBM") + ": is a data file; give its definition file " + Path("PEOPLE.DBD")},
      {Refusal::kNoTables, "", [&](auto &r) { r.tables = {Path("empty")}; },
       Path("empty") + ": a directory without tables (no definition file NAME.DBD in it)"},
      {Refusal::kUnknownFormat, "", [&](auto &r) { r.format = "xml"; },
       "--format: xml not in {csv,tsv,jsonl,json,sqlite,postgresql,xlsx,parquet,sql}"},
      {Refusal::kNotBuilt, "", [&](auto &r) { r.format = unbuilt; },
       "-f " + unbuilt + ": this build of dez has no " + unbuilt + " writer (it was built with " + unbuiltLibrary +
           "=OFF)"},
      {Refusal::kUnknownExtension, "", [&](auto &r) { r.output = Path("out.txt"); },
       "-o " + Path("out.txt") + ": dez does not know the extension .txt; give the format with -f " + formats},
      {Refusal::kNoExtension, "", [&](auto &r) { r.output = Path("out"); },
       "-o " + Path("out") + ": a name without extension; give the format with -f " + formats},
      {Refusal::kOptionNotForFormat, "",
       [&](auto &r) {
         r.format = "tsv";
         r.delimiter = ';';
       },
       "--delimiter applies to csv only, not to tsv"},
      {Refusal::kRawNotUnicode, "",
       [&](auto &r) {
         r.format = "json";
         r.encoding = "RAW";
       },
       "--encoding raw cannot be used with -f json: JSON text is UTF-8; give the tables' encoding (cp437, cp850, ...)"},
      {Refusal::kUnknownEncoding, "", [&](auto &r) { r.encoding = "no-such-encoding"; }, encodingError},
      {Refusal::kOneFileIsDirectory, "sqlite",
       [&](auto &r) {
         r.format = "sqlite";
         r.output = dir_ + "/";
       },
       "-o " + dir_ + "/: is a directory; -f sqlite writes one database file (-o NAME.db)"},
      {Refusal::kServerNeedsUri, "postgresql",
       [&](auto &r) {
         r.format = "postgresql";
         r.output = Path("x");
       },
       "-f postgresql needs -o postgresql://..."},
      {Refusal::kUriNeedsServerFormat, "",
       [&](auto &r) {
         r.format = "csv";
         r.output = uri;
       },
       "-o " + dezpg::RedactUri(uri) + ": a server URI needs -f postgresql"},
      {Refusal::kReplaceAndAppend, "postgresql",
       [&](auto &r) {
         r.output = uri;
         r.replace = r.append = true;
       },
       "--replace, --truncate and --append exclude each other"},
      {Refusal::kCreateSchemaNeedsName, "postgresql",
       [&](auto &r) {
         r.output = uri;
         r.createSchema = true;
       },
       "--create-schema needs --schema NAME"},
      {Refusal::kTableAndNameByFolder, "",
       [&](auto &r) {
         r.tableName = "T";
         r.nameByFolder = true;
       },
       "--table and --name-by-folder exclude each other"},
      {Refusal::kTableNameEmpty, "", [&](auto &r) { r.tableName = ""; }, "--table needs a name"},
      {Refusal::kTableNameNotSingle, "",
       [&](auto &r) {
         r.tables = {people, other};
         r.output = Path("out/");
         r.tableName = "T";
       },
       "--table names a single table; 2 tables given"},
      {Refusal::kSameName, "",
       [&](auto &r) {
         r.tables = {people, nested};
         r.output = Path("out/");
       },
       "two tables named PEOPLE: " + people + " and " + nested +
           " (use --name-by-folder, or --table NAME for a single table)"},
      {Refusal::kSameNameByFolder, "",
       [&](auto &r) {
         r.tables = {folderA, folderB};
         r.output = Path("out/");
         r.nameByFolder = true;
       },
       "two tables named a_PEOPLE: " + folderA + " and " + folderB},
      {Refusal::kNeedsOutput, "sqlite", [&](auto &r) { r.format = "sqlite"; }, "-f sqlite needs -o DATABASE"},
      {Refusal::kSeveralToStdout, "",
       [&](auto &r) {
         r.tables = {people, other};
       },
       "several tables need -o DIRECTORY"},
      {Refusal::kNotADirectory, "",
       [&](auto &r) {
         r.tables = {people, other};
         r.output = Path("plain");
       },
       "-o " + Path("plain") + ": not a directory (several tables)"},
      {Refusal::kDirectoryNamedAsFile, "",
       [&](auto &r) {
         r.tables = {people, other};
         r.output = Path("p.csv");
       },
       "-o " + Path("p.csv") +
           ": names a file, but 2 tables go into a directory, a file each; give -o DIRECTORY (or DIRECTORY/)"},
      {Refusal::kOverDatabase, "",
       [&](auto &r) {
         r.format = "csv";
         r.output = Path("c.db");
       },
       "-o " + Path("c.db") + ": is an SQLite database; use -f sqlite, or remove it"},
      {Refusal::kColumns, "", [&](auto &r) { r.selection.columns = {"zip"}; },
       people + ": --columns: no field named zip (fields: ID, Name, CITY)"},
      {Refusal::kUnknownCompression, "parquet",
       [&](auto &r) {
         r.format = "parquet";
         r.output = Path("p.parquet");
         r.compression = "lz4";
       },
       "--compression lz4: none, snappy, gzip or zstd"},
      {Refusal::kUnknownDialect, "",
       [&](auto &r) {
         r.format = "sql";
         r.dialect = "oracle";
       },
       "--dialect oracle: sqlite, postgres or mysql"},
      {Refusal::kOutputFailed, "",
       [&](auto &r) {
         r.tables = {people, other};
         r.output = Path("missing/out/");
       },
       Path("missing/out/") + ": No such file or directory"},
  };

  ::chmod(Path("locked").c_str(), 0);
  // Root lists any directory; a build with every writer has no format to refuse as left out.
  const bool canLock = ::geteuid() != 0;
  std::set<Refusal> tested;
  for (const Case &c : kCases) {
    SCOPED_TRACE(dez::RowOf(c.refusal).id);
    if ((c.refusal == Refusal::kCannotList && !canLock) || (c.refusal == Refusal::kNotBuilt && unbuilt.empty()) ||
        (!c.needs.empty() && !Built(c.needs))) {
      continue;
    }
    dez::ExportRequest request;
    request.tables = {people};
    c.make(request);
    const std::vector<std::string> before = deztest::ListDir(dir_);
    dez::ExportReporter reporter;
    const dez::ExportResult result = dez::Export(request, reporter);
    ASSERT_TRUE(result.refusal.has_value()) << result.status;
    EXPECT_EQ(*result.refusal, c.refusal) << dez::RowOf(*result.refusal).id << ": " << result.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.status, dez::RowOf(c.refusal).status);
    EXPECT_TRUE(result.tables.empty());
    EXPECT_EQ(deztest::ListDir(dir_), before) << "nothing written";
    tested.insert(c.refusal);
  }
  ::chmod(Path("locked").c_str(), 0755);
  // Every row of the table has its case here.
  std::set<Refusal> listed;
  for (const Case &c : kCases) listed.insert(c.refusal);
  for (const dez::RefusalRow &row : dez::Refusals()) EXPECT_EQ(listed.count(row.refusal), 1u) << row.id;
  EXPECT_EQ(kCases.size(), dez::Refusals().size());
  EXPECT_GE(tested.size(), dez::Refusals().size() - 5);
}

// The rows are in the order of the enum, so that RowOf finds each by its value, and their ids differ.
TEST(Refusals, RowsFollowTheEnumWithDistinctIds) {
  std::set<std::string> ids;
  for (size_t i = 0; i < dez::Refusals().size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(dez::Refusals()[i].refusal), i);
    EXPECT_TRUE(ids.insert(dez::Refusals()[i].id).second) << dez::Refusals()[i].id;
    EXPECT_TRUE(dez::Refusals()[i].status == 1 || dez::Refusals()[i].status == 2);
  }
}

}  // namespace
