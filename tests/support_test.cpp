// Self-tests of the test support: the table builder's bytes against hand-computed files, the in-memory
// host on its own, the recorder called through a FilterProc's slots, and the session's host order.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/FilterProc.h"
#include "filter/OutputCalls.h"
#include "io/BufStream.h"
#include "tests/support/Convert.h"
#include "tests/support/MemHost.h"
#include "tests/support/NativeFaults.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Bytes;
using deztest::Field;
using deztest::Le16;
using deztest::Op;

// Inside the braces a part written as {2} or {42, 0} picks the vector's initializer-list
// constructor, so it means those literal byte values and not a count of zeros.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies by the string's length, so embedded zero bytes survive, but only when the caller builds
// the std::string with an explicit length: std::string("NAME\0AGE\0", 9) keeps both names, where a
// plain literal would stop after NAME.
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
// The parentheses matter: Bytes{n, 0} would be a list of two bytes instead of n zeros.
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The default header: L1 = 34 zero bytes, L2 = 0, then L3 at 38-39.
Bytes Header(uint16_t l3) { return Cat({Le16(34), Zeros(34), Le16(0), Le16(l3)}); }

// Builds one expected 16-byte descriptor by hand: 2 bytes of name offset, 7 single bytes from type
// to byte 8, 2 bytes of data offset, 3 zero bytes and a zero word. It is spelled out here and not
// taken from Field, so a mistake in the builder cannot cancel itself out in the comparison.
Bytes Desc(uint16_t nameOffset, uint8_t type, uint8_t width, uint8_t kind, uint8_t digits, uint8_t subtype,
           uint8_t length, uint16_t dataOffset) {
  return Cat({Le16(nameOffset), {type, width, kind, digits, subtype, length, 0}, Le16(dataOffset), {0, 0, 0}, Le16(0)});
}

// ---- TableBuilder ----

TEST(TableBuilder, TwoFieldTableMatchesHandComputedBytes) {
  deztest::Table t;
  t.AddField(Field::Text("NAME", 5));
  t.AddField(Field::Int("AGE", 2));
  t.AddRecord({deztest::Text("Smith"), deztest::Int16(42)});
  t.AddRecord({deztest::Text("Al"), deztest::Int16(-2)}, 1);
  const deztest::TableFiles files = t.Build();

  // Positions follow by adding up: 40 header bytes and two descriptors end at 72, where L4 sits.
  // The choice table is empty, so L5 follows at 74, the names fill 76 to 84, the text length word
  // is at 85 and the text area starts at 87. The second field's name offset is 5 because "NAME"
  // and its zero byte take 0 to 4, and its data offset is 6 because the status byte takes 0 and
  // the first field 1 to 5.
  const Bytes definition = Cat({Header(32), Desc(0, 1, 5, 0, 0, 0, 5, 1), Desc(5, 3, 11, 0, 0, 0, 2, 6),
                                Le16(0),                                      // L4: no choice table
                                Le16(9), Str(std::string("NAME\0AGE\0", 9)),  // L5 + names
                                Le16(0)});                                    // empty text area
  EXPECT_EQ(files.definition, definition);
  // Each record is the status byte, 5 text bytes, 2 integer bytes and 2 trailing zero bytes, 10 in
  // all. "Al" is padded to 5 with spaces, and -2 is stored as 0xfffe with the low byte first.
  const Bytes data = Cat({{0}, Str("Smith"), {42, 0}, Zeros(2), {1}, Str("Al   "), {0xfe, 0xff}, Zeros(2)});
  EXPECT_EQ(files.data, data);

  const deztest::Layout &l = files.layout;
  EXPECT_EQ(l.descTablePos, 40u);
  EXPECT_EQ(l.l4Pos, 72u);
  EXPECT_EQ(l.choiceTablePos, 74u);
  EXPECT_EQ(l.nameAreaPos, 76u);
  EXPECT_EQ(l.textAreaPos, 87u);
  EXPECT_EQ(l.recordDataLen, 7);
  EXPECT_EQ(l.recordLength, 10u);
  EXPECT_EQ(l.dataOffsets, (std::vector<uint16_t>{1, 6}));
  EXPECT_EQ(l.nameOffsets, (std::vector<uint16_t>{0, 5}));
  EXPECT_EQ(l.recordOffsets, (std::vector<uint32_t>{0, 10}));
  EXPECT_EQ(l.DescriptorPos(1), 56u);
  // ComputeLayout works without building the files, so it has to agree with the layout that Build
  // returns.
  EXPECT_EQ(t.ComputeLayout().textAreaPos, l.textAreaPos);
}

// Mixes the two users of the text area, pictures and choice lists, in one table, because they
// share one run of offsets in field order while only the choice lists get an entry in the choice
// table. One list has an explicit subtype, which tests how the free indexes are given out around
// it.
TEST(TableBuilder, ChoiceListsAndPicturesGoToTheTextArea) {
  deztest::Table t;
  t.AddField(Field::NumericString("PHONE", 127, 8, "000-0000"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green"}));
  t.AddField(Field::NumericString("ZIP", 127, 5, "00000"));
  t.AddField(Field::Choice("SIZE", {"S"}).SetSubtype(3));
  t.AddField(Field::Choice("MOOD", {"Up"}));
  const deztest::TableFiles files = t.Build();

  // A picture is stored as its characters and a zero byte; a choice list starts with a count byte,
  // then each choice ends in a zero byte. The offsets add up as 0, then 9 after the first picture,
  // 9 + 11 = 20, 20 + 6 = 26 and 26 + 3 = 29, and these reappear in textOffsets, in the choice
  // table and in the ZIP descriptor's kind byte.
  const Bytes text = Cat({Str(std::string("000-0000\0", 9)),
                          {2},
                          Str(std::string("Red\0Green\0", 10)),
                          Str(std::string("00000\0", 6)),
                          {1},
                          Str(std::string("S\0", 2)),
                          {1},
                          Str(std::string("Up\0", 3))});
  // Entries: COLOR gets index 0, MOOD the next free one (1); SIZE keeps its 3; index 2 stays zero.
  const Bytes choiceTable = Cat({Zeros(4), Le16(9), Zeros(4), Le16(29), Zeros(6), Zeros(4), Le16(26)});
  const Bytes names = Str(std::string("PHONE\0COLOR\0ZIP\0SIZE\0MOOD\0", 26));
  // Five descriptors make L3 = 80, and four choice entries of 6 bytes make L4 = 24. Data offsets
  // run 1, 8, 9, 14, 15, since the picture "000-0000" has seven digit places and its dash is not
  // stored.
  const Bytes definition =
      Cat({Header(80), Desc(0, 2, 8, 0, 0, 127, 7, 1), Desc(6, 8, 5, 0, 0, 0, 1, 8), Desc(12, 2, 5, 20, 0, 127, 5, 9),
           Desc(16, 8, 1, 0, 0, 3, 1, 14), Desc(21, 8, 2, 0, 0, 1, 1, 15), Le16(24), choiceTable, Le16(26), names,
           Le16(static_cast<uint16_t>(text.size())), text});
  EXPECT_EQ(files.definition, definition);
  EXPECT_EQ(files.layout.textOffsets, (std::vector<int32_t>{0, 9, 20, 26, 29}));
  EXPECT_EQ(files.layout.subtypes, (std::vector<uint8_t>{127, 0, 127, 3, 1}));
  // The data lengths 7 + 1 + 5 + 1 + 1 give 15. The 3 covers the status byte and two trailing
  // bytes, and the 0 is the extra byte that a table gets only from its ninth field on.
  EXPECT_EQ(files.layout.recordLength, 15u + 0 + 3);
}

// Checks each maker through a built file instead of reading the Field members, so the order in
// which the builder writes the bytes is tested as well.
TEST(TableBuilder, FieldMakersSetTheDescriptorBytes) {
  struct Case {
    const char *what;
    Field field;
    Bytes desc;  // bytes 2-8 of the descriptor: type, width, kind, digits, subtype, length, byte8
  };
  // For numeric strings the width and the stored length differ by layout: subtype 3 with width 11
  // stores 11 - 2 = 9 digits, and subtype 4 with width 14 stores 14 - 4 = 10.
  const Case cases[] = {
      {"text", Field::Text("T", 10), {1, 10, 0, 0, 0, 10, 0}},
      {"text with width", Field::Text("T", 10, 4), {1, 4, 0, 0, 0, 10, 0}},
      {"plain numeric string", Field::NumericString("N", 0, 5), {2, 5, 0, 0, 0, 5, 0}},
      {"dashed numeric string", Field::NumericString("N", 3, 11), {2, 11, 0, 0, 3, 9, 0}},
      {"parenthesised numeric string", Field::NumericString("N", 4, 14), {2, 14, 0, 0, 4, 10, 0}},
      {"int 4", Field::Int("I", 4), {3, 11, 0, 0, 0, 4, 0}},
      {"real", Field::Real("R", 1, 8, 9, 6), {3, 9, 1, 6, 0, 8, 0}},
      {"date", Field::Date("D"), {4, 8, 0, 0, 0, 6, 0}},
      {"time", Field::Time("D"), {5, 8, 0, 0, 0, 6, 0}},
      {"empty 6", Field::Empty("E", 6, 3), {6, 3, 0, 0, 0, 3, 0}},
      {"bad type", Field::Raw("X", 9, 2), {9, 2, 0, 0, 0, 2, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    t.AddField(c.field);
    const Bytes def = t.Build().definition;
    // 56 is the 40-byte header plus one descriptor. It is an ASSERT because the iterators below
    // would run past the end of a shorter file.
    ASSERT_GE(def.size(), 56u);
    // The first descriptor starts at 40 and its name offset takes 40 and 41, so the seven bytes
    // under test are 42 to 48.
    EXPECT_EQ(Bytes(def.begin() + 42, def.begin() + 49), c.desc);
  }
}

// Each case stores one value in a table with a single field, so the field begins right after the
// status byte. The expected bytes show the low byte first: -300 is 0xfed4 and is stored as d4 fe.
TEST(TableBuilder, ValuesAreEncodedAgainstTheirField) {
  struct Case {
    const char *what;
    Field field;
    deztest::Value value;
    Bytes stored;  // the record's bytes after the status byte
  };
  const Case cases[] = {
      {"text padded", Field::Text("T", 4), deztest::Text("ab"), Str("ab  ")},
      {"text cut", Field::Text("T", 4), deztest::Text("abcdef"), Str("abcd")},
      {"chars unpadded", Field::Text("T", 4), deztest::Chars("ab"), Cat({Str("ab"), Zeros(2)})},
      {"int8", Field::Int("I", 1), deztest::Int8(-5), {0xfb}},
      {"int16", Field::Int("I", 2), deztest::Int16(-300), {0xd4, 0xfe}},
      {"int32", Field::Int("I", 4), deztest::Int32(-1), {0xff, 0xff, 0xff, 0xff}},
      {"float", Field::Real("R", 1, 4, 9, 2), deztest::Float(1.5f), {0x00, 0x00, 0xc0, 0x3f}},
      {"double", Field::Real("R", 1, 8, 9, 2), deztest::Double(2.0), {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"raw", Field::Text("T", 3), deztest::Raw({1, 2}), {1, 2, 0}},
      {"zero", Field::Text("T", 3), deztest::Zero(), {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    deztest::Table t;
    t.AddField(c.field);
    t.AddRecord({c.value});
    const Bytes data = t.Build().data;
    // One field: the record is its bytes, the status byte and two more.
    ASSERT_EQ(data.size(), c.stored.size() + 3);
    // The size check above has to stop the test first, as this range is only valid when the record
    // holds all the expected bytes.
    EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 1 + c.stored.size()), c.stored);
  }
}

// The expected lengths fit data length + 3 + (fields - 1) / 8 in whole numbers: 8 fields give 20 +
// 3 + 0 = 23, 9 give 24 and 17 give 25. The cases sit on both sides of each step.
TEST(TableBuilder, RecordLengthGrowsByOneByteEveryEightFields) {
  struct Case {
    int fields;
    uint32_t length;  // recordDataLen 20 in every case
  };
  const Case cases[] = {{1, 23}, {8, 23}, {9, 24}, {16, 24}, {17, 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fields);
    deztest::Table t;
    // The first field takes up whatever the one-byte fields leave, so the data length stays 20 and
    // only the field count changes: with 17 fields it is 4 bytes long and the other 16 add one
    // each.
    for (int i = 0; i < c.fields; ++i)
      t.AddField(Field::Text("F", static_cast<uint8_t>(i == 0 ? 20 - (c.fields - 1) : 1)));
    EXPECT_EQ(t.ComputeLayout().recordLength, c.length);
  }
  // 257 fields of 255 bytes sum to 65535, the largest 16-bit value, so one more byte wraps the sum
  // to 0.
  deztest::Table wrap;
  for (int i = 0; i < 257; ++i) wrap.AddField(Field::Text("F", 255));
  wrap.AddField(Field::Text("F", 1));
  EXPECT_EQ(wrap.ComputeLayout().recordDataLen, (257 * 255 + 1) % 65536);
}

// Each block copies the same small table, adds its own faults and compares with the plain build.
// Copying keeps the blocks independent, so one can be changed or removed without touching the
// others.
TEST(TableBuilder, BrokenFiles) {
  deztest::Table base;
  base.AddField(Field::Text("A", 2));
  base.AddRecord({deztest::Text("xy")});
  const deztest::TableFiles plain = base.Build();

  {
    SCOPED_TRACE("long header blocks put L2 and L3 past the descriptors");
    deztest::Table t = base;
    // L2's word goes to 2 + 100 = 102 and L3's to 4 + 100 + 4 = 108. Both lie past the end of the
    // 64-byte plain file, which therefore grows with zeros to 110 bytes, while the descriptor
    // stays at 40.
    t.SetHeaderLengths(100, 4);
    const deztest::TableFiles f = t.Build();
    EXPECT_EQ(f.layout.l2Pos, 102);
    EXPECT_EQ(f.layout.l3Pos, 108);
    ASSERT_EQ(f.definition.size(), 110u);
    EXPECT_EQ(Bytes(f.definition.begin(), f.definition.begin() + 2), Le16(100));
    EXPECT_EQ(Bytes(f.definition.begin() + 102, f.definition.begin() + 104), Le16(4));
    EXPECT_EQ(Bytes(f.definition.begin() + 108, f.definition.end()), Le16(16));
    EXPECT_EQ(Bytes(f.definition.begin() + 40, f.definition.begin() + 56),
              Bytes(plain.definition.begin() + 40, plain.definition.begin() + 56));
  }
  {
    SCOPED_TRACE("a lying L3 keeps the blocks where they are");
    deztest::Table t = base;
    // 0xFFF0 is a multiple of 16, so only its size gives it away: it claims far more descriptors
    // than the single one in the file.
    t.OverrideWord(deztest::Word::L3, 0xFFF0);
    const deztest::TableFiles f = t.Build();
    EXPECT_EQ(Bytes(f.definition.begin() + 38, f.definition.begin() + 40), Le16(0xFFF0));
    EXPECT_EQ(f.layout.choiceTablePos, plain.layout.choiceTablePos);
    EXPECT_EQ(f.definition.size(), plain.definition.size());
  }
  {
    SCOPED_TRACE("extra descriptor bytes count in L3 and move the areas");
    deztest::Table t = base;
    // L3 becomes 16 + 4 = 20. The descriptor area then ends at 60, L4's word takes 60 and 61, and
    // the choice table moves from 58 to 62.
    t.AddExtraBytes(deztest::Area::DescriptorTable, {7, 0, 9, 9});
    const deztest::TableFiles f = t.Build();
    EXPECT_EQ(Bytes(f.definition.begin() + 38, f.definition.begin() + 40), Le16(20));
    EXPECT_EQ(Bytes(f.definition.begin() + 56, f.definition.begin() + 60), (Bytes{7, 0, 9, 9}));
    EXPECT_EQ(f.layout.choiceTablePos, 62u);
  }
  {
    SCOPED_TRACE("patch and cut, on both files");
    deztest::Table t = base;
    // This patch lies behind the cut at 41, so it vanishes from the result. That shows that cuts
    // come after patches; in the other order the patch would have made the file longer again.
    t.PatchDefinition(42, {9});
    t.PatchData(1, {'Q'});
    // The plain data file is 5 bytes: status, "xy" and two trailing bytes. Offset 5 is therefore
    // its exact end, and the patch appends without a gap.
    t.PatchData(5, {1, 2});  // past the end: the file grows
    t.CutDefinition(41);
    const deztest::TableFiles f = t.Build();
    EXPECT_EQ(f.definition, Bytes(plain.definition.begin(), plain.definition.begin() + 41));
    EXPECT_EQ(f.data, (Bytes{0, 'Q', 'y', 0, 0, 1, 2}));
    // Repeats the definition patch without a definition cut, since the first table cannot show
    // that the patch was applied.
    deztest::Table cut = base;
    cut.PatchDefinition(42, {9});
    cut.CutData(2);
    const deztest::TableFiles g = cut.Build();
    EXPECT_EQ(g.definition[42], 9);
    EXPECT_EQ(g.data, (Bytes{0, 'x'}));
  }
  {
    SCOPED_TRACE("explicit offsets, raw records and record length");
    deztest::Table t;
    // The data offset of 3 leaves bytes 1 and 2 of the record at zero, and "xyz" is cut to the
    // field's two bytes at 3 and 4. The name offset of 4 likewise leaves four zero bytes before
    // the name.
    t.AddField(Field::Text("A", 2).SetDataOffset(3).SetNameOffset(4));
    t.SetRecordLength(6);
    t.AddRecord({deztest::Text("xyz")}, 2);
    // Two bytes against a record length of 6: a raw record is neither padded nor cut, and its
    // offset is simply where the data ended before it.
    t.AddRawRecord({5, 5});
    const deztest::TableFiles f = t.Build();
    EXPECT_EQ(f.data, (Bytes{2, 0, 0, 'x', 'y', 0, 5, 5}));
    EXPECT_EQ(f.layout.recordOffsets, (std::vector<uint32_t>{0, 6}));
    EXPECT_EQ(Bytes(f.definition.begin() + f.layout.nameAreaPos, f.definition.begin() + f.layout.nameAreaPos + 6),
              (Bytes{0, 0, 0, 0, 'A', 0}));
  }
}

// ---- MemHost ----

struct HostFixture {
  // Owns the host files; `file` points into it and must not be used after the directory is gone.
  deztest::MemDirectory dir;
  HostFile *file = nullptr;
  HostFixture() {
    Bytes bytes(10);
    // Each byte holds its own offset, so the first byte of a read tells where the read started.
    for (int i = 0; i < 10; ++i) bytes[i] = static_cast<uint8_t>(i);
    dir.AddFile("d/T.DBD", bytes);
    dir.AddFile("d/T.dbm", {'D', 'A', 'T', 'A'});
    file = dir.OpenHostFile("d/T.DBD");
  }
};

TEST(MemHost, ReadSeekTellAndTheLog) {
  HostFixture h;
  HostFile *f = h.file;
  uint8_t buf[16] = {};
  uint32_t count = 99;
  EXPECT_EQ(f->read(f, buf, 4, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(buf[3], 3);
  EXPECT_EQ(f->seek(f, 0, 8), 0);
  // Only bytes 8 and 9 are left, so a request for 16 succeeds with a count of 2. The next read, at
  // the end, succeeds with 0: the end of the file shows in the count and not in the result.
  EXPECT_EQ(f->read(f, buf, 16, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(f->read(f, buf, 16, &count), 0);
  EXPECT_EQ(count, 0u);
  uint32_t pos = 0;
  EXPECT_EQ(f->tell(f, &pos), 0);
  EXPECT_EQ(pos, 10u);
  int64_t pos64 = 0;
  EXPECT_EQ(f->seek64(f, 0, 3), 0);
  EXPECT_EQ(f->tell64(f, &pos64), 0);
  EXPECT_EQ(pos64, 3);
  // This question is answered by the return value alone, so a null answer pointer is allowed here,
  // whereas the wide name question writes its reply to `answer`.
  EXPECT_EQ(f->getInfo(f, DEZ_INFO_SEEK64, nullptr), 0);
  uint32_t answer = 7;
  EXPECT_EQ(f->getInfo(f, DEZ_INFO_WIDE_NAME, &answer), 0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(f->getInfo(f, 3, &answer), -1);
  EXPECT_EQ(h.dir.LogLines(), (std::vector<std::string>{
                                  "read d/T.DBD size=4 count=4 -> 0",
                                  "seek d/T.DBD origin=0 offset=8 -> 0",
                                  "read d/T.DBD size=16 count=2 -> 0",
                                  "read d/T.DBD size=16 count=0 -> 0",
                                  "tell d/T.DBD pos=10 -> 0",
                                  "seek64 d/T.DBD origin=0 offset=3 -> 0",
                                  "tell64 d/T.DBD pos=3 -> 0",
                                  "getInfo d/T.DBD id=24 -> 0",
                                  "getInfo d/T.DBD id=14 -> 0",
                                  "getInfo d/T.DBD id=3 -> -1",
                              }));
  EXPECT_EQ(h.dir.Calls(Op::Read), 3);
  // The ten calls are those in the log, the refused getInfo among them: failed calls count too.
  EXPECT_EQ(h.dir.TotalCalls(), 10);
}

TEST(MemHost, FaultsByKindAndCallNumber) {
  HostFixture h;
  HostFile *f = h.file;
  uint8_t buf[4];
  uint32_t count = 0;
  // Made before the fault is set, to show that FailNth counts from the moment it is called and not
  // from the first read.
  f->read(f, buf, 1, &count);
  h.dir.FailNth(Op::Read, 2);  // counted from now: the third read overall
  // Unlike FailNth, which fails a single call, this keeps failing from the second seek on until
  // ClearFaults.
  h.dir.FailFrom(Op::Seek, 2);
  EXPECT_EQ(f->read(f, buf, 1, &count), 0);
  count = 77;
  EXPECT_EQ(f->read(f, buf, 1, &count), -1);
  // A failed read leaves the caller's count as it was, so code under test that ignores the result
  // sees a stale value and not a zero.
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(f->read(f, buf, 1, &count), 0);
  EXPECT_EQ(buf[0], 2);  // the failed read moved nothing
  EXPECT_EQ(f->seek(f, 0, 0), 0);
  EXPECT_EQ(f->seek(f, 0, 0), -1);
  EXPECT_EQ(f->seek(f, 0, 0), -1);
  h.dir.ClearFaults();
  EXPECT_EQ(f->seek(f, 0, 0), 0);

  h.dir.maxReadBytes = 3;
  EXPECT_EQ(f->read(f, buf, 4, &count), 0);
  EXPECT_EQ(count, 3u);
  // The jump moves the position to 9 just before the read, so one byte is left and the count is 1
  // although 3 are permitted.
  h.dir.FileOf(f)->jumpBeforeRead = 9;
  EXPECT_EQ(f->read(f, buf, 4, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buf[0], 9);

  h.dir.seek64InfoResult = -1;
  h.dir.wideNameInfoAnswer = 4;
  uint32_t answer = 0;
  EXPECT_EQ(f->getInfo(f, DEZ_INFO_SEEK64, nullptr), -1);
  EXPECT_EQ(f->getInfo(f, DEZ_INFO_WIDE_NAME, &answer), 0);
  EXPECT_EQ(answer, 4u);
  // The injected failure wins over the configured reply of 4, and `answer` is not written.
  h.dir.FailNth(Op::GetInfo, 1);
  answer = 0;
  EXPECT_EQ(f->getInfo(f, DEZ_INFO_WIDE_NAME, &answer), -1);
  EXPECT_EQ(answer, 0u);

  int hooked = 0;
  // The hook runs before the operation takes effect, so the position it sets is the one this read
  // uses.
  h.dir.beforeCall = [&](deztest::MemFile *file, Op op) {
    if (op == Op::Read) file->position = 5;
    ++hooked;
  };
  EXPECT_EQ(f->read(f, buf, 1, &count), 0);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(hooked, 1);

  // Has to be set before the file is opened, as it decides whether that file's seek64 and tell64
  // slots are filled.
  h.dir.withSeek64 = false;
  HostFile *narrow = h.dir.OpenHostFile("d/T.DBD");
  EXPECT_EQ(narrow->seek64, nullptr);
  EXPECT_EQ(narrow->tell64, nullptr);
}

TEST(MemHost, OpenFindsFilesByFullAndRelativeName) {
  const HostFile *kAllOnes = reinterpret_cast<HostFile *>(~uintptr_t{0});
  struct Case {
    const char *what;
    int32_t kind;
    std::string name;
    bool wide;
    int32_t result;
    std::string log;
  };
  const Case cases[] = {
      {"full name", 1, "d/T.dbm", false, 0, "open kind=1 \"d/T.dbm\" flags=1 -> 0 (d/T.dbm)"},
      {"full name missing", 1, "T.dbm", false, -1, "open kind=1 \"T.dbm\" flags=1 -> -1"},
      {"relative", 9, "T.dbm", false, 0, "open kind=9 base=d/T.DBD \"T.dbm\" flags=1 -> 0 (d/T.dbm)"},
      {"relative keeps separators", 9, "/T.dbm", false, -1, "open kind=9 base=d/T.DBD \"/T.dbm\" flags=1 -> -1"},
      {"relative 16-bit", 9, "T.dbm", true, 0, "open kind=9 base=d/T.DBD \"T.dbm\" wide flags=1 -> 0 (d/T.dbm)"},
      {"unknown kind", 2, "d/T.dbm", false, -1, "open kind=2 \"\" flags=1 -> -1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostFixture h;
    // The host's reply to the wide name question also decides how it reads a relative name, so the
    // reply and the width of the string passed have to change together.
    h.dir.wideNameInfoAnswer = c.wide ? 4 : 0;
    std::u16string wide(c.name.begin(), c.name.end());
    deztest::Bytes narrow(c.name.begin(), c.name.end());
    // A byte vector has no terminator of its own, so the one the host needs to find the end of the
    // name is added here.
    narrow.push_back(0);
    HostOpenRelative relative{h.file, c.wide ? static_cast<const void *>(wide.c_str()) : narrow.data()};
    // Kind 9 takes a structure with the base file and the name, the other kinds take the name
    // directly. `relative` only points at the strings, so they have to stay alive through the open
    // call.
    const void *request = c.kind == 9 ? static_cast<const void *>(&relative) : narrow.data();
    HostFile *opened = nullptr;
    EXPECT_EQ(h.file->open(&opened, c.kind, request, 1), c.result);
    // Compared before the opened file is read, while the open is still the only call in the log.
    EXPECT_EQ(h.dir.LogLines(), std::vector<std::string>{c.log});
    if (c.result == 0) {
      ASSERT_NE(opened, nullptr);
      EXPECT_NE(opened, kAllOnes);
      uint8_t buf[8];
      uint32_t count = 0;
      EXPECT_EQ(opened->read(opened, buf, 8, &count), 0);
      EXPECT_EQ(count, 4u);
      // The fixture's own file is open as well but is not counted: the counters follow files
      // opened through the host's open routine, not those from OpenHostFile.
      EXPECT_EQ(h.dir.LiveFiles(), 1);
      opened->close(opened);
    } else {
      EXPECT_EQ(opened, nullptr);
    }
    EXPECT_EQ(h.dir.LiveFiles(), 0);
    EXPECT_EQ(h.dir.OpenedFiles(), h.dir.ClosedFiles());
  }
}

TEST(MemHost, OpenFaultsAndFileCounts) {
  HostFixture h;
  const char *name = "d/T.dbm";
  HostFile *a = nullptr;
  HostFile *b = nullptr;
  // The first open reports success but hands out an all-ones pointer, which must not be called
  // through. The second fails outright. Neither produces a file, so the opened count is still 0
  // after both.
  h.dir.AllOnesOnOpenNth(1);
  h.dir.FailNth(Op::Open, 2);
  EXPECT_EQ(h.file->open(&a, 1, name, 1), 0);
  EXPECT_EQ(a, reinterpret_cast<HostFile *>(~uintptr_t{0}));
  EXPECT_EQ(h.file->open(&b, 1, name, 1), -1);
  EXPECT_EQ(h.dir.OpenedFiles(), 0);
  EXPECT_EQ(h.file->open(&a, 1, name, 1), 0);
  EXPECT_EQ(h.file->open(&b, 1, name, 1), 0);
  EXPECT_EQ(h.dir.LiveFiles(), 2);
  a->close(a);
  EXPECT_EQ(h.dir.LiveFiles(), 1);
  EXPECT_EQ(h.dir.OpenedFiles(), 2);
  EXPECT_EQ(h.dir.ClosedFiles(), 1);
  // b is left open: the directory frees it when it dies.
  h.file->close(h.file);
  // The second close of the same file is counted as a bad one. It calls through h.file again, so a
  // closed file's object has to stay in memory for as long as its directory.
  h.file->close(h.file);
  EXPECT_EQ(h.dir.BadCloses(), 1);
}

// ---- Recorder ----

struct ProcFixture {
  // The destructor frees the proc on every way out of a test, including a failed ASSERT. Keep the
  // fixture a plain local and do not copy it, since a copy would free the same proc again.
  FilterProc *proc = VwAllocProc();
  ~ProcFixture() { VwFreeProc(proc); }
};

FieldInfo Info(const char *name, uint32_t form, uint32_t width = 5) {
  FieldInfo info{};
  info.infoSize = 68;
  info.fieldWidth = width;
  // strncpy writes no terminator when the name fills the whole array, so names passed here have to
  // be shorter than fieldName.
  std::strncpy(info.fieldName, name, sizeof info.fieldName);
  info.valueForm = form;
  info.displayCode = 1;
  return info;
}

// Calls the routines the way a filter would, in the order section, field definitions, cells and
// breaks. The recorder needs the definitions first, because a cell is only a pointer and the form
// of the field in that column says how to read it.
TEST(Recorder, RecordsEveryRoutineWithItsArguments) {
  ProcFixture p;
  ASSERT_NE(p.proc, nullptr);
  deztest::Recorder rec;
  rec.Install(p.proc);
  EXPECT_EQ(p.proc->userWord1, rec.UserWord1());
  EXPECT_EQ(p.proc->userWord2, rec.UserWord2());
  EXPECT_EQ(p.proc->routineSlots[kSlotOutCell], deztest::Recorder::Routine(DEZ_OUT_CELL));

  CallOutSectionKind(p.proc, 2, 0, 0);
  CallOutFieldDefsBegin(p.proc);
  FieldInfo info = Info("NAME", DEZ_FORM_TEXT);
  CallOutFieldDef(p.proc, &info);
  info = Info("AGE", DEZ_FORM_INT32);
  info.numberMark = 8;
  info.displayCode = 2;
  CallOutFieldDef(p.proc, &info);
  info = Info("R4", DEZ_FORM_FOUR_BYTES);
  CallOutFieldDef(p.proc, &info);
  info = Info("R8", DEZ_FORM_EIGHT_BYTES);
  // A size other than the usual 68 makes the recorder add "size=60" to its line; the other
  // definitions show no size.
  info.infoSize = 60;
  CallOutFieldDef(p.proc, &info);
  std::memset(&info, 0, sizeof info);  // the recorder copied it
  CallOutFieldDefsEnd(p.proc);
  CallOutSectionParam(p.proc, 84, 2154340, 0, 0);

  const int32_t age = 42;
  const float real = 1.5f;
  const double real8 = 2.0;
  CallOutCell(p.proc, "Smith");
  CallOutCell(p.proc, &age);
  CallOutCell(p.proc, &real);
  CallOutCell(p.proc, &real8);
  // A break also sends the recorder back to the first column, so the next cell is read as text
  // again and the one after it as the integer field.
  EXPECT_EQ(CallOutBreak(p.proc, DEZ_BREAK_RECORD, 0), 0);
  CallOutCell(p.proc, "a\"b\x01");
  CallOutCell(p.proc, nullptr);
  EXPECT_EQ(CallOutBreak(p.proc, DEZ_BREAK_END_OF_DATA, 0), 1);
  // Filled without a zero byte. The recorder stops after 256 characters and marks the cell as
  // unterminated, and 300 bytes keep that whole scan inside the array.
  char longText[300];
  std::memset(longText, 'a', sizeof longText);
  CallOutCell(p.proc, longText);

  EXPECT_EQ(rec.Lines(), (std::vector<std::string>{
                             "SectionKind 2 0 0",
                             "FieldDefsBegin",
                             "FieldDef NAME width=5 form=11 mode=0 mark=0 prec=0 code=1",
                             "FieldDef AGE width=5 form=0 mode=0 mark=8 prec=0 code=2",
                             "FieldDef R4 width=5 form=2 mode=0 mark=0 prec=0 code=1",
                             "FieldDef R8 width=5 form=4 mode=0 mark=0 prec=0 code=1 size=60",
                             "FieldDefsEnd",
                             "SectionParam 84 2154340 0 0",
                             "Cell \"Smith\"",
                             "Cell int 42",
                             "Cell four 00 00 c0 3f",
                             "Cell eight 00 00 00 00 00 00 00 40",
                             "Break 5 @0",
                             "Cell \"a\\\"b\\x01\"",
                             "Cell none",
                             "Break 2 @0",
                             "Cell unterminated \"" + std::string(256, 'a') + "\"",
                         }));
  // Event 3 is the AGE definition, after the section, the begin call and NAME.
  EXPECT_EQ(rec.Events()[3].info.numberMark, 8u);
  EXPECT_EQ(rec.CellLines().size(), 7u);
}

TEST(Recorder, CellsAreTextWithoutASectionAndRawWhenAsked) {
  ProcFixture p;
  deztest::Recorder rec;
  rec.Install(p.proc);
  // The zero in the middle separates the two modes: as text the cell ends at "hi", while the raw
  // dump goes on to the 7 behind it.
  const uint8_t bytes[4] = {'h', 'i', 0, 7};
  CallOutCell(p.proc, bytes);
  rec.rawCellBytes = 4;
  CallOutCell(p.proc, bytes);
  EXPECT_EQ(rec.Lines(), (std::vector<std::string>{"Cell \"hi\"", "Cell raw 68 69 00 07"}));
}

TEST(Recorder, WrongUserWordsAreMarked) {
  struct Case {
    const char *what;
    bool swap;
  };
  for (const Case &c : {Case{"swapped", true}, Case{"second word wrong", false}}) {
    SCOPED_TRACE(c.what);
    ProcFixture p;
    deztest::Recorder rec;
    // Installs only the routines, leaving the user words to the test, whereas Install sets both.
    rec.InstallRoutines(p.proc);
    int other = 0;
    if (c.swap)
      VwSetUser(rec.UserWord2(), rec.UserWord1(), p.proc);
    else
      VwSetUser(rec.UserWord1(), &other, p.proc);
    CallOutFieldDefsEnd(p.proc);
    EXPECT_EQ(rec.Lines(), std::vector<std::string>{"FieldDefsEnd !user"});
  }
  // With neither word belonging to the recorder, the routine has no recorder to write to. The call
  // then shows up only in a static counter, which is compared with its earlier value because other
  // calls in the same process may have raised it.
  ProcFixture p;
  deztest::Recorder rec;
  rec.InstallRoutines(p.proc);
  int other = 0;
  VwSetUser(&other, &other, p.proc);
  const int64_t before = deztest::Recorder::StrayCalls();
  CallOutFieldDefsEnd(p.proc);
  EXPECT_EQ(deztest::Recorder::StrayCalls(), before + 1);
  EXPECT_TRUE(rec.Events().empty());
}

TEST(Recorder, BreakPolicies) {
  struct Case {
    const char *what;
    std::function<void(deztest::Recorder &)> setup;
    std::vector<int32_t> answers;  // to: 5, 5, 5, 2, 2
  };
  // Each row answers three record breaks and then two end-of-data breaks. StopAfterRecords(2)
  // answers 1 at the second record only, and the third gets 0 again.
  const Case cases[] = {
      {"default", [](deztest::Recorder &) {}, {0, 0, 0, 1, 1}},
      {"stop after two records", [](deztest::Recorder &r) { r.StopAfterRecords(2); }, {0, 1, 0, 1, 1}},
      {"fixed answers by call",
       [](deztest::Recorder &r) {
         // Calls are numbered from 1 across both kinds of break, so call 4 is the first
         // end-of-data break; the fifth falls back to the default 1.
         r.AnswerBreakCall(1, 7);
         r.AnswerBreakCall(4, 0);
       },
       {7, 0, 0, 0, 1}},
      {"end of data answered 0", [](deztest::Recorder &r) { r.endOfDataAnswer = 0; }, {0, 0, 0, 0, 0}},
      {"runaway guard",
       [](deztest::Recorder &r) {
         // With end of data answered 0, a filter that loops until it is told to stop would never
         // finish. After maxBreaks calls the recorder answers 1 whatever else is set, here from
         // the fourth call on.
         r.endOfDataAnswer = 0;
         r.maxBreaks = 3;
       },
       {0, 0, 0, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProcFixture p;
    deztest::Recorder rec;
    rec.Install(p.proc);
    // Runs after Install so that the policy under test is the last thing set before the breaks.
    c.setup(rec);
    std::vector<int32_t> answers;
    for (int32_t kind : {5, 5, 5, 2, 2}) answers.push_back(CallOutBreak(p.proc, kind, 12));
    EXPECT_EQ(answers, c.answers);
  }
}

// ---- Session ----

TEST(Session, DrivesTheHostOrderAndCleansUp) {
  deztest::Table t;
  t.AddField(Field::Text("NAME", 5));
  t.AddRecord({deztest::Text("Smith")});
  // The count is taken before the session exists and compared after its block has ended, so
  // whatever the session's destructor releases is included.
  const int64_t nativeBefore = deztest::NativeStats().live;
  // Points into the session, so it is valid only inside the block below.
  deztest::MemDirectory *dir = nullptr;
  {
    deztest::ConvertOptions options;
    options.bufferKib = 4;
    deztest::Session s(t.Build(), options);
    dir = &s.directory();
    ASSERT_NE(s.proc(), nullptr);
    ASSERT_NE(s.stream(), nullptr);
    EXPECT_EQ(s.proc()->userWord1, s.recorder().UserWord1());
    EXPECT_EQ(s.proc()->routineSlots[kSlotOutBreak], deztest::Recorder::Routine(DEZ_OUT_BREAK));
    // The option is given in KiB and the stream's buffer size in bytes: 4 * 1024 = 4096.
    EXPECT_EQ(s.stream()->bufferSize, 4096u);
    EXPECT_TRUE(dir->HasFile("dir/TABLE.dbm"));
    s.Finish();
    EXPECT_EQ(s.returnedFile(), s.hostFile());
    // The closed file's entry can still be looked up after Finish, because the directory belongs
    // to the session and lives until the block ends.
    EXPECT_EQ(dir->FileOf(s.hostFile())->closed, true);
    EXPECT_EQ(dir->LiveFiles(), 0);
  }
  EXPECT_EQ(deztest::NativeStats().live, nativeBefore);

  // Whatever the filter answers, a whole conversion leaves nothing open behind.
  const deztest::ConvertResult r = deztest::Convert(t.Build());
  EXPECT_EQ(r.liveFiles, 0);
  EXPECT_FALSE(r.runaway);
}

}  // namespace
