// make_corpus: writes the seed inputs of the fuzz targets, every one made by the test table builder:
// usage `make_corpus OUTDIR`; it writes OUTDIR/fuzz_table/seed-*, OUTDIR/fuzz_host/seed-* and
// OUTDIR/fuzz_render/seed-*, replacing seeds of the same name and leaving every other file alone.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "tests/support/MemHost.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Bytes;
using deztest::Field;
using deztest::Table;
namespace b = deztest;

// The name becomes part of a seed's file name in both fuzz_table and fuzz_host, so two tables with
// one name would overwrite each other's seeds.
struct NamedTable {
  const char *name;
  std::function<Table()> make;
};

// Values go to fields by position. The full records give 14 values for 17 fields, which works
// because the three Empty fields stand last.
Table AllTypes() {
  Table t;
  t.AddField(Field::Text("NAME", 12));
  t.AddField(Field::NumericString("PLAIN", 0, 5));
  t.AddField(Field::NumericString("SSN", 3, 11));
  t.AddField(Field::NumericString("PHONE", 4, 14));
  t.AddField(Field::Int("I1", 1));
  t.AddField(Field::Int("I2", 2));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Int("I8", 8));
  t.AddField(Field::Real("F4", 1, 4, 9, 2));
  t.AddField(Field::Real("D8", 2, 8, 12, 4));
  t.AddField(Field::Real("K3", 3, 4, 6, 0));
  t.AddField(Field::Date("BORN"));
  t.AddField(Field::Time("AT"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green", "Blue"}));
  t.AddField(Field::Empty("E0", 0, 2));
  t.AddField(Field::Empty("E6", 6, 1));
  t.AddField(Field::Empty("E7", 7, 1));
  t.AddRecord({b::Text("  Smith "), b::Chars("12345"), b::Chars("123456789"), b::Chars("1234567890"), b::Int8(-5),
               b::Int16(-300), b::Int32(70000), b::Raw({1, 2, 3, 4, 5, 6, 7, 8}), b::Float(1.5f), b::Double(-2.25),
               b::Zero(), b::Chars("123199"), b::Chars("235959"), b::Raw({2})});
  // The raw integers are the lowest of their widths: the bytes 00 80 read little-endian are
  // -32768. Several strings are shorter than in the first record, such as four digits for a date.
  t.AddRecord({b::Text("Jones"), b::Chars("12"), b::Chars("12345"), b::Chars("123456"), b::Raw({0x80}),
               b::Raw({0x00, 0x80}), b::Raw({0, 0, 0, 0x80}), b::Zero(), b::Zero(), b::Zero(), b::Zero(),
               b::Chars("1231"), b::Chars("000000"), b::Raw({0})});
  t.AddRecord({b::Text("skipped")}, 1);
  // Status 14 is even and below 16, so this slot is neither passed over, as an odd status is, nor
  // taken as an end mark. It is still delivered after the skipped one.
  t.AddRecord(
      {b::Text("Last"), b::Chars("99999"), b::Zero(), b::Zero(), b::Int8(0), b::Int16(0), b::Int32(-1), b::Zero(),
       b::Float(-0.0f), b::Double(1e300), b::Zero(), b::Chars("010100"), b::Chars("120000"), b::Raw({3})},
      14);
  return t;
}

// The pictures are as long as the field's length argument (8 and 8), shorter (6 against 12) and
// longer (4 against 3). The COLOR bytes run from 1 to 4 although there are only three choices.
Table ChoicesAndPictures() {
  Table t;
  t.AddField(Field::NumericString("PHONE", 127, 8, "000-0000"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green", "Blue"}));
  t.AddField(Field::NumericString("ZIP", 127, 12, "(000)0"));
  t.AddField(Field::NumericString("AB", 127, 3, "a0b0"));
  t.AddField(Field::Choice("LONG", {std::string(254, 'a'), std::string(255, 'b'), "after"}));
  t.AddField(Field::Choice("SIZE", {"S", "M", "L"}).SetSubtype(1));
  t.AddRecord({b::Chars("1234567"), b::Raw({1}), b::Chars("1234567"), b::Chars("1234567"), b::Raw({1}), b::Raw({3})});
  t.AddRecord({b::Chars("12"), b::Raw({3}), b::Zero(), b::Chars("1"), b::Raw({2}), b::Raw({0})});
  t.AddRecord({b::Chars("7654321"), b::Raw({4}), b::Chars("9"), b::Zero(), b::Raw({3}), b::Raw({1})});
  return t;
}

// Nine texts of 250 bytes make each record more than 2,250 bytes long. The texts themselves grow
// with the record and the field, from 10 characters to 98 (10 + 2 * 40 + 8), so none fills its
// field.
Table LongRecords() {
  Table t;
  for (int i = 0; i < 9; ++i) t.AddField(Field::Text("T" + std::to_string(i), 250));
  t.AddField(Field::Int("N", 4));
  for (int r = 0; r < 3; ++r) {
    std::vector<b::Value> values;
    for (int i = 0; i < 9; ++i)
      values.push_back(b::Text(std::string(static_cast<size_t>(10 + r * 40 + i), static_cast<char>('a' + i))));
    values.push_back(b::Int32(r));
    // The middle record gets the odd status, so a skipped slot with full contents lies between two
    // delivered ones.
    t.AddRecord(values, r == 1 ? 1 : 0);
  }
  return t;
}

Table SkippedRecords() {
  Table t;
  t.AddField(Field::Text("NAME", 6));
  t.AddField(Field::Int("N", 2));
  // Slots 0, 2, 4 and 6 are delivered and the odd ones 1, 3 and 5 skipped. Status 16 in slot 7
  // ends the data, so slot 8 is not read despite its status 0: 4 + 3 + 1 + 1 = 9 slots.
  const uint8_t statuses[] = {0, 1, 2, 3, 14, 15, 4, 16, 0};
  int n = 0;
  // Elements of a braced list are evaluated from left to right, so the text takes n before n++
  // changes it: "r3" goes with 3. As plain function arguments the two would have no fixed order.
  for (uint8_t s : statuses) t.AddRecord({b::Text("r" + std::to_string(n)), b::Int16(static_cast<int16_t>(n++))}, s);
  return t;
}

Table ManyFields() {
  Table t;
  // Fields 0, 3, 6 and so on are one byte wide, the others two. The loop over the values must use
  // the same test, or a value's width would not match its field's.
  for (int i = 0; i < 17; ++i) t.AddField(Field::Int("F" + std::to_string(i), i % 3 == 0 ? 1 : 2));
  for (int r = 0; r < 4; ++r) {
    std::vector<b::Value> values;
    for (int i = 0; i < 17; ++i)
      values.push_back(i % 3 == 0 ? b::Int8(static_cast<int8_t>(r + i)) : b::Int16(static_cast<int16_t>(r * i)));
    t.AddRecord(values);
  }
  return t;
}

Table CutRecord() {
  Table t = SkippedRecords();
  // The length comes from the builder's layout, so it follows changes to SkippedRecords. The 4
  // extra bytes are fewer than the 8 that the fields alone take, which puts the cut inside a
  // record and not on a boundary.
  t.CutData(t.ComputeLayout().recordLength * 3 + 4);
  return t;
}

Table EmptyData() {
  Table t;
  t.AddField(Field::Text("ONLY", 4));
  return t;
}

Table OddHeader() {
  Table t;
  t.AddField(Field::Text("A", 3));
  t.AddField(Field::Choice("C", {"x", "y"}));
  t.SetHeaderLengths(10, 6);
  // The extra name bytes form a complete zero-terminated string, "Z", that belongs to no field
  // added here.
  t.AddExtraBytes(b::Area::DescriptorTable, {1, 2, 3, 4});
  t.AddExtraBytes(b::Area::NameArea, {'Z', 0});
  t.AddRecord({b::Text("abc"), b::Raw({2})});
  return t;
}

Table LongNames() {
  Table t;
  // A stored name is reported with at most 40 bytes: this one just fits and the next is five too
  // long. All four names come to 86 characters, far short of the offset 300 given to X.
  t.AddField(Field::Text(std::string(40, 'N'), 2));
  t.AddField(Field::Text(std::string(45, 'M'), 2));
  t.AddField(Field::Text("", 2));
  t.AddField(Field::Text("X", 2).SetNameOffset(300));
  t.AddRecord({b::Text("ab"), b::Text("cd"), b::Text("ef"), b::Text("gh")});
  return t;
}

Table FieldsOutsideRecord() {
  Table t;
  t.AddField(Field::Text("NEAR", 3));
  // The three fields need only 10 bytes, so offset 3000 points far beyond them. WIDE is odd in
  // another way: an integer of three bytes, where the other tables use 1, 2, 4 or 8.
  t.AddField(Field::Text("FAR", 4).SetDataOffset(3000));
  t.AddField(Field::Int("WIDE", 3));
  t.AddRecord({b::Text("abc"), b::Text("wxyz"), b::Raw({1, 2, 3})});
  t.AddRecord({b::Text("def")});
  return t;
}

Table BadType() {
  Table t;
  t.AddField(Field::Text("A", 3));
  t.AddField(Field::Raw("BAD", 9, 2));
  t.AddRecord({b::Text("abc")});
  return t;
}

Table BadDates() {
  Table t;
  // The digits below are the date and time of the first AllTypes record, so it is the display
  // width set here that sets this table apart, not the stored values.
  t.AddField(Field::Date("D").SetDisplayWidth(10));
  t.AddField(Field::Time("T"));
  t.AddRecord({b::Chars("123199"), b::Chars("235959")});
  return t;
}

// The order matters: main combines the first four tables with every host script and the rest with
// the first script only. The vector is static because main finds a table's index by subtracting
// addresses, which needs the same vector on each call.
const std::vector<NamedTable> &Tables() {
  static const std::vector<NamedTable> kTables = {
      {"all-types", AllTypes},       {"choices-pictures", ChoicesAndPictures},
      {"long-records", LongRecords}, {"skipped-records", SkippedRecords},
      {"many-fields", ManyFields},   {"cut-record", CutRecord},
      {"empty-data", EmptyData},     {"odd-header", OddHeader},
      {"long-names", LongNames},     {"fields-outside-record", FieldsOutsideRecord},
      {"bad-type", BadType},         {"bad-dates", BadDates},
  };
  return kTables;
}

bool Write(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so some write errors show only here; the stream is therefore
  // tested afterwards. A failed open also leaves it in a failed state. Missing directories are not
  // created.
  out.close();
  if (!out) std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// The first argument is taken by value and extended, so the caller's own bytes stay unchanged.
// Inside, b is the parameter and hides the namespace alias.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host answers worth starting from; each is combined with some of the tables.
struct NamedScript {
  // Null for the fault scripts, which main names after their fault kind.
  const char *name;
  dezfuzz::HostScript script;
};

// The plain script must stay first: main gives index 0 to every table and stops there for those
// after the fourth.
std::vector<NamedScript> Scripts() {
  using dezfuzz::HostScript;
  using dezfuzz::Step;
  std::vector<NamedScript> s;
  s.push_back({"plain", HostScript{}});
  HostScript option;
  option.withOption = true;
  option.optionKib = 4;
  s.push_back({"option-4k", option});
  // Copied from the option script to keep withOption set: an option of size 0 is a different case
  // from no option.
  HostScript zero = option;
  zero.optionKib = 0;
  s.push_back({"option-0", zero});
  HostScript shortReads;
  shortReads.maxRead = 7;
  s.push_back({"short-reads", shortReads});
  HostScript no64;
  no64.noSeek64 = true;
  no64.seek64Refused = true;
  s.push_back({"no-seek64", no64});
  HostScript wide;
  wide.wideNames = true;
  wide.openName = 1;
  wide.upperCaseData = true;
  s.push_back({"wide-relative", wide});
  HostScript moved;
  moved.moveOp = 1 + static_cast<uint8_t>(deztest::Op::Tell64);
  moved.moveAt = 2;
  moved.moveTo = 3;
  moved.moveDefinition = true;
  s.push_back({"moved", moved});
  HostScript steps;
  steps.stepCount = 8;
  const Step kinds[] = {Step::kReadRecord, Step::kGetData, Step::kRead,        Step::kReadSame,
                        Step::kSetData,    Step::kRead,    Step::kSetPosition, Step::kRead};
  for (int i = 0; i < 8; ++i) steps.steps[i] = kinds[i];
  steps.stepArgs[0] = 0;
  // Index 6 is the kSetPosition step in the list above; moving the steps means moving this
  // argument too.
  steps.stepArgs[6] = 10;
  steps.recordEndBits = 0x55;
  steps.answerHigh = 1;
  s.push_back({"steps", steps});
  HostScript again;
  again.stepCount = 4;
  again.steps[0] = Step::kRead;
  again.steps[1] = Step::kReopen;
  again.steps[2] = Step::kSection;
  again.steps[3] = Step::kRead;
  s.push_back({"reopen", again});
  for (uint8_t kind = 1; kind < dezfuzz::kFaultKinds; ++kind) {
    HostScript fault;
    fault.faultKind = kind;
    fault.faultAt = kind == 2 ? 5 : 2;
    s.push_back({nullptr, fault});
  }
  return s;
}

// Inputs of fuzz_render (layout in fuzz_render.cpp): every format with values that need escaping, in
// the built-in and in iconv encodings.
struct RenderSeed {
  std::string name;
  Bytes bytes;
};

std::vector<RenderSeed> RenderSeeds() {
  // A value starts with a byte, 0 when it is present and 1 when it is missing. Text then runs to a
  // zero byte, so it must not contain one itself.
  auto text = [](Bytes &out, const std::string &s) {
    out.push_back(0);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  };
  // Numbers have no terminator, since the field's type fixes their length. The bytes are copied in
  // the machine's own order.
  auto number = [](Bytes &out, const void *p, size_t n) {
    out.push_back(0);
    const auto *b = static_cast<const uint8_t *>(p);
    out.insert(out.end(), b, b + n);
  };
  std::vector<RenderSeed> seeds;
  const char *const formats[] = {"csv", "tsv", "jsonl"};
  const char *const encodings[] = {"cp437", "raw", "cp850"};
  for (uint8_t format = 0; format < 3; ++format) {
    for (uint8_t encoding = 0; encoding < 3; ++encoding) {
      // text, int32, int64, float32, float64, and a field that is never there
      Bytes b = {format,
                 static_cast<uint8_t>(encoding == 1 ? 1 : 0),
                 static_cast<uint8_t>(format == 1 ? 1 : 0),
                 0,
                 encoding,
                 5,
                 0,
                 1,
                 2,
                 3,
                 4,
                 5};
      // Several names collide once case is ignored. By the rule of UniqueNames, NAME after Name
      // becomes NAME_2, the empty one field_3, and the last, name_2, is then taken already and
      // becomes name_2_2.
      for (const char *name : {"Name", "NAME", "", "na,me\"quoted\"", "\x81\xe9t\xe9", "name_2"}) {
        b.insert(b.end(), name, name + std::strlen(name));
        b.push_back(0);
      }
      const std::string texts[] = {
          "plain", "a,b \"q\"", "tab\there\nline\rcr\\back", "\x01\x1f\x7f", "\x80\x9a\xe1\xff", "  spaced  ", "",
          "NULL",  "\\N"};
      int32_t i32 = -123456;
      int64_t i64 = INT64_MIN;
      float f32 = 0.1f;
      double f64 = 1.0 / 3;
      for (const std::string &t : texts) {
        text(b, t);
        number(b, &i32, 4);
        number(b, &i64, 8);
        number(b, &f32, 4);
        number(b, &f64, 8);
        // The sixth field contributes this one byte and no contents, so the next record starts
        // right after it.
        b.push_back(0);
        // Multiplying as unsigned wraps modulo 2^32, where a signed product could overflow, which
        // is undefined.
        i32 = static_cast<int32_t>(static_cast<uint32_t>(i32) * 2654435761u);
        i64 = i64 / 3 + 5;
        // Both floating-point values grow until they overflow: 0.1, -1e9, 1e19, -1e29, then
        // infinity from the fifth record on, the same record in which the double gets there.
        f32 = f32 * -1e10f;
        f64 = f64 * 1e100;
      }
      b.insert(b.end(), {1, 1, 1, 1, 1, 1});  // a record of missing values
      // The loop above reaches infinities but never a NaN, so this last record supplies one.
      const float nan = std::nanf("");
      const double inf = HUGE_VAL;
      text(b, "x");
      number(b, &i32, 4);
      number(b, &i64, 8);
      number(b, &nan, 4);
      number(b, &inf, 8);
      b.push_back(0);
      seeds.push_back({std::string(formats[format]) + "-" + encodings[encoding], b});
    }
  }
  // The same records as Parquet too (bit 0x40), with each codec, pages of four records, row groups
  // of two, on one thread and on two.
  const char *const codecs[] = {"none", "snappy", "gzip", "zstd"};
  for (uint8_t codec = 0; codec < 4; ++codec) {
    Bytes b = seeds[0].bytes;
    // Replaces the format byte of the copied csv-cp437 seed. For zstd, codec 3, it is 0x40 | 0x30
    // | 0x0B = 0x7B.
    b[0] = static_cast<uint8_t>(0x40 | codec << 4 | 0x0B);
    seeds.push_back({std::string("parquet-") + codecs[codec], b});
  }
  return seeds;
}

}  // namespace

// Returns 2 for wrong usage, 1 when some seed could not be written and 0 otherwise. A failed write
// does not stop the run; the remaining seeds are still tried.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  bool ok = true;
  // Counts attempts, so the total printed at the end includes seeds whose writing failed.
  int written = 0;
  const std::vector<NamedScript> scripts = Scripts();
  for (const NamedTable &table : Tables()) {
    const deztest::TableFiles files = table.make().Build();
    const Bytes input = dezfuzz::JoinTable(files.definition, files.data);
    ok &= Write(out + "/fuzz_table/seed-" + table.name, input);
    ++written;
    for (size_t i = 0; i < scripts.size(); ++i) {
      // Every table with the plain host; the first four tables with every host.
      if (i > 0 && &table - Tables().data() >= 4) break;
      const std::string scriptName =
          scripts[i].name != nullptr ? scripts[i].name : "fault-" + std::to_string(scripts[i].script.faultKind);
      ok &= Write(out + "/fuzz_host/seed-" + table.name + "-" + scriptName,
                  Cat(dezfuzz::EncodeScript(scripts[i].script), input));
      ++written;
    }
  }
  // Names given to VwStreamOpen by the input itself, with the all-types table and the plain host.
  const deztest::TableFiles named = AllTypes().Build();
  const std::pair<const char *, std::string> names[] = {
      {"drive", "x:\\deep\\path\\TABLE.DBD"},
      {"dotted-dir", "a.b/c.d/TABLE"},
      {"trailing-dot", "TABLE.DBD."},
      {"leading-dot", ".DBD"},
      {"separator-first", "/TABLE.DBD"},
      {"long", std::string(780, 'd') + "/TABLE.DBD"},
      {"too-long", std::string(790, 'd') + "/TABLE.DBD"},
  };
  for (const auto &[name, openName] : names) {
    // A fresh copy for each name; appending to the shared data would pile up the names of earlier
    // rounds. The name travels behind the data file's bytes, after the separator.
    Bytes data = named.data;
    data.insert(data.end(), dezfuzz::kNameSeparator.begin(), dezfuzz::kNameSeparator.end());
    data.insert(data.end(), openName.begin(), openName.end());
    ok &= Write(out + "/fuzz_host/seed-name-" + name,
                Cat(dezfuzz::EncodeScript(dezfuzz::HostScript{}), dezfuzz::JoinTable(named.definition, data)));
    ++written;
  }
  for (const RenderSeed &seed : RenderSeeds()) {
    ok &= Write(out + "/fuzz_render/seed-" + seed.name, seed.bytes);
    ++written;
  }
  std::printf("make_corpus: %d seeds written to %s\n", written, out.c_str());
  return ok ? 0 : 1;
}
