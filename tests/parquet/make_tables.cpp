// make_parquet_tables DIR: writes the tables the Parquet reader tests convert: KINDS (every kind of
// field, with the extremes of each: int64 past 2^53, NaN, infinities, negative zero, denormals, dates
// and times, choices for dictionary pages, distinct codes for plain ones, nulls of every kind), EMPTY
// (the same fields, no records) and LATE (a column of dates up to its 4,500th record, then a text
// that is none: the kinds guessed from the first records do not hold, and the file is written again)
// NAMES (field names and texts of code page 437 bytes past 0x7F, for --encoding raw) and PAGES
// (120,000 records: column chunks of several data pages, and their page index).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

deztest::Table Fields() {
  deztest::Table t;
  t.AddField(Field::Int("I8", 1));
  t.AddField(Field::Int("I16", 2));
  t.AddField(Field::Int("I32", 4));
  t.AddField(Field::Int("I64", 8));
  t.AddField(Field::Real("F32", 1, 4, 10, 3));
  t.AddField(Field::Real("F64", 2, 8, 14, 4));
  t.AddField(Field::Date("SINCE"));
  t.AddField(Field::Time("AT"));
  t.AddField(Field::Choice("STATUS", {"Active", "Dormant", "Closed"}));
  t.AddField(Field::Text("NAME", 20));
  t.AddField(Field::Text("CODE", 12));
  t.AddField(Field::Text("NOTE", 30));
  return t;
}

// Two-digit groups, as a date or time field stores them.
std::string Digits(int a, int b, int c) {
  char text[12];  // room for what %02d of any int prints, so the compiler can see nothing is cut
  std::snprintf(text, sizeof text, "%02d%02d%02d", a % 100, b % 100, c % 100);
  return text;
}

bool Write(const std::string &path, const deztest::Bytes &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr;
  // An empty data file has no bytes, and fwrite may not be given an empty vector's null pointer.
  if (ok && !bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make_parquet_tables: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool Save(const std::string &dir, const std::string &name, const deztest::Table &table) {
  const deztest::TableFiles files = table.Build();
  return Write(dir + "/" + name + ".DBD", files.definition) && Write(dir + "/" + name + ".DBM", files.data);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_parquet_tables DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const float kFloats[] = {0.1f,
                           -0.0f,
                           0.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           -123.456f,
                           3.0f};
  const double kDoubles[] = {0.1,
                             -0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             1e21,
                             -2500.75,
                             9007199254740993.0};
  const int64_t kInt64s[] = {std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(),
                             (int64_t{1} << 53) + 1,
                             -((int64_t{1} << 53) + 1),
                             0,
                             -1,
                             1523499};
  const char *kNames[] = {"J\x82r\x93me",
                          "M\x81ller",
                          "Ana",
                          "\x8E"
                          "nne",
                          "Smith & Co",
                          "O'Brien \"Bob\""};
  deztest::Table kinds = Fields();
  for (int r = 0; r < 3000; ++r) {
    const bool gap = r % 13 == 5;  // a record of missing values
    std::vector<deztest::Value> values;
    values.push_back(gap ? deztest::Int8(-128) : deztest::Int8(static_cast<int8_t>(r % 255 - 127)));
    values.push_back(gap ? deztest::Int16(-32768) : deztest::Int16(static_cast<int16_t>(r * 37 % 65535 - 32767)));
    values.push_back(gap ? deztest::Int32(std::numeric_limits<int32_t>::min())
                         : deztest::Int32(r % 7 == 0   ? std::numeric_limits<int32_t>::max()
                                          : r % 7 == 1 ? std::numeric_limits<int32_t>::min() + 1
                                                       : r * 104729 - 150000000));
    values.push_back(deztest::Int64(r % 3 == 0 ? kInt64s[r / 3 % 7] : int64_t{r} * 1000000007LL * (r % 2 ? -1 : 1)));
    values.push_back(deztest::Float(r % 4 == 0 ? kFloats[r / 4 % 10] : static_cast<float>(r) / 7.0f));
    values.push_back(deztest::Double(r % 4 == 1 ? kDoubles[r / 4 % 10] : r / 3.0 - 400));
    values.push_back(gap ? deztest::Zero() : deztest::Chars(Digits(1 + r % 12, 1 + r % 28, 30 + r % 70)));
    values.push_back(gap || r % 5 == 0 ? deztest::Zero() : deztest::Chars(Digits(r % 24, r * 7 % 60, r * 13 % 60)));
    values.push_back(deztest::Raw({static_cast<uint8_t>(gap ? 0 : 1 + r % 3)}));
    values.push_back(deztest::Text(kNames[r % 6]));
    values.push_back(deztest::Text("C" + std::to_string(r * 7919 % 100003)));
    values.push_back(r % 3 == 0 ? deztest::Zero() : deztest::Text("note " + std::to_string(r % 17)));
    kinds.AddRecord(values);
  }
  deztest::Table late;
  late.AddField(Field::Int("N", 4));
  late.AddField(Field::Text("WHEN", 8));
  for (int r = 0; r < 5000; ++r) {
    late.AddRecord({deztest::Int32(r), deztest::Text(r < 4500 ? "12/31/99" : "soon")});
  }
  deztest::Table names;
  names.AddField(Field::Int("ID", 4));
  names.AddField(
      Field::Text("Gr\x94\xE1"
                  "e",
                  12));  // Größe
  names.AddField(
      Field::Text("Ann\x82"
                  "e",
                  10));  // Année
  names.AddField(
      Field::Date("\x9A"
                  "bergabe"));  // Übergabe
  for (int r = 0; r < 40; ++r) {
    names.AddRecord({deztest::Int32(r),
                     deztest::Text(r % 4 == 0 ? ""
                                              : "M\x81"
                                                "ller " +
                                                    std::to_string(r)),
                     deztest::Text(std::to_string(1990 + r) + "\xF8"),
                     deztest::Chars(Digits(1 + r % 12, 1 + r % 28, 60 + r))});
  }
  deztest::Table pages;
  pages.AddField(Field::Int("N", 4));
  pages.AddField(Field::Text("T", 6));
  pages.AddField(Field::Real("F", 2, 8, 14, 4));
  for (int r = 0; r < 120000; ++r) {
    pages.AddRecord({deztest::Int32(r % 9 == 4 ? std::numeric_limits<int32_t>::min() : r * 3 - 90000),
                     r % 11 == 0 ? deztest::Zero() : deztest::Text("T" + std::to_string(r * 7 % 300)),
                     deztest::Double(r % 50000 * 0.5 - r / 1000)});
  }
  return Save(dir, "KINDS", kinds) && Save(dir, "EMPTY", Fields()) && Save(dir, "LATE", late) &&
                 Save(dir, "NAMES", names) && Save(dir, "PAGES", pages)
             ? 0
             : 1;
}
