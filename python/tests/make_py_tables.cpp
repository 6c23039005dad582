// make_py_tables: writes the tables the Python tests read into the directory given, with the test
// table builder: EMPTY (no records), MARKED (an end mark), CUT (a cut last record), DMY, TEXTS (dates and times in
// other forms), DAMAGED (a definition file cut inside its descriptors), NODATA (no data file), MIXED (every stored
// kind, missing values, a skipped record, a cut trailing record) and BIG (`big` records, default 200000, for the thread
// and bulk tests), NAMES (repeated, empty and non-UTF-8 field names), FLOATS (binary32 values and NaNs by
// their bits) and ONECUT (a cut only record).
//
//   make_py_tables DIR [big]
//   make_py_tables DIR random N SEED    (N random tables R000 ..., for the comparisons with the tool)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/RandomTable.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

bool Write(const std::string &path, const deztest::Bytes &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_py_tables: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool WriteTable(const std::string &dir, const std::string &name, const deztest::Table &table, bool data = true) {
  const deztest::TableFiles files = table.Build();
  return Write(dir + "/" + name + ".DBD", files.definition) && (!data || Write(dir + "/" + name + ".DBM", files.data));
}

// The fields of MIXED and BIG: one of every value kind.
deztest::Table Mixed() {
  deztest::Table t;
  t.AddField(Field::Int("N32", 4));
  t.AddField(Field::Int("N64", 8));
  t.AddField(Field::Int("SMALL", 2));
  t.AddField(Field::Real("F32", 1, 4, 8, 3));
  t.AddField(Field::Real("F64", 2, 8, 12, 2));
  t.AddField(Field::Text("NAME", 12));
  t.AddField(Field::Date("DAY"));
  t.AddField(Field::Time("AT"));
  t.AddField(Field::Choice("STATE", {"Open", "Shut"}));
  t.AddField(Field::NumericString("CODE", 0, 5));
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_py_tables DIR [big] | make_py_tables DIR random N SEED\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (argc == 5 && std::strcmp(argv[2], "random") == 0) {
    const long n = std::atol(argv[3]);
    const auto seed = static_cast<uint32_t>(std::atol(argv[4]));
    bool ok = true;
    for (long i = 0; i < n && ok; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "R%03ld", i % 1000);
      ok = WriteTable(dir, name, deztest::RandomTable(seed + static_cast<uint32_t>(i)));
    }
    return ok ? 0 : 1;
  }
  const long big = argc > 2 ? std::atol(argv[2]) : 200000;

  deztest::Table empty = Mixed();
  bool ok = WriteTable(dir, "EMPTY", empty);

  deztest::Table damaged = Mixed();
  damaged.AddRecord({deztest::Int32(1)});
  damaged.CutDefinition(50);
  ok = ok && WriteTable(dir, "DAMAGED", damaged);

  ok = ok && WriteTable(dir, "NODATA", Mixed(), false);

  deztest::Table mixed = Mixed();
  mixed.AddRecord({deztest::Int32(-2147483647), deztest::Int64(9007199254740993), deztest::Int16(-5),
                   deztest::Float(0.1f), deztest::Double(132206.96), deztest::Text("Jos\x82"), deztest::Text("022900"),
                   deztest::Text("235959"), deztest::Raw({1}), deztest::Chars("00042")});
  mixed.AddRecord({deztest::Int32(7), deztest::Int64(-1), deztest::Int16(INT16_MIN), deztest::Float(-3.5f),
                   deztest::Double(-0.5), deztest::Text(""), deztest::Zero(), deztest::Zero(), deztest::Raw({0}),
                   deztest::Zero()});
  mixed.AddRecord({deztest::Int32(99), deztest::Int64(1), deztest::Int16(1), deztest::Float(1.0f), deztest::Double(1.0),
                   deztest::Text("skipped"), deztest::Text("010101"), deztest::Text("000000"), deztest::Raw({2}),
                   deztest::Chars("1")},
                  1);
  mixed.AddRecord({deztest::Int32(3), deztest::Int64(INT64_MAX), deztest::Int16(300), deztest::Float(3.4028235e38f),
                   deztest::Double(1e-300), deztest::Text("a,\"b\"\n"), deztest::Text("123199"),
                   deztest::Text("120000"), deztest::Raw({2}), deztest::Chars("99999")});
  ok = ok && WriteTable(dir, "MIXED", mixed);

  // MARKED: two records, an end mark, one more record that is never read. CUT: the data ends inside
  // the second record.
  deztest::Table marked = Mixed();
  marked.AddRecord({deztest::Int32(1)});
  marked.AddRecord({deztest::Int32(2)});
  marked.AddRecord({deztest::Int32(3)}, 16);
  marked.AddRecord({deztest::Int32(4)});
  ok = ok && WriteTable(dir, "MARKED", marked);
  deztest::Table cut = Mixed();
  cut.AddRecord({deztest::Int32(1)});
  cut.AddRecord({deztest::Int32(2)});
  cut.CutData(cut.ComputeLayout().recordLength + 10);
  ok = ok && WriteTable(dir, "CUT", cut);

  // DMY: dates stored day first. TEXTS: text fields of width 8 that look like dates and times, one
  // with a stray value that keeps it text.
  deztest::Table dmy;
  dmy.AddField(Field::Date("DAY"));
  dmy.AddRecord({deztest::Text("311299")});
  dmy.AddRecord({deztest::Text("290200")});
  dmy.AddRecord({deztest::Zero()});
  ok = ok && WriteTable(dir, "DMY", dmy);
  deztest::Table texts;
  texts.AddField(Field::Text("WHEN", 8));
  texts.AddField(Field::Text("AT", 8));
  texts.AddField(Field::Text("MIXED", 8));
  texts.AddRecord({deztest::Text("03/15/89"), deztest::Text("12:30:00"), deztest::Text("03/15/89")});
  texts.AddRecord({deztest::Text("  /  /  "), deztest::Text("23:59:59"), deztest::Text("stray")});
  ok = ok && WriteTable(dir, "TEXTS", texts);

  // BADUTF: as UTF-8, the first text holds an overlong form (2 replaced), the second a stray byte (1).
  deztest::Table bad;
  bad.AddField(Field::Text("T", 6));
  bad.AddRecord(
      {deztest::Text("a\xC0\xAF"
                     "b")});
  bad.AddRecord({deztest::Text("\xFFok")});
  bad.AddRecord({deztest::Text("fine")});
  ok = ok && WriteTable(dir, "BADUTF", bad);

  // NAMES: names repeated (in any case) and empty, and one not valid in UTF-8 (cp437 "Café").
  deztest::Table names;
  names.AddField(Field::Int("ID", 4));
  names.AddField(Field::Int("ID", 4));
  names.AddField(Field::Int("", 4));
  names.AddField(Field::Int("id", 4));
  names.AddField(Field::Text("Caf\x82", 6));
  names.AddRecord({deztest::Int32(1), deztest::Int32(2), deztest::Int32(3), deztest::Int32(4), deztest::Text("x")});
  ok = ok && WriteTable(dir, "NAMES", names);

  // FLOATS: binary32 values whose shortest texts differ from their doubles', and NaNs by their bits:
  // a signalling one (7fb06497) and a quiet one with a payload.
  deztest::Table floats;
  floats.AddField(Field::Real("F", 1, 4, 8, 3));
  for (const uint32_t bits : {0x3DCCCCCDu, 0x3EAAAAABu, 0x4B800001u, 0x7F7FFFFFu, 0x00000001u, 0x80000000u, 0x7FB06497u,
                              0xFFC00123u, 0x7F800000u, 0xC2F6E979u}) {
    floats.AddRecord({deztest::Raw({static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                    static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)})});
  }
  ok = ok && WriteTable(dir, "FLOATS", floats);

  // ONECUT: its only record is cut after a text that is not valid UTF-8: nothing delivered, nothing
  // replaced in what was delivered.
  deztest::Table onecut;
  onecut.AddField(Field::Text("T", 6));
  onecut.AddField(Field::Int("N", 4));
  onecut.AddRecord({deztest::Text("\xFF\xFF\xFF"), deztest::Int32(5)});
  onecut.CutData(onecut.ComputeLayout().recordLength - 3);
  ok = ok && WriteTable(dir, "ONECUT", onecut);

  deztest::Table bulk = Mixed();
  for (long i = 0; i < big; ++i) {
    char day[8];
    std::snprintf(day, sizeof day, "%02ld%02ld%02ld", i % 12 + 1, i % 28 + 1, (i / 7) % 100);
    char at[8];
    std::snprintf(at, sizeof at, "%02ld%02ld%02ld", i % 24, i % 60, (i / 3) % 60);
    bulk.AddRecord({deztest::Int32(static_cast<int32_t>(i)), deztest::Int64(i * 1000003),
                    deztest::Int16(static_cast<int16_t>(i % 1000)), deztest::Float(static_cast<float>(i) / 8),
                    deztest::Double(static_cast<double>(i) / 100), deztest::Text("name " + std::to_string(i % 977)),
                    deztest::Text(day), deztest::Text(at), deztest::Raw({static_cast<uint8_t>(i % 3)}),
                    deztest::Chars(std::to_string(i % 100000))});
  }
  ok = ok && WriteTable(dir, "BIG", bulk);
  return ok ? 0 : 1;
}
