// Tests of the XLSX target: the pieces of xlsx/ (sheet names, date serials, text escapes, column
// widths) directly, and dez export -f xlsx end to end on tables made by the builder, the workbook read
// back by Python's zipfile (which checks every member's CRC) and its sheets' XML checked cell by cell.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/Export.h"
#include "export/FieldNames.h"
#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/xlsx/Cells.h"
#include "export/xlsx/SheetNames.h"
#include "export/xlsx/SheetXml.h"
#include "export/xlsx/Workbook.h"
#include "export/xlsx/XlsxExport.h"
#include "export/xlsx/Zip.h"
#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

// ---- the pieces ----

TEST(SheetNamesTest, NamesASpreadsheetAccepts) {
  struct Case {
    const char *wanted;
    const char *suffix;
    const char *expected;
  } const kCases[] = {
      {"CUSTOMER", "", "CUSTOMER"},
      {"a[b]c:d*e?f/g\\h", "", "a_b_c_d_e_f_g_h"},
      {"tab\there", "", "tab_here"},
      {"'quoted'", "", "_quoted_"},
      {"it's", "", "it's"},
      {"", "", "Sheet"},
      {"history", "", "history_"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", " (2)", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0 (2)"},
      // Cut at whole characters, counted as UTF-16 units: é is one, 𝄞 (U+1D11E) two.
      {"ééééééééééééééééééééééééééééééééé", "", "ééééééééééééééééééééééééééééééé"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\xF0\x9D\x84\x9E", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(dezxlsx::SheetName(c.wanted, c.suffix), c.expected);
  }
}

TEST(SheetNamesTest, EveryNameOfAWorkbookIsItsOwn) {
  dezxlsx::SheetNames names;
  EXPECT_EQ(names.Claim("ORDERS"), "ORDERS");
  EXPECT_EQ(names.Claim("orders"), "orders_2");  // spreadsheets ignore case
  EXPECT_EQ(names.Claim("ORDERS"), "ORDERS_3");
  EXPECT_EQ(names.Claim("ORDERS", " (2)"), "ORDERS (2)");
  EXPECT_EQ(names.Claim("a/b"), "a_b");
  EXPECT_EQ(names.Claim("a:b"), "a_b_2");
  const std::string longName(40, 'X');
  EXPECT_EQ(names.Claim(longName), std::string(31, 'X'));
  EXPECT_EQ(names.Claim(longName), std::string(29, 'X') + "_2");
}

TEST(CellsTest, DateSerialsCountAsSpreadsheetsDo) {
  struct Case {
    int year, month, day;
    double serial;  // < 0: no date cell
  } const kCases[] = {
      {1900, 1, 1, 1},         {1900, 2, 28, 59},     {1900, 3, 1, 61},     {1930, 1, 1, 10959},
      {1989, 3, 15, 32582},    {1999, 12, 31, 36525}, {2000, 2, 29, 36585}, {2029, 12, 31, 47483},
      {9999, 12, 31, 2958465}, {1899, 12, 31, -1},    {10000, 1, 1, -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    double serial = -1;
    EXPECT_EQ(dezxlsx::DateSerial(c.year, c.month, c.day, &serial), c.serial >= 0);
    if (c.serial >= 0) {
      EXPECT_EQ(serial, c.serial);
    }
  }
  EXPECT_EQ(dezxlsx::TimeSerial(0, 0, 0), 0.0);
  EXPECT_EQ(dezxlsx::TimeSerial(12, 0, 0), 0.5);
  EXPECT_EQ(dezxlsx::TimeSerial(23, 59, 59), 86399.0 / 86400.0);
}

TEST(CellsTest, LiteralEscapesAreEscaped) {
  struct Case {
    const char *text;
    const char *expected;
  } const kCases[] = {
      {"plain", "plain"},
      {"_x0041_", "_x005F_x0041_"},
      {"a_x00e9_b_x1234_", "a_x005F_x00e9_b_x005F_x1234_"},
      {"_x004_ _xG041_ _x0041", "_x004_ _xG041_ _x0041"},  // not escapes: kept
      {"__x0041_", "__x005F_x0041_"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string scratch;
    EXPECT_EQ(dezxlsx::EscapeText(c.text, &scratch), c.expected);
  }
}

TEST(CellsTest, ColumnWidths) {
  using dezxlsx::Column;
  using dezxlsx::ColumnKind;
  EXPECT_EQ(dezxlsx::ColumnWidth(Column{"NAME", 30, ColumnKind::kText}), 30);
  EXPECT_EQ(dezxlsx::ColumnWidth(Column{"LIFETIME_CENTS", 6, ColumnKind::kNumber}), 16);  // the header and its button
  EXPECT_EQ(dezxlsx::ColumnWidth(Column{"D", 8, ColumnKind::kDate}), 10);
  EXPECT_EQ(dezxlsx::ColumnWidth(Column{"T", 8, ColumnKind::kTime}), 8);
  EXPECT_EQ(dezxlsx::ColumnWidth(Column{std::string(300, 'N'), 8, ColumnKind::kText}), 255);
}

TEST(SheetXmlTest, ColumnNames) {
  const std::pair<size_t, const char *> kCases[] = {{0, "A"},   {25, "Z"},   {26, "AA"},   {51, "AZ"},
                                                    {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto &[index, name] : kCases) EXPECT_EQ(dezxlsx::ColumnName(index), name) << index;
}

TEST(SheetXmlTest, NumbersAreTheShortestExactText) {
  const std::pair<double, const char *> kCases[] = {
      {0, "0"},
      {-0.0, "0"},
      {-300, "-300"},
      {9007199254740992.0, "9007199254740992"},  // 2^53: still an integer
      {-9e9, "-9000000000"},                     // integers in full, not 9e+09
      {1e16 + 2, "10000000000000002"},
      {1e17, "1e+17"},  // past 2^53 the shortest text
      {0.1, "0.1"},
      {2500.75, "2500.75"},
      {0.1 + 0.2, "0.30000000000000004"},  // 17 digits
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {86399.0 / 86400.0, "0.999988425925926"},
  };
  for (const auto &[value, text] : kCases) {
    std::string out;
    dezxlsx::AppendNumber(value, &out);
    EXPECT_EQ(out, text) << text;
  }
}

TEST(SheetXmlTest, TextAsXmlHoldsIt) {
  const std::pair<const char *, const char *> kCases[] = {
      {"plain", "plain"},
      {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
      {"tab\tline\n", "tab\tline\n"},          // XML holds them
      {"cr\r", "cr_x000D_"},                   // XML would read it as a line feed
      {"\x01\x1F\x7F", "_x0001__x001F_\x7F"},  // control characters XML cannot hold
      {"\"quoted\"", "&quot;quoted&quot;"},    // in an attribute
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto &[text, xml] : kCases) {
    std::string out;
    dezxlsx::AppendXmlText(text, &out);
    EXPECT_EQ(out, xml) << text;
  }
}

TEST(SheetXmlTest, RowsOfCells) {
  std::string cells(256, '\0');
  char *o = cells.data();
  // Two records of three cells: text, number, date; then time, nothing, text with spaces around it.
  o = dezxlsx::PutText(o, "a\"<b");
  o = dezxlsx::PutReal(o, dezxlsx::CellTag::kNumber, 0.1 + 0.2);
  o = dezxlsx::PutReal(o, dezxlsx::CellTag::kDate, 32582);
  o = dezxlsx::PutReal(o, dezxlsx::CellTag::kTime, 0.5);
  *o++ = static_cast<char>(dezxlsx::CellTag::kNone);
  o = dezxlsx::PutText(o, " x ");
  // A record with no cell but an empty text: no row.
  *o++ = static_cast<char>(dezxlsx::CellTag::kNone);
  *o++ = static_cast<char>(dezxlsx::CellTag::kNone);
  o = dezxlsx::PutText(o, "");
  cells.resize(static_cast<size_t>(o - cells.data()));
  const std::vector<std::string> letters = {"A", "B", "C"};
  size_t bytes = 0;
  EXPECT_EQ(dezxlsx::CountRecords(cells, 3, 10, cells.size(), &bytes), 3u);
  EXPECT_EQ(bytes, cells.size());
  EXPECT_EQ(dezxlsx::CountRecords(cells, 3, 2, cells.size(), &bytes), 2u);
  EXPECT_EQ(dezxlsx::CountRecords(cells, 3, 10, 1, &bytes), 1u);  // whole records, at least one
  std::string xml = "<sheetData>";
  EXPECT_EQ(dezxlsx::RowsXml(cells, letters, 41, &xml), 3u);
  EXPECT_EQ(xml,
            "<sheetData>"
            "<row r=\"41\"><c r=\"A41\" t=\"inlineStr\"><is><t>a\"&lt;b</t></is></c>"
            "<c r=\"B41\"><v>0.30000000000000004</v></c><c r=\"C41\" s=\"2\"><v>32582</v></c></row>"
            "<row r=\"42\"><c r=\"A42\" s=\"3\"><v>0.5</v></c>"
            "<c r=\"C42\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c></row>");
}

TEST(CrcTest, Crc32AsZipComputesIt) {
  EXPECT_EQ(dezxlsx::Crc32(0, ""), 0u);
  EXPECT_EQ(dezxlsx::Crc32(0, "123456789"), 0xCBF43926u);  // the check value of CRC-32
  EXPECT_EQ(dezxlsx::Crc32(0, "The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // Any split, continued or combined, gives the CRC of the whole.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 % 251);
  const uint32_t whole = dezxlsx::Crc32(0, text);
  for (const size_t at : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{500}, size_t{999}, size_t{1000}}) {
    SCOPED_TRACE(at);
    const std::string_view a = std::string_view(text).substr(0, at);
    const std::string_view b = std::string_view(text).substr(at);
    EXPECT_EQ(dezxlsx::Crc32(dezxlsx::Crc32(0, a), b), whole);
    EXPECT_EQ(dezxlsx::Crc32Combine(dezxlsx::Crc32(0, a), dezxlsx::Crc32(0, b), b.size()), whole);
  }
}

class ZipTest : public ::testing::Test {
 protected:
  // Archive: `members` (name, pieces) written by a ZipWriter with `compressor`, each member's pieces
  // compressed one by one, read back by Python's zipfile (which checks each CRC and size); what it
  // reads, as "name=data;" for each member.
  std::string Archive(const std::vector<std::pair<std::string, std::vector<std::string>>> &members,
                      const dezxlsx::Compressor &compressor, bool zip64, bool rewrite = false) {
    const std::string path = dir_ + "/test.zip";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    dezxlsx::ZipWriter zip(fd, zip64);
    for (const auto &[name, pieces] : members) {
      zip.Begin(name, compressor.method());
      // A head said again once the rest is written, as a sheet's dimension is.
      if (rewrite) zip.BeginRewritable("<head n=\"?\">");
      for (size_t i = 0; i < pieces.size(); ++i) {
        dezxlsx::Piece piece;
        EXPECT_TRUE(dezxlsx::MakePiece(compressor, pieces[i], i + 1 == pieces.size(), &piece));
        zip.Append(piece);
      }
      if (rewrite) zip.Rewrite("<head n=\"" + std::to_string(pieces.size() % 10) + "\">");
      zip.End();
    }
    std::string error;
    EXPECT_TRUE(zip.Finish(&error)) << error;
    const std::string command =
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "sys.stdout.write(\"\".join(i.filename + \"=\" + z.read(i).decode() + \";\" for i in z.infolist()))' '" +
        path + "' > '" + dir_ + "/read.txt'";
    if (std::system(command.c_str()) != 0) return "(not read)";
    return deztest::ReadFile(dir_ + "/read.txt");
  }

  deztest::ScratchDir scratch_{"zip_test_"};
  const std::string dir_ = scratch_.path();
};

// A device that takes nothing (ENOSPC on every write): the archive fails with the reason, once.
TEST_F(ZipTest, AWriteThatFailsFailsTheArchive) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  dezxlsx::ZipWriter zip(fd, false);
  zip.Add("a.xml", std::string(3 << 20, 'a'), *dezxlsx::StoredCompressor());
  EXPECT_TRUE(zip.failed());
  zip.Add("b.xml", "b", *dezxlsx::StoredCompressor());
  std::string error;
  EXPECT_FALSE(zip.Finish(&error));
  EXPECT_EQ(error, std::strerror(ENOSPC));
}

TEST_F(ZipTest, PiecesCompressedApartJoinIntoOneMember) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<row r=\"" + std::to_string(i) + "\"/>";
  const std::vector<std::pair<std::string, std::vector<std::string>>> members = {
      {"a.xml", {"<a>", big, "", big.substr(0, 100), "</a>"}},
      {"empty.xml", {""}},
      {"dir/b.xml", {"b"}},
  };
  const std::string expected = "a.xml=<a>" + big + big.substr(0, 100) + "</a>;empty.xml=;dir/b.xml=b;";
  const auto stored = dezxlsx::StoredCompressor();
  const auto deflate = dezxlsx::DeflateCompressor(dezxlsx::kDefaultLevel);
  ASSERT_NE(deflate, nullptr) << "built without zlib";
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "ZIP64" : "ZIP");
    EXPECT_EQ(Archive(members, *stored, zip64), expected);
    EXPECT_EQ(Archive(members, *deflate, zip64), expected);
  }
  const std::string rewritten =
      "a.xml=<head n=\"5\"><a>" + big + big.substr(0, 100) + "</a>;empty.xml=<head n=\"1\">;dir/b.xml=<head n=\"1\">b;";
  EXPECT_EQ(Archive(members, *stored, false, true), rewritten);
  EXPECT_EQ(Archive(members, *deflate, true, true), rewritten);
}

// ---- a workbook read back ----

// Cell: one <c> element of a sheet.
struct Cell {
  std::string ref;    // A1
  int style = 0;      // s="N"
  std::string type;   // t="...": inlineStr for text, empty for numbers
  std::string value;  // the <v> or the inline text, XML entities decoded
};

std::string Attribute(const std::string &element, const std::string &name) {
  const std::string key = " " + name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return element.substr(start, element.find('"', start) - start);
}

std::string Unescape(std::string s) {
  const std::pair<const char *, const char *> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto &[from, to] : kEntities) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

// Sheet: the parts of a sheet's XML the tests look at.
struct Sheet {
  std::string xml;
  std::map<std::string, Cell> cells;  // by reference
  std::vector<std::string> rows;      // the r of each <row>, in order

  explicit Sheet(std::string text, bool parseCells = true) : xml(std::move(text)) {
    for (size_t at = xml.find("<row "); at != std::string::npos; at = xml.find("<row ", at + 1)) {
      rows.push_back(Attribute(xml.substr(at, xml.find('>', at) - at), "r"));
    }
    if (!parseCells) return;
    for (size_t at = xml.find("<c "); at != std::string::npos; at = xml.find("<c ", at + 1)) {
      const size_t open = xml.find('>', at);
      const std::string head = xml.substr(at, open - at);
      Cell cell;
      cell.ref = Attribute(head, "r");
      const std::string s = Attribute(head, "s");
      cell.style = s.empty() ? 0 : std::stoi(s);
      cell.type = Attribute(head, "t");
      const size_t close = xml.find("</c>", open);
      std::string inner = xml.substr(open + 1, close - open - 1);
      const size_t v = inner.find("<v>");
      const size_t t = inner.find("<t");
      if (v != std::string::npos) {
        cell.value = inner.substr(v + 3, inner.find("</v>") - v - 3);
      } else if (t != std::string::npos) {
        const size_t start = inner.find('>', t) + 1;
        cell.value = Unescape(inner.substr(start, inner.find("</t>") - start));
      }
      cells[cell.ref] = cell;
    }
  }
  bool Has(const std::string &ref) const { return cells.count(ref) != 0; }
  const Cell &At(const std::string &ref) const { return cells.at(ref); }
};

class XlsxTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  std::string Write(const std::string &name, const deztest::Table &table) {
    return deztest::WriteTableFiles(dir_, name, table);
  }

  // Dez: runs dez with `args` (shell words) in the scratch directory; its exit status, stderr in err_.
  int Dez(const std::string &args, const std::string &redirect = "") {
    const std::string command = "cd '" + dir_ + "' && '" + DEZ_TOOL + "' " + args + " 2>.stderr </dev/null " + redirect;
    const int status = std::system(command.c_str());
    err_ = deztest::ReadFile(Path(".stderr"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Unzip: the members of the workbook at `xlsx` into a directory, by Python's zipfile; false when
  // it is no sound ZIP.
  bool Unzip(const std::string &xlsx) {
    const std::string out = Path("unzipped");
    const std::string command = "rm -rf '" + out +
                                "' && python3 -c 'import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "sys.exit(1 if z.testzip() else z.extractall(sys.argv[2]))' '" +
                                xlsx + "' '" + out + "'";
    return std::system(command.c_str()) == 0;
  }
  // Openpyxl: a python3 that has Debian's python3-openpyxl (the first python3 on the PATH may not).
  static std::string Openpyxl() {
    for (const char *candidate : {"python3", "/usr/bin/python3"}) {
      if (std::system((std::string(candidate) + " -c 'import openpyxl' 2>/dev/null").c_str()) == 0) return candidate;
    }
    return "";
  }
  // ReadWithOpenpyxl: what `script` prints about the workbook at `xlsx` (sys.argv[1]).
  std::string ReadWithOpenpyxl(const std::string &python, const std::string &script, const std::string &xlsx) {
    std::ofstream(Path("read.py")) << script;
    const std::string command = python + " '" + Path("read.py") + "' '" + xlsx + "' > '" + Path("read.txt") + "'";
    return std::system(command.c_str()) == 0 ? deztest::ReadFile(Path("read.txt")) : "(failed)";
  }
  std::string Member(const std::string &name) { return deztest::ReadFile(Path("unzipped/" + name)); }
  // SheetNamesOf: the sheets of the unzipped workbook, in order.
  std::vector<std::string> SheetNamesOf() {
    const std::string book = Member("xl/workbook.xml");
    std::vector<std::string> names;
    for (size_t at = book.find("<sheet "); at != std::string::npos; at = book.find("<sheet ", at + 1)) {
      names.push_back(Unescape(Attribute(book.substr(at, book.find('>', at) - at), "name")));
    }
    return names;
  }

  deztest::ScratchDir scratch_{"xlsx_test_"};
  const std::string dir_ = scratch_.path();
  std::string err_;
};

// The value kinds and the values that test each rule of the cells.
deztest::Table TypedTable() {
  deztest::Table t;
  t.AddField(Field::Text("T", 12));
  t.AddField(Field::Int("I2", 2));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Int("I8", 8));
  t.AddField(Field::Real("F4", 1, 4, 8, 2));
  t.AddField(Field::Real("F8", 1, 8, 12, 2));
  t.AddField(Field::Choice("C", {"Red", "Green"}));
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t limit = int64_t{1} << 53;
  t.AddRecord({deztest::Text("plain"), deztest::Int16(-300), deztest::Int32(123456), deztest::Int64(limit),
               deztest::Float(0.1f), deztest::Double(2500.75), deztest::Raw({1})});
  t.AddRecord({deztest::Text("a<b&c"), deztest::Int16(INT16_MIN), deztest::Int32(INT32_MIN), deztest::Int64(limit + 1),
               deztest::Float(std::nanf("")), deztest::Double(inf), deztest::Raw({0})});
  t.AddRecord({deztest::Text("_x0041_ \x82t\x82"), deztest::Int16(7), deztest::Int32(-1), deztest::Int64(-limit - 1),
               deztest::Float(-2.5f), deztest::Double(-inf), deztest::Raw({2})});
  t.AddRecord({deztest::Text(""), deztest::Int16(0), deztest::Int32(0), deztest::Int64(-9000000000),
               deztest::Float(16777216.0f), deztest::Double(1.0 / 3), deztest::Raw({2})});
  return t;
}

TEST_F(XlsxTest, CellsHoldNumbersAsNumbersAndTextAsText) {
  const std::string table = Write("TYPED", TypedTable());
  ASSERT_EQ(Dez("export '" + table + "' -o out.xlsx"), 0) << err_;
  EXPECT_EQ(err_, "");
  ASSERT_TRUE(Unzip(Path("out.xlsx")));
  EXPECT_EQ(SheetNamesOf(), std::vector<std::string>{"TYPED"});
  const Sheet sheet(Member("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(sheet.rows, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // The header: bold (a style of its own), frozen, filtered over every record.
  const std::string headers[] = {"T", "I2", "I4", "I8", "F4", "F8", "C"};
  const std::string columns = "ABCDEFG";
  for (size_t c = 0; c < columns.size(); ++c) {
    const Cell &cell = sheet.At(std::string(1, columns[c]) + "1");
    EXPECT_EQ(cell.value, headers[c]);
    EXPECT_EQ(cell.type, "inlineStr");
    EXPECT_EQ(cell.style, 1);
  }
  const std::string styles = Member("xl/styles.xml");
  EXPECT_NE(styles.find("<font><b/>"), std::string::npos) << styles;
  EXPECT_NE(sheet.xml.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  EXPECT_NE(sheet.xml.find("<autoFilter ref=\"A1:G5\"/>"), std::string::npos);
  // The used range, written once the rows are known (padded to the length of a full sheet's).
  EXPECT_NE(sheet.xml.find("<dimension ref=\"A1:G5\"      />"), std::string::npos);
  EXPECT_NE(Member("xl/workbook.xml").find("TYPED!$A$1:$G$5"), std::string::npos);
  // Widths: the field's (12 for T), or the header's and its button's.
  EXPECT_NE(sheet.xml.find("<col min=\"1\" max=\"1\" width=\"12.7109375\" customWidth=\"1\"/>"), std::string::npos);

  struct Expect {
    const char *ref;
    const char *type;  // "" number, "inlineStr" text, null: no cell
    const char *value;
  } const kCells[] = {
      {"A2", "inlineStr", "plain"},
      {"B2", "", "-300"},
      {"C2", "", "123456"},
      {"D2", "", "9007199254740992"},  // 2^53: still exact as a number
      {"E2", "", "0.1"},               // a binary32 0.1 shows 0.1
      {"F2", "", "2500.75"},
      {"G2", "inlineStr", "Red"},
      {"A3", "inlineStr", "a<b&c"},
      {"B3", nullptr, nullptr},  // the missing-value markers
      {"C3", nullptr, nullptr},
      {"D3", "inlineStr", "9007199254740993"},  // beyond 2^53: text, exact
      {"E3", "inlineStr", "nan"},
      {"F3", "inlineStr", "inf"},
      {"G3", nullptr, nullptr},
      {"A4", "inlineStr", "_x005F_x0041_ \xC3\xA9t\xC3\xA9"},  // code page 437 é; a literal escape kept literal
      {"D4", "inlineStr", "-9007199254740993"},
      {"E4", "", "-2.5"},
      {"F4", "inlineStr", "-inf"},
      {"A5", nullptr, nullptr},  // an empty text is no cell
      {"B5", "", "0"},
      {"D5", "", "-9000000000"},
      {"E5", "", "16777216"},
      {"F5", "", "0.3333333333333333"},
  };
  for (const Expect &e : kCells) {
    SCOPED_TRACE(e.ref);
    if (e.type == nullptr) {
      EXPECT_FALSE(sheet.Has(e.ref));
      continue;
    }
    ASSERT_TRUE(sheet.Has(e.ref));
    EXPECT_EQ(sheet.At(e.ref).type, e.type);
    EXPECT_EQ(sheet.At(e.ref).value, e.value);
    EXPECT_EQ(sheet.At(e.ref).style, 0);
  }
}

// Every number is written with the digits that give its double back, 17 significant ones when it needs
// them: nothing is rounded, and nothing to warn about.
TEST_F(XlsxTest, NumbersAreExactToTheLastDigit) {
  deztest::Table t;
  t.AddField(Field::Real("F8", 1, 8, 12, 2));
  const double kValues[] = {
      0.1 + 0.2, 2500.75, 1.0 / 3,           123456789.12345678, 0.1 + 0.7, 5e-324, 1.7976931348623157e308,
      1e21,      -1e-7,   9007199254740994.0};
  const char *const kTexts[] = {"0.30000000000000004",
                                "2500.75",
                                "0.3333333333333333",
                                "123456789.12345678",
                                "0.7999999999999999",
                                "5e-324",
                                "1.7976931348623157e+308",
                                "1e+21",
                                "-1e-07",
                                "9007199254740994"};
  for (const double v : kValues) t.AddRecord({deztest::Double(v)});
  const std::string table = Write("WIDE", t);
  ASSERT_EQ(Dez("export '" + table + "' -o out.xlsx"), 0) << err_;
  EXPECT_EQ(err_, "");
  ASSERT_TRUE(Unzip(Path("out.xlsx")));
  const Sheet sheet(Member("xl/worksheets/sheet1.xml"));
  for (size_t i = 0; i < std::size(kValues); ++i) {
    const std::string ref = "A" + std::to_string(i + 2);
    SCOPED_TRACE(ref);
    ASSERT_TRUE(sheet.Has(ref));
    EXPECT_EQ(sheet.At(ref).value, kTexts[i]);
    EXPECT_EQ(std::strtod(sheet.At(ref).value.c_str(), nullptr), kValues[i]);
  }
  const std::string python = Openpyxl();
  if (python.empty()) return;
  EXPECT_EQ(ReadWithOpenpyxl(
                python,
                "import sys, openpyxl\n"
                "for (v,) in openpyxl.load_workbook(sys.argv[1])['WIDE'].iter_rows(min_row=2, values_only=True):\n"
                "    print(repr(v))\n",
                Path("out.xlsx")),
            "0.30000000000000004\n2500.75\n0.3333333333333333\n123456789.12345678\n0.7999999999999999\n5e-324\n"
            "1.7976931348623157e+308\n1e+21\n-1e-07\n9007199254740994\n");
}

TEST_F(XlsxTest, ASpreadsheetReaderReadsTheValuesBack) {
  const std::string python = Openpyxl();
  if (python.empty()) GTEST_SKIP() << "python3-openpyxl missing";
  const std::string table = Write("TYPED", TypedTable());
  ASSERT_EQ(Dez("export '" + table + "' -o out.xlsx"), 0) << err_;
  const std::string read =
      ReadWithOpenpyxl(python,
                       "import sys, openpyxl\n"
                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                       "ws = wb['TYPED']\n"
                       "print(ws.freeze_panes, ws.auto_filter.ref, ws['A1'].font.b)\n"
                       "for row in ws.iter_rows(min_row=2, values_only=True):\n"
                       // openpyxl 3.0 leaves the _xHHHH_ escapes of inline text as they are; a
                       // spreadsheet reads _x005F_ as the underscore.
                       "    print(repr(tuple(v.replace('_x005F_', '_') if isinstance(v, str) else v for v in row)))\n",
                       Path("out.xlsx"));
  EXPECT_EQ(read,
            "A2 A1:G5 True\n"
            "('plain', -300, 123456, 9007199254740992, 0.1, 2500.75, 'Red')\n"
            "('a<b&c', None, None, '9007199254740993', 'nan', 'inf', None)\n"
            "('_x0041_ \xC3\xA9t\xC3\xA9', 7, -1, '-9007199254740993', -2.5, '-inf', 'Green')\n"
            "(None, 0, 0, -9000000000, 16777216, 0.3333333333333333, 'Green')\n");
}

// XfNumberFormat: the number format code of cell style `style` in styles.xml.
std::string XfNumberFormat(const std::string &styles, int style) {
  const size_t xfs = styles.find("<cellXfs");
  size_t at = styles.find("<xf ", xfs);
  for (int i = 0; i < style && at != std::string::npos; ++i) at = styles.find("<xf ", at + 1);
  if (at == std::string::npos) return "";
  const std::string id = Attribute(styles.substr(at, styles.find('>', at) - at), "numFmtId");
  const size_t fmt = styles.find("<numFmt numFmtId=\"" + id + "\"");
  if (fmt == std::string::npos) return "builtin " + id;
  return Attribute(styles.substr(fmt, styles.find('>', fmt) - fmt), "formatCode");
}

TEST_F(XlsxTest, DatesAndTimesAreDateAndTimeCells) {
  deztest::Table t;
  t.AddField(Field::Date("D"));
  t.AddField(Field::Time("TM"));
  t.AddField(Field::Date("BAD"));  // one month 13: the column stays text
  t.AddRecord({deztest::Text("031589"), deztest::Text("143000"), deztest::Text("010100")});
  t.AddRecord({deztest::Zero(), deztest::Zero(), deztest::Text("133199")});
  t.AddRecord({deztest::Text("022900"), deztest::Text("235959"), deztest::Text("010100")});
  t.AddRecord({deztest::Text("010129"), deztest::Text("000000"), deztest::Zero()});
  const std::string table = Write("DATES", t);
  ASSERT_EQ(Dez("export '" + table + "' -o out.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("out.xlsx")));
  const Sheet sheet(Member("xl/worksheets/sheet1.xml"));
  const std::string styles = Member("xl/styles.xml");
  struct Expect {
    const char *ref;
    const char *value;   // null: no cell
    const char *format;  // the cell's number format; null: text
  } const kCells[] = {
      {"A2", "32582", "yyyy-mm-dd"},  // 1989-03-15
      {"B2", "0.6041666666666666", "hh:mm:ss"},
      {"C2", "01/01/00", nullptr},
      {"A3", nullptr, nullptr},  // blank
      {"B3", nullptr, nullptr},
      {"C3", "13/31/99", nullptr},
      {"A4", "36585", "yyyy-mm-dd"},  // 2000-02-29, 00 in the window from 1930
      {"B4", "0.999988425925926", "hh:mm:ss"},
      {"A5", "47119", "yyyy-mm-dd"},  // 2029-01-01
      {"B5", "0", "hh:mm:ss"},
  };
  for (const Expect &e : kCells) {
    SCOPED_TRACE(e.ref);
    if (e.value == nullptr) {
      EXPECT_FALSE(sheet.Has(e.ref));
      continue;
    }
    ASSERT_TRUE(sheet.Has(e.ref));
    const Cell &cell = sheet.At(e.ref);
    EXPECT_EQ(cell.value, e.value);
    EXPECT_EQ(cell.type, e.format == nullptr ? "inlineStr" : "");
    if (e.format != nullptr) {
      EXPECT_EQ(XfNumberFormat(styles, cell.style), e.format);
    }
  }
  // A date column is wide enough for yyyy-mm-dd.
  EXPECT_NE(sheet.xml.find("<col min=\"1\" max=\"1\" width=\"10.7109375\" customWidth=\"1\"/>"), std::string::npos);
  const std::string python = Openpyxl();
  if (!python.empty()) {
    EXPECT_EQ(ReadWithOpenpyxl(python,
                               "import sys, openpyxl\n"
                               "for row in openpyxl.load_workbook(sys.argv[1])['DATES'].iter_rows(min_row=2):\n"
                               "    print(repr([(c.value, c.is_date) for c in row]))\n",
                               Path("out.xlsx")),
              "[(datetime.datetime(1989, 3, 15, 0, 0), True), (datetime.time(14, 30), True), ('01/01/00', False)]\n"
              "[(None, False), (None, False), ('13/31/99', False)]\n"
              "[(datetime.datetime(2000, 2, 29, 0, 0), True), (datetime.time(23, 59, 59), True), ('01/01/00', False)]\n"
              "[(datetime.datetime(2029, 1, 1, 0, 0), True), (datetime.time(0, 0), True), (None, False)]\n");
  }

  // A century window reaching before 1900: those dates are ISO text, which no date cell shows. (DATES
  // keeps its D as text then: 02/29/00 would be 1900-02-29, which is no date.)
  deztest::Table old;
  old.AddField(Field::Date("D"));
  old.AddRecord({deztest::Text("031589")});
  old.AddRecord({deztest::Text("123149")});
  const std::string oldTable = Write("OLD", old);
  ASSERT_EQ(Dez("export '" + oldTable + "' '" + table + "' --century-from 1850 -o old.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("old.xlsx")));
  const Sheet oldSheet(Member("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(oldSheet.At("A2").value, "1889-03-15");
  EXPECT_EQ(oldSheet.At("A2").type, "inlineStr");
  EXPECT_EQ(oldSheet.At("A3").value, "18263");  // 1949-12-31
  EXPECT_EQ(oldSheet.At("A3").type, "");
  const Sheet window(Member("xl/worksheets/sheet2.xml"));
  EXPECT_EQ(window.At("A2").value, "03/15/89");
  EXPECT_EQ(window.At("A2").type, "inlineStr");
  // --dates asis: every value as stored, text.
  ASSERT_EQ(Dez("export '" + table + "' --dates asis -o asis.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("asis.xlsx")));
  const Sheet asis(Member("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(asis.At("A2").value, "03/15/89");
  EXPECT_EQ(asis.At("B2").value, "14:30:00");
  EXPECT_EQ(asis.At("A2").type, "inlineStr");
}

TEST_F(XlsxTest, TheSelectedFieldsAndRecordsOnly) {
  const std::string table = Write("TYPED", TypedTable());
  ASSERT_EQ(Dez("export '" + table + "' --columns f8,T --offset 1 --limit 2 -o out.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("out.xlsx")));
  const Sheet sheet(Member("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(sheet.rows, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(sheet.cells.size(), 6u);
  EXPECT_EQ(sheet.At("A1").value, "F8");
  EXPECT_EQ(sheet.At("B1").value, "T");
  EXPECT_EQ(sheet.At("A2").value, "inf");
  EXPECT_EQ(sheet.At("B2").value, "a<b&c");
  EXPECT_EQ(sheet.At("A3").value, "-inf");
  EXPECT_NE(sheet.xml.find("<autoFilter ref=\"A1:B3\"/>"), std::string::npos);
}

TEST_F(XlsxTest, SeveralTablesShareOneWorkbookUnderNamesOfTheirOwn) {
  deztest::Table small;
  small.AddField(Field::Int("ID", 2));
  small.AddRecord({deztest::Int16(1)});
  ASSERT_EQ(::mkdir(Path("other").c_str(), 0777), 0);
  const std::string a = Write("ORDERS", small);
  const std::string b = Write("other/ORDERS", small);
  const std::string c = Write("orders", small);
  const std::string d = Write("A_VERY_LONG_TABLE_NAME_OF_40_CHARACTERS_", small);
  const std::string e = Write("R\x82SUM\x82", small);  // not UTF-8: decoded as the table's text
  ASSERT_EQ(Dez("export '" + a + "' '" + b + "' '" + c + "' '" + d + "' '" + e + "' -o book.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("book.xlsx")));
  EXPECT_EQ(SheetNamesOf(), (std::vector<std::string>{"ORDERS", "ORDERS_2", "orders_3",
                                                      "A_VERY_LONG_TABLE_NAME_OF_40_CH", "R\xC3\xA9SUM\xC3\xA9"}));
  // --table renames the one table: its sheet too.
  ASSERT_EQ(Dez("export '" + a + "' --table 'Q1 orders' -o renamed.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("renamed.xlsx")));
  EXPECT_EQ(SheetNamesOf(), std::vector<std::string>{"Q1 orders"});
  ASSERT_TRUE(Unzip(Path("book.xlsx")));
  for (int s = 1; s <= 5; ++s) {
    const Sheet sheet(Member("xl/worksheets/sheet" + std::to_string(s) + ".xml"));
    EXPECT_EQ(sheet.At("A1").value, "ID");
    EXPECT_EQ(sheet.At("A2").value, "1");
  }
}

TEST_F(XlsxTest, TheWorkbookAppearsWholeOrNotAtAll) {
  deztest::Table small;
  small.AddField(Field::Int("ID", 2));
  small.AddRecord({deztest::Int16(1)});
  const std::string good = Write("GOOD", small);
  std::ofstream(Path("book.xlsx")) << "old";
  // No table converts: the old file stays, and no temporary is left.
  EXPECT_EQ(Dez("export MISSING.DBD -o book.xlsx"), 1);
  EXPECT_NE(err_.find("MISSING.DBD"), std::string::npos) << err_;
  EXPECT_EQ(deztest::ReadFile(Path("book.xlsx")), "old");
  // One converts: the workbook holds it, and the run still fails.
  EXPECT_EQ(Dez("export MISSING.DBD '" + good + "' -o book.xlsx"), 1);
  ASSERT_TRUE(Unzip(Path("book.xlsx")));
  EXPECT_EQ(SheetNamesOf(), std::vector<std::string>{"GOOD"});
  for (const std::string &name : deztest::ListDir(dir_)) EXPECT_NE(name.rfind(".book.xlsx.", 0), 0u) << name;
}

TEST_F(XlsxTest, OptionsThatDoNotFitAWorkbookAreRefused) {
  deztest::Table small;
  small.AddField(Field::Int("ID", 2));
  small.AddRecord({deztest::Int16(1)});
  const std::string table = Write("SMALL", small);
  EXPECT_EQ(Dez("export --encoding raw '" + table + "' -o out.xlsx"), 2);
  EXPECT_NE(err_.find("--encoding raw"), std::string::npos) << err_;
  EXPECT_EQ(Dez("export -f xlsx '" + table + "' -o ."), 2);
  EXPECT_NE(err_.find("directory"), std::string::npos) << err_;
  EXPECT_NE(::access(Path("out.xlsx").c_str(), F_OK), 0);
  // A workbook to a pipe or a redirected stdout is written whole, then copied.
  ASSERT_EQ(Dez("export -f xlsx '" + table + "'", "| cat > piped.xlsx"), 0) << err_;
  ASSERT_TRUE(Unzip(Path("piped.xlsx")));
  EXPECT_EQ(SheetNamesOf(), std::vector<std::string>{"SMALL"});
  // A copy that cannot be written is a failure, with the reason.
  EXPECT_EQ(Dez("export -f xlsx '" + table + "'", "> /dev/full"), 1);
  EXPECT_EQ(err_, std::string("dez: stdout: ") + std::strerror(ENOSPC) + "\n");
}

// The workbook through its own interface, as a build without zlib (the browser's) writes it: every part
// stored, sheets made on several threads; a spreadsheet reader reads it as the deflated one.
TEST_F(XlsxTest, AWorkbookOfStoredPartsReadsTheSame) {
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    dezxlsx::WorkbookOptions options;
    options.threads = 3;
    if (stored) options.compressor = dezxlsx::StoredCompressor();
    std::string error;
    auto book = dezxlsx::Workbook::Create(Path("api.xlsx"), options, &error);
    ASSERT_NE(book, nullptr) << error;
    using dezxlsx::ColumnKind;
    ASSERT_TRUE(book->BeginTable("Q1 it's", {{"N", 6, ColumnKind::kNumber}, {"T", 8, ColumnKind::kText}}, &error));
    std::string cells(40000 * 24, '\0');
    char *o = cells.data();
    for (int i = 0; i < 40000; ++i) {  // two pieces
      o = dezxlsx::PutReal(o, dezxlsx::CellTag::kNumber, i + 0.5);
      o = dezxlsx::PutText(o, i % 2 == 0 ? "even" : "odd");
    }
    cells.resize(static_cast<size_t>(o - cells.data()));
    ASSERT_TRUE(book->WriteRows(cells, &error)) << error;
    EXPECT_EQ(book->EndTable(), std::vector<std::string>{"Q1 it's"});
    ASSERT_TRUE(book->Close(&error)) << error;
    book.reset();
    ASSERT_TRUE(Unzip(Path("api.xlsx")));
    EXPECT_NE(Member("xl/workbook.xml").find("'Q1 it''s'!$A$1:$B$40001"), std::string::npos);
    const std::string python = Openpyxl();
    if (python.empty()) continue;
    EXPECT_EQ(ReadWithOpenpyxl(python,
                               "import sys, zipfile, openpyxl\n"
                               "print(set(i.compress_type for i in zipfile.ZipFile(sys.argv[1]).infolist()))\n"
                               "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)[\"Q1 it's\"]\n"
                               "rows = list(ws.iter_rows(values_only=True))\n"
                               "print(ws.max_row, ws.max_column, len(rows), rows[0], rows[1], rows[-1])\n",
                               Path("api.xlsx")),
              std::string(stored ? "{0}" : "{8}") + "\n40001 2 40001 ('N', 'T') (0.5, 'even') (39999.5, 'odd')\n");
  }
}

// A compressor of the caller's own (as the browser would give its deflate) through the export: every
// part goes through it, and the workbook reads back.
TEST_F(XlsxTest, TheExportTakesACompressorOfTheCallers) {
  class Counting final : public dezxlsx::Compressor {
   public:
    uint16_t method() const override { return inner_->method(); }
    bool Compress(std::string_view in, bool last, std::string *out) const override {
      ++calls;
      return inner_->Compress(in, last, out);
    }
    mutable std::atomic<int> calls{0};

   private:
    std::unique_ptr<dezxlsx::Compressor> inner_ = dezxlsx::StoredCompressor();
  };
  const std::string table = Write("TYPED", TypedTable());
  auto counting = std::make_shared<Counting>();
  dez::XlsxBook book;
  book.UseCompressor(counting);
  std::string error;
  ASSERT_TRUE(book.Open(Path("own.xlsx"), {table}, 2, &error)) << error;
  dez::Job job;
  job.table = table;
  job.name = dez::TableNameOf(table);
  job.target = Path("own.xlsx");
  dez::ConvertXlsx(job, "cp437", dez::Selection{}, book, 1);
  EXPECT_EQ(job.outcome, dez::Outcome::kConverted);
  dez::ExportReporter quiet;
  EXPECT_EQ(book.Finish(0, quiet), 0);
  // A sheet's views and header, its rows, its end; then the workbook's five other parts.
  EXPECT_EQ(counting->calls.load(), 3 + 5);
  ASSERT_TRUE(Unzip(Path("own.xlsx")));
  const Sheet sheet(Member("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(sheet.At("F5").value, "0.3333333333333333");
}

// WriteCounted: NAME.DBD and NAME.DBM of a table of `records` records of one int32 field, ID, holding
// 1, 2, 3 ...: the data file is written from the builder's record, so that millions of records take
// little memory.
void WriteCounted(const std::string &dir, const std::string &name, uint32_t records) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddRecord({deztest::Int32(1)});
  const deztest::TableFiles one = t.Build();
  const uint32_t length = one.layout.recordLength;
  const size_t at = one.layout.dataOffsets[0];
  deztest::Bytes data(size_t{records} * length);
  for (uint32_t i = 0; i < records; ++i) {
    uint8_t *record = data.data() + size_t{i} * length;
    std::memcpy(record, one.data.data(), length);
    const uint32_t id = i + 1;
    for (int k = 0; k < 4; ++k) record[at + static_cast<size_t>(k)] = static_cast<uint8_t>(id >> (8 * k));
  }
  deztest::WriteFile(dir + "/" + name + ".DBD", one.definition);
  deztest::WriteFile(dir + "/" + name + ".DBM", data);
}

TEST_F(XlsxTest, MoreRecordsThanASheetHoldsContinueOnMoreSheets) {
  constexpr uint32_t kPerSheet = dezxlsx::kRecordsPerSheet;
  constexpr uint32_t kRecords = 2 * kPerSheet + 3;
  WriteCounted(dir_, "BIG", kRecords);
  // Split across threads, so that the order of the chunks is checked too.
  ASSERT_EQ(Dez("export -j 4 BIG.DBD -o big.xlsx"), 0) << err_;
  EXPECT_EQ(err_, "dez: BIG.DBD: " + std::to_string(kRecords) + " records, more than a sheet holds (" +
                      std::to_string(kPerSheet) + "): on sheets BIG, BIG (2), BIG (3)\n");
  ASSERT_TRUE(Unzip(Path("big.xlsx")));
  EXPECT_EQ(SheetNamesOf(), (std::vector<std::string>{"BIG", "BIG (2)", "BIG (3)"}));
  const uint32_t lastRows[] = {kPerSheet + 1, kPerSheet + 1, 4};
  for (uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE("sheet " + std::to_string(s + 1));
    const Sheet sheet(Member("xl/worksheets/sheet" + std::to_string(s + 1) + ".xml"), false);
    ASSERT_EQ(sheet.rows.size(), lastRows[s]);
    // Every sheet has the header, frozen and filtered, and then the records in order.
    EXPECT_NE(sheet.xml.find("<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>ID</t></is></c></row>"),
              std::string::npos);
    EXPECT_NE(sheet.xml.find("state=\"frozen\""), std::string::npos);
    EXPECT_NE(sheet.xml.find("<autoFilter ref=\"A1:A" + std::to_string(lastRows[s]) + "\"/>"), std::string::npos);
    const std::string last = std::to_string(lastRows[s]);
    EXPECT_NE(sheet.xml.find("<dimension ref=\"A1:A" + last + "\"" + std::string(7 - last.size(), ' ') + "/>"),
              std::string::npos);
    size_t pos = 0;
    bool inOrder = true;
    for (uint32_t r = 2; r <= lastRows[s] && inOrder; ++r) {
      const std::string row = std::to_string(r);
      const std::string expected =
          "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + std::to_string(s * kPerSheet + r - 1) + "</v></c></row>";
      pos = sheet.xml.find(expected, pos);
      inOrder = pos != std::string::npos;
      EXPECT_TRUE(inOrder) << expected;
    }
  }
}

// Interrupted: the old workbook stays and nothing temporary is left. The signal goes as soon as the
// temporary file appears (before the first record is read), well inside the time that a million
// records take to convert; an interrupt at any point must leave the same.
TEST_F(XlsxTest, AnInterruptedExportLeavesTheOldWorkbook) {
  WriteCounted(dir_, "BIG", 1000000);
  deztest::WriteFile(Path("out.xlsx"), std::string_view("old"));
  bool sent = false;
  deztest::RunOptions options;
  options.whileRunning = [&](pid_t pid) {
    if (sent) return;
    for (const std::string &name : deztest::ListDir(dir_)) {
      if (name.rfind(".out.xlsx.", 0) == 0) sent = ::kill(pid, SIGINT) == 0;
    }
  };
  const deztest::Outcome run = deztest::RunDez(dir_, {"export", "-q", "BIG.DBD", "-o", "out.xlsx"}, options);
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(deztest::ReadFile(Path("out.xlsx")), "old");
  EXPECT_EQ(deztest::ListDir(dir_), (std::vector<std::string>{"BIG.DBD", "BIG.DBM", "out.xlsx"}));
}

// A workbook for a pipe is written whole to TMPDIR, then copied. Here nobody reads the FIFO, so dez
// cannot end before the signal, wherever it is then (converting, or blocked in the copy): it ends
// with 130, and leaves nothing in TMPDIR.
TEST_F(XlsxTest, AnInterruptedCopyToAPipeLeavesNothing) {
  WriteCounted(dir_, "BIG", 400000);  // a workbook of some 3 MB, more than a pipe holds
  ASSERT_EQ(::mkdir(Path("tmp").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo(Path("pipe.xlsx").c_str(), 0644), 0);
  // Open for reading first, so that dez's open for writing does not wait; never read.
  const int reader = ::open(Path("pipe.xlsx").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // dez's own files in TMPDIR: ThreadSanitizer keeps a file of its own there (tsan.rodata.PID).
  auto spooled = [&] {
    std::vector<std::string> ours;
    for (const std::string &name : deztest::ListDir(Path("tmp"))) {
      if (name.rfind("dez-", 0) == 0) ours.push_back(name);
    }
    return ours;
  };
  bool sent = false;
  deztest::RunOptions options;
  options.env = {"TMPDIR=" + Path("tmp")};
  options.whileRunning = [&](pid_t pid) {
    if (!sent && !spooled().empty()) sent = ::kill(pid, SIGINT) == 0;
  };
  const deztest::Outcome run = deztest::RunDez(dir_, {"export", "-q", "BIG.DBD", "-o", "pipe.xlsx"}, options);
  ::close(reader);
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(spooled(), std::vector<std::string>{});
}

}  // namespace
