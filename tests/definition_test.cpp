// Tests of the definition file: decoding one field descriptor, opening a table (header walk, positions,
// data file name, statuses) and the field definitions section (call order, FieldInfo, names, failures).
// Every fixture comes from the table builder and is served through the in-memory host.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "definition/FieldDesc.h"
#include "filter/DezFilter.h"
#include "filter/FilterProc.h"
#include "io/BufStream.h"
#include "tests/support/Convert.h"
#include "tests/support/MemHost.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Area;
using deztest::Bytes;
using deztest::ConvertOptions;
using deztest::Field;
using deztest::HostCall;
using deztest::Le16;
using deztest::MemDirectory;
using deztest::Op;
using deztest::Session;
using deztest::Table;
using deztest::TableFiles;
using deztest::Word;
using Lines = std::vector<std::string>;

// ---- helpers ----

std::string Describe(const FieldDesc &d) {
  std::ostringstream out;
  // The braces turn the one-byte members into int; streamed as they are, they would print as
  // characters. Comparing this text instead of raw memory names the differing member in a failure
  // and leaves out padding.
  out << "nameOffset=" << d.nameOffset << " type=" << int{d.fieldType} << " width=" << int{d.displayWidth}
      << " kind=" << int{d.numberKind} << " digits=" << int{d.digitCount} << " subtype=" << int{d.subtype}
      << " length=" << int{d.dataLength} << " byte8=" << int{d.byte8} << " dataOffset=" << d.dataOffset
      << " byte11=" << int{d.byte11} << " byte12=" << int{d.byte12} << " byte13=" << int{d.byte13}
      << " word14=" << d.word14;
  return out.str();
}

// A stream over one file of an in-memory directory, as the filter's readers receive it.
struct StreamOver {
  // maxReadBytes caps what one host read returns, and so sets how many bytes a fill of the
  // stream's buffer brings in. Tests use it to place the buffer's end inside, at or after a
  // descriptor. It is set before the stream exists, so it holds from the first read.
  explicit StreamOver(const Bytes &bytes, uint32_t maxReadBytes = UINT32_MAX) {
    directory.maxReadBytes = maxReadBytes;
    directory.AddFile("T.DBD", bytes);
    stream = StreamCreate(directory.OpenHostFile("T.DBD"));
  }
  // The destructor's body runs before the members are destroyed, so the stream goes while the
  // directory that serves its file still exists.
  ~StreamOver() { StreamDestroy(stream); }
  // Both kinds of host seek count, so a test does not depend on which one the stream uses.
  int64_t Seeks() const { return directory.Calls(Op::Seek) + directory.Calls(Op::Seek64); }

  MemDirectory directory;
  BufStream *stream = nullptr;
};

// The host calls that open or close files, rendered.
Lines OpenAndCloseCalls(const MemDirectory &directory) {
  Lines lines;
  for (const HostCall &c : directory.Log()) {
    if (c.op == Op::Open || c.op == Op::Close) lines.push_back(deztest::ToString(c));
  }
  return lines;
}

// Gives the target of each host seek in call order, the path the reader took through the file.
// Seeks that the stream answers from its buffer do not show here, so tests that need every one
// keep the fills small.
std::vector<int64_t> SeekOffsets(const MemDirectory &directory) {
  std::vector<int64_t> offsets;
  for (const HostCall &c : directory.Log()) {
    if (c.op == Op::Seek || c.op == Op::Seek64) offsets.push_back(c.offset);
  }
  return offsets;
}

// Each event records whether the two user words came through as set; one routine called with wrong
// or swapped words is reported by its own line.
void ExpectUserWordsOnEveryCall(const deztest::Recorder &recorder) {
  for (const deztest::Event &e : recorder.Events()) EXPECT_TRUE(e.userWordsOk) << deztest::ToString(e);
}

// Every fill reads one byte, so every seek reaches the host and every byte comes from the file as it is now.
ConvertOptions OneByteReads() {
  ConvertOptions options;
  options.setupDirectory = [](MemDirectory &d) { d.maxReadBytes = 1; };
  return options;
}

// Gives the host's definition file new bytes after the open, as if it changed between two entry calls.
void ReplaceDefinitionBytes(Session &session, const Bytes &bytes) {
  deztest::MemFile *file = session.directory().FileOf(session.hostFile());
  ASSERT_NE(file, nullptr);
  // The open file is given a new buffer, so later host reads see the new bytes. Bytes that a
  // stream has already buffered stay as they were; a test that changes the file between open and
  // section therefore reads one byte a fill.
  file->bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
}

// Takes the whole array and does not stop at a NUL. A name of 40 bytes has none, and the bytes
// after a shorter name's end are part of what the tests compare.
std::string FieldNameBytes(const FieldInfo &info) { return std::string(info.fieldName, sizeof info.fieldName); }

// Picks the FieldInfo copies out of the recorded events in call order, for members that the
// rendered lines do not show, such as infoSize and the raw name bytes.
std::vector<FieldInfo> FieldDefs(const deztest::Recorder &recorder) {
  std::vector<FieldInfo> defs;
  for (const deztest::Event &e : recorder.Events()) {
    if (e.kind == deztest::Event::Kind::FieldDef) defs.push_back(e.info);
  }
  return defs;
}

// One field each of text, integer and real. The display width differs from the stored length where
// that matters: AGE is 2 bytes stored and 6 wide. PRICE has width 9 and 6 digits, which gives
// precision 9 - 6 - 1 = 2.
Table ThreeFields() {
  Table t;
  t.AddField(Field::Text("NAME", 20));
  t.AddField(Field::Int("AGE", 2).SetDisplayWidth(6));
  t.AddField(Field::Real("PRICE", 1, 8, 9, 6));
  return t;
}

// The full event list for ThreeFields. Tests index into it: entries 0 and 1 open the section, 2 to
// 4 are the fields in order, and the last two close it. A change of the order here changes what
// those tests expect.
const Lines kThreeFieldSection = {
    "SectionKind 2 0 0",
    "FieldDefsBegin",
    "FieldDef NAME width=20 form=11 mode=0 mark=0 prec=20 code=1",
    "FieldDef AGE width=6 form=0 mode=0 mark=8 prec=0 code=2",
    "FieldDef PRICE width=9 form=4 mode=4 mark=8 prec=2 code=2",
    "FieldDefsEnd",
    "SectionParam 84 2154340 0 0",
};

// Five fields whose files fill every area: choice table, names and text area.
Table FiveFields() {
  // With five fields the descriptors lie at 40, 56, 72, 88 and 104. The damage cases compute their
  // offsets from this, and the choice field gives the file a text area that is not empty.
  Table t;
  t.AddField(Field::Text("NAME", 10));
  t.AddField(Field::Int("AGE", 2));
  t.AddField(Field::Real("PRICE", 1, 8, 9, 6));
  t.AddField(Field::Date("BORN"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green"}));
  return t;
}

// ---- ReadFieldDesc ----

struct DecodeCase {
  const char *reason;
  Bytes raw;  // the 16 descriptor bytes
  FieldDesc expected;
};

// Words are stored low byte first: 34 12 gives 0x1234, bytes 9 and 10 (78 56) give 0x5678, and EF
// CD gives 0xCDEF. Byte 13 is the one member that is changed on reading: up to 4 it is kept, from
// 5 on it becomes 0. An invalid type is no error here; the callers reject it.
TEST(ReadFieldDesc, DecodesEachByteOfTheDescriptor) {
  const DecodeCase cases[] = {
      {"distinct bytes; byte 13 of 4 is kept",
       {0x34, 0x12, 3, 9, 1, 6, 4, 8, 0xAA, 0x78, 0x56, 0xBB, 0xCC, 4, 0xEF, 0xCD},
       {0x1234, 3, 9, 1, 6, 4, 8, 0xAA, 0x5678, 0xBB, 0xCC, 4, 0xCDEF}},
      {"byte 13 of 3 is kept",
       {1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3, 12, 13},
       {1, 1, 2, 3, 4, 5, 6, 7, 0x908, 10, 11, 3, 0xD0C}},
      {"byte 13 of 5 reads as 0",
       {1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 12, 13},
       {1, 1, 2, 3, 4, 5, 6, 7, 0x908, 10, 11, 0, 0xD0C}},
      {"byte 13 of 128 reads as 0",
       {1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 128, 12, 13},
       {1, 1, 2, 3, 4, 5, 6, 7, 0x908, 10, 11, 0, 0xD0C}},
      {"byte 13 of 255 reads as 0",
       {1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, 12, 13},
       {1, 1, 2, 3, 4, 5, 6, 7, 0x908, 10, 11, 0, 0xD0C}},
      {"offsets are unsigned: nameOffset 0x8000, dataOffset 0xFFFF",
       {0x00, 0x80, 1, 5, 0, 0, 0, 5, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0},
       {32768, 1, 5, 0, 0, 0, 5, 0, 65535, 0, 0, 0, 0}},
      {"type 8 is the last valid type",
       {0, 0, 8, 3, 0, 0, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0},
       {0, 8, 3, 0, 0, 2, 1, 0, 1, 0, 0, 0, 0}},
      {"type 9 is decoded all the same",
       {0, 0, 9, 3, 0, 0, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0},
       {0, 9, 3, 0, 0, 2, 1, 0, 1, 0, 0, 0, 0}},
      {"bytes of 255 are data, not the end of the file",
       Bytes(16, 0xFF),
       {65535, 255, 255, 255, 255, 255, 255, 255, 65535, 255, 255, 0, 65535}},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    t.AddField(Field::Text("F", 1));
    t.PatchDefinition(40, c.raw);
    StreamOver s(t.Build().definition);
    FieldDesc out;
    // A member that the reader forgot to set would keep the pattern 0xA5 and differ from the
    // expected text.
    std::memset(&out, 0xA5, sizeof out);
    // Position 0 differs from the offset 40, so the reader seeks first. Afterwards it holds 40 +
    // 16 = 56, the place of the next descriptor.
    uint32_t position = 0;
    EXPECT_EQ(ReadFieldDesc(s.stream, 40, position, out), 0);
    EXPECT_EQ(position, 56u);
    EXPECT_EQ(Describe(out), Describe(c.expected));
  }
}

// Sizes 40, 41 and 55 leave 0, 1 and 15 of the descriptor's 16 bytes. In the last case the read
// itself fails at the host, which must look the same to the caller as the end of the file.
struct ReadFailureCase {
  const char *reason;
  uint32_t cutAt;  // definition file size
  bool failFirstRead;
};

// Once the seek has succeeded, position becomes 56 even if a byte is missing. The descriptor is
// built completely before it is handed over, so the caller sees either the whole of it or its old
// bytes.
TEST(ReadFieldDesc, UnreadableByteGivesMinusOneAdvancesPositionAndLeavesOutUntouched) {
  const ReadFailureCase cases[] = {
      {"the file ends where the descriptor begins", 40, false},
      {"the file ends after the first byte", 41, false},
      {"the last byte lies beyond the end", 55, false},
      {"the host read fails", 100, true},
  };
  for (const ReadFailureCase &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    t.AddField(Field::Text("F", 1));
    t.CutDefinition(c.cutAt);
    StreamOver s(t.Build().definition);
    if (c.failFirstRead) s.directory.FailFrom(Op::Read, 1);
    FieldDesc out;
    std::memset(&out, 0xA5, sizeof out);
    FieldDesc before;
    // A byte copy and memcmp cover padding as well, so the check is that nothing at all was
    // written to out.
    std::memcpy(&before, &out, sizeof out);
    uint32_t position = 0;
    EXPECT_EQ(ReadFieldDesc(s.stream, 40, position, out), -1);
    EXPECT_EQ(position, 56u);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  }
}

// The counterpart of the case before: when the seek fails, nothing has been read, so position must
// not move on to 56. Otherwise a later call for offset 56 would take the stream to be there
// already and skip its seek.
TEST(ReadFieldDesc, FailedSeekLeavesPositionAndOutUnchanged) {
  Table t;
  t.AddField(Field::Text("F", 1));
  StreamOver s(t.Build().definition);
  s.directory.FailNth(Op::Seek, 1);
  FieldDesc out;
  std::memset(&out, 0xA5, sizeof out);
  FieldDesc before;
  std::memcpy(&before, &out, sizeof out);
  // 7 is neither 0 nor 40 nor 56, so it makes the reader seek and shows clearly that the value was
  // left alone.
  uint32_t position = 7;
  EXPECT_EQ(ReadFieldDesc(s.stream, 40, position, out), -1);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

TEST(ReadFieldDesc, TwoSequentialCallsSeekOnce) {
  Table t;
  t.AddField(Field::Text("FIRST", 3));
  t.AddField(Field::Int("SECOND", 4));
  const TableFiles files = t.Build();
  // Sixteen bytes per fill: a seek to the second descriptor would lie outside the buffer and show.
  StreamOver s(files.definition, 16);
  FieldDesc out{};
  uint32_t position = 0;
  ASSERT_EQ(ReadFieldDesc(s.stream, 40, position, out), 0);
  EXPECT_EQ(out.fieldType, 1);
  EXPECT_EQ(position, 56u);
  ASSERT_EQ(ReadFieldDesc(s.stream, 56, position, out), 0);
  EXPECT_EQ(position, 72u);
  EXPECT_EQ(out.fieldType, 3);
  EXPECT_EQ(out.dataLength, 4);
  EXPECT_EQ(out.nameOffset, files.layout.nameOffsets[1]);
  // The first call leaves position at 56, which equals the second offset, so the second call reads
  // on without a seek. With the 16-byte fills a needless one would have been listed after the 40.
  EXPECT_EQ(SeekOffsets(s.directory), (std::vector<int64_t>{40}));
}

// Each descriptor gets values of its own in every member except the type, so a byte lost, repeated
// or taken from the neighbour at a buffer end changes the text that is compared.
TEST(ReadFieldDesc, DescriptorsAcrossTheBufferEndDecodeAlike) {
  Table t;
  std::vector<FieldDesc> expected;
  for (int i = 0; i < 3; ++i) {
    Field f = Field::Real("F" + std::to_string(i), static_cast<uint8_t>(1 + i), static_cast<uint8_t>(8 - i),
                          static_cast<uint8_t>(20 + i), static_cast<uint8_t>(3 + i));
    f.SetDataOffset(static_cast<uint16_t>(0x1234 + i)).SetSubtype(static_cast<uint8_t>(0x70 + i));
    f.byte8 = static_cast<uint8_t>(0x80 + i);
    f.byte11 = static_cast<uint8_t>(0x90 + i);
    f.byte12 = static_cast<uint8_t>(0xA0 + i);
    // Values 0 to 2 stay within the limit of 4, above which this byte would be read as 0 and hide
    // an error.
    f.byte13 = static_cast<uint8_t>(i);
    f.word14 = static_cast<uint16_t>(0xB1C1 + i);
    t.AddField(f);
    // The names F0, F1 and F2 take three bytes each with their NUL, so their offsets in the name
    // area are 0, 3 and 6. The second value, 3, is the field type of a number.
    expected.push_back({static_cast<uint16_t>(3 * i), 3, f.displayWidth, f.numberKind, f.digitCount, *f.subtype,
                        f.dataLength, f.byte8, *f.dataOffset, f.byte11, f.byte12, f.byte13, f.word14});
  }
  const Bytes definition = t.Build().definition;
  // After the seek a fill starts at offset 40. With 31 bytes it ends at 70, one byte short of the
  // second descriptor's end at 71; with 33 it holds just the first byte of the third one, at 72.
  struct Case {
    const char *reason;
    uint32_t fill;  // bytes per host read
  } cases[] = {
      {"one byte per fill", 1},
      {"fills shorter than a descriptor", 7},
      {"a fill ends one byte before a descriptor does", 15},
      {"fills of exactly one descriptor", 16},
      {"one byte more than a descriptor", 17},
      {"the second descriptor has 15 of its bytes buffered", 31},
      {"the third descriptor straddles the fill", 33},
      {"the whole file in one fill", UINT32_MAX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    StreamOver s(definition, c.fill);
    uint32_t position = 0;
    for (int i = 0; i < 3; ++i) {
      FieldDesc out{};
      // position carries over from call to call, as in the real loop over the fields: only the
      // first call has to seek.
      EXPECT_EQ(ReadFieldDesc(s.stream, 40 + 16u * static_cast<uint32_t>(i), position, out), 0);
      EXPECT_EQ(Describe(out), Describe(expected[static_cast<size_t>(i)])) << "descriptor " << i;
    }
    EXPECT_EQ(position, 88u);
  }
}

// position is the caller's own note of where the stream stands. The reader compares this note with
// the offset and does not ask the stream, so a wrong note costs a seek or, if it equals the offset
// by mistake, reads from the wrong place.
TEST(ReadFieldDesc, SeeksWheneverPositionDiffersFromOffset) {
  struct Case {
    const char *reason;
    uint32_t position;
    int64_t seeks;
  } cases[] = {
      {"position differs: seeks though the stream stands at the offset", 0, 1},
      {"position equals the offset: reads where the stream stands", 40, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    t.AddField(Field::Text("F", 1).SetDataOffset(0x0201));
    // Forty bytes per fill: after reading them the stream stands at 40 with its buffer used up.
    StreamOver s(t.Build().definition, 40);
    for (int i = 0; i < 40; ++i) ASSERT_NE(StreamReadByte(s.stream), -1);
    // Seeks are counted from here, so that whatever happened while the first 40 bytes were read
    // does not matter.
    const int64_t seeksBefore = s.Seeks();
    FieldDesc out{};
    uint32_t position = c.position;
    EXPECT_EQ(ReadFieldDesc(s.stream, 40, position, out), 0);
    EXPECT_EQ(s.Seeks() - seeksBefore, c.seeks);
    // Bytes 1 and 2 of this word differ, so a read that started one byte off would give another
    // value.
    EXPECT_EQ(out.dataOffset, 0x0201);
    EXPECT_EQ(position, 56u);
  }
}

// ---- VwStreamOpen ----

TEST(StreamOpen, PositionsAndCountsAreThoseOfTheBuiltFile) {
  // The fields fill every area of the file, and the numeric string adds a picture to the text
  // area. The expected positions come from the builder's layout, not from numbers in the test, so
  // that a change of the fixture needs no new offsets.
  Table t = FiveFields();
  t.AddField(Field::NumericString("PHONE", 127, 8, "000-0000"));
  const TableFiles files = t.Build();
  Session s(files);
  ASSERT_NE(s.proc(), nullptr);
  // Left-overs of an earlier table must not survive the open.
  DezState &st = s.proc()->state;
  st.recordPos = 123;
  st.recordCount = 4;
  st.nextField = 2;
  st.stopRequest = 1;
  st.readingAll = 1;
  st.windowLen = 100;
  st.windowStart = 77;
  // Both buffers are filled to the last byte, since the open has to clear them whole and not just
  // their first byte.
  std::memset(st.window, 0x55, sizeof st.window);
  std::memset(st.valueText, 'x', sizeof st.valueText);

  ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
  EXPECT_EQ(st.descTablePos, 40u);
  EXPECT_EQ(st.choiceTablePos, files.layout.choiceTablePos);
  EXPECT_EQ(st.nameAreaPos, files.layout.nameAreaPos);
  EXPECT_EQ(st.textAreaPos, files.layout.textAreaPos);
  EXPECT_EQ(st.fieldCount, 6);
  EXPECT_EQ(st.recordDataLen, files.layout.recordDataLen);
  // The state keeps the caller's stream and does not open one of its own. curDesc is null again,
  // as it points to a descriptor only while one is being worked on.
  EXPECT_EQ(st.defStream, s.stream());
  EXPECT_EQ(st.curDesc, nullptr);
  EXPECT_EQ(st.recordPos, 0u);
  EXPECT_EQ(st.recordCount, 0);
  EXPECT_EQ(st.nextField, 0);
  EXPECT_EQ(st.stopRequest, 0);
  EXPECT_EQ(st.readingAll, 0);
  EXPECT_EQ(st.windowLen, 0);
  EXPECT_EQ(st.windowStart, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(st.window), sizeof st.window),
            std::string(sizeof st.window, '\0'));
  EXPECT_EQ(std::string(st.valueText, sizeof st.valueText), std::string(sizeof st.valueText, '\0'));
  EXPECT_STREQ(st.fileName, "dir/TABLE.dbm");
  // The open ends where the text area begins.
  EXPECT_EQ(StreamOffset(s.stream()), files.layout.textAreaPos);
  // The open looks for the data file by opening it, and closes it again at once; a file still live
  // here would be a leaked handle.
  EXPECT_EQ(s.directory().LiveFiles(), 0);
}

// The field count is L3, taken as a signed 16-bit number, divided by 16: 31 gives 1, 15 gives 0,
// 0xFFF0 is -16 and gives -1, and 0x8000 is -32768 and gives -2048. Fewer than one field is a
// damaged file, and the count found stays in the state.
TEST(StreamOpen, DescriptorTableLengthDecidesTheFieldCount) {
  struct Case {
    const char *reason;
    uint16_t l3;
    size_t extraBytes;  // after the one descriptor, so that the areas after it stand at 40 + L3
    int32_t status;
    int16_t fieldCount;
  } cases[] = {
      {"L3 = 0: no descriptor", 0, 0, DEZ_STATUS_DAMAGED, 0},
      {"L3 = 8: less than one descriptor", 8, 0, DEZ_STATUS_DAMAGED, 0},
      {"L3 = 15: still less than one", 15, 0, DEZ_STATUS_DAMAGED, 0},
      {"L3 = 0xFFF0 counts as -16", 0xFFF0, 0, DEZ_STATUS_DAMAGED, -1},
      {"L3 = 0x8000, the most negative", 0x8000, 0, DEZ_STATUS_DAMAGED, -2048},
      {"L3 = 16: one field", 16, 0, DEZ_STATUS_OK, 1},
      {"L3 = 31: the quotient is truncated", 31, 15, DEZ_STATUS_OK, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    t.AddField(Field::Text("ONLY", 4));
    t.OverrideWord(Word::L3, c.l3);
    // For L3 = 31 the table really gets its 15 odd bytes, so that the later areas stand where L3
    // says. They are zeros because the choice table's length is read from the first two of them,
    // at 56.
    if (c.extraBytes > 0) t.AddExtraBytes(Area::DescriptorTable, Bytes(c.extraBytes, 0));
    const TableFiles files = t.Build();
    Session s(files);
    EXPECT_EQ(s.Open(), c.status);
    EXPECT_EQ(s.proc()->state.fieldCount, c.fieldCount);
    EXPECT_EQ(s.proc()->state.curDesc, nullptr);
    if (c.status == DEZ_STATUS_OK) {
      EXPECT_EQ(s.proc()->state.choiceTablePos, files.layout.choiceTablePos);
      EXPECT_EQ(s.proc()->state.nameAreaPos, files.layout.nameAreaPos);
      EXPECT_EQ(s.proc()->state.textAreaPos, files.layout.textAreaPos);
    }
  }
}

// Two rules meet here. The length word of the choice table is read right after the last whole
// descriptor, at 40 + 16 = 56, but the table itself is taken to start after L3 bytes and a word.
// The two places agree only when L3 is a multiple of 16.
TEST(StreamOpen, L3Of20ReadsTheChoiceTableLengthAfterTheLastWholeDescriptor) {
  Table t;
  t.AddField(Field::Text("ONLY", 4));
  // Offsets 56-57 say the choice table holds 6 bytes; the word the builder writes at 60 is a lie that
  // would lose the name area if it were read instead.
  t.AddExtraBytes(Area::DescriptorTable, {6, 0, 0xEE, 0xEE});
  t.AddExtraBytes(Area::ChoiceTable, {1, 2, 3, 4, 5, 6});
  t.OverrideWord(Word::L4, 0x7777);
  const TableFiles files = t.Build();
  ASSERT_EQ(files.layout.words[static_cast<int>(Word::L3)], 20);
  Session s(files);
  EXPECT_EQ(s.Open(), DEZ_STATUS_OK);
  const DezState &st = s.proc()->state;
  EXPECT_EQ(st.fieldCount, 1);
  // 40 + 20 + 2 = 62. The 6 bytes of the choice table then lead to the name area's length word at
  // 68, and the names start at 70.
  EXPECT_EQ(st.choiceTablePos, 62u);
  EXPECT_EQ(st.nameAreaPos, files.layout.nameAreaPos);
  EXPECT_EQ(st.textAreaPos, files.layout.textAreaPos);
}

// L2's word stands at 2 + L1, and L3's word at 4 + L1 + L2: 300 and 400 give 704. The descriptors
// are read from 40 whatever these sums are. With 100 and -50 the word lies at 54, inside the first
// descriptor, which shows that the lengths are signed.
TEST(StreamOpen, HeaderBlocksOfAnyLengthStillLeaveTheDescriptorsAtForty) {
  struct Case {
    const char *reason;
    int16_t l1, l2;
  } cases[] = {
      {"default blocks: L3's word at 38", 34, 0},
      {"long first block: L2 at 1002, L3 at 1004", 1000, 0},
      {"long second block: L3 at 2004", 0, 2000},
      {"both long: L3 at 704", 300, 400},
      {"a negative second block brings L3's word into the first descriptor's last word", 100, -50},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    t.AddField(Field::Text("NAME", 10));
    t.AddField(Field::Int("AGE", 2));
    t.SetHeaderLengths(c.l1, c.l2);
    const TableFiles files = t.Build();
    Session s(files);
    EXPECT_EQ(s.Open(), DEZ_STATUS_OK);
    const DezState &st = s.proc()->state;
    EXPECT_EQ(st.fieldCount, 2);
    EXPECT_EQ(st.descTablePos, 40u);
    // 10 bytes of text and 2 of integer; the header's blocks have no part in this sum.
    EXPECT_EQ(st.recordDataLen, 12);
    EXPECT_EQ(st.choiceTablePos, files.layout.choiceTablePos);
    EXPECT_EQ(st.nameAreaPos, files.layout.nameAreaPos);
    EXPECT_EQ(st.textAreaPos, files.layout.textAreaPos);
  }
}

// The sum is kept in 16 unsigned bits: 257 * 255 is exactly 65535, one more byte gives 0, and 258
// * 255 = 65790 gives 65790 - 65536 = 254. The wrap is not an error: the open still succeeds, so
// later code can meet a length smaller than a single field.
TEST(StreamOpen, RecordDataLengthIsTheSumModulo65536) {
  struct Case {
    const char *reason;
    std::vector<uint8_t> lengths;
    uint16_t expected;
  } cases[] = {
      {"10 + 4 + 255", {10, 4, 255}, 269},
      {"257 fields of 255: exactly 65535", std::vector<uint8_t>(257, 255), 65535},
      {"one byte more wraps to 0",
       [] {
         auto v = std::vector<uint8_t>(257, 255);
         v.push_back(1);
         return v;
       }(),
       0},
      {"258 fields of 255 wrap to 254", std::vector<uint8_t>(258, 255), 254},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      t.AddField(Field::Text("F" + std::to_string(i), c.lengths[i]));
    }
    Session s(t.Build());
    EXPECT_EQ(s.Open(), DEZ_STATUS_OK);
    EXPECT_EQ(s.proc()->state.recordDataLen, c.expected);
    EXPECT_EQ(s.proc()->state.fieldCount, static_cast<int16_t>(c.lengths.size()));
  }
}

// damage changes the builder's table before the file is made, so one good fixture serves for every
// kind of damage.
struct DamagedCase {
  const char *reason;
  std::function<void(Table &)> damage;
  int16_t fieldCount;  // as the open leaves it
};

// The walk goes from L1 to L2, L3, the descriptors, L4, L5 and the text length, and a failure
// after L1 gives this status. The field count shows how far it got: 0 if it failed before L3 was
// read, 5 afterwards. Cuts fall in the middle of a word or a descriptor, so that half a value is
// never taken for a whole one.
TEST(StreamOpen, DamagedDefinitionFileGives9) {
  const DamagedCase cases[] = {
      {"type 9 as the last of five descriptors", [](Table &t) { t.PatchDefinition(40 + 4 * 16 + 2, {9}); }, 5},
      {"type 9 in the middle", [](Table &t) { t.PatchDefinition(40 + 2 * 16 + 2, {9}); }, 5},
      {"type 255 first", [](Table &t) { t.PatchDefinition(40 + 2, {255}); }, 5},
      {"the file ends inside the last descriptor", [](Table &t) { t.CutDefinition(40 + 4 * 16 + 15); }, 5},
      {"the file ends inside the choice table's length word",
       [](Table &t) { t.CutDefinition(t.ComputeLayout().l4Pos + 1); }, 5},
      {"L4 points past the end of the file", [](Table &t) { t.OverrideWord(Word::L4, 30000); }, 5},
      {"the file ends inside the name area's length word",
       [](Table &t) { t.CutDefinition(t.ComputeLayout().l5Pos + 1); }, 5},
      {"L5 points past the end of the file", [](Table &t) { t.OverrideWord(Word::L5, 30000); }, 5},
      {"a name area of more than 32767 bytes makes L5 negative", [](Table &t) { t.FieldAt(1).SetNameOffset(40000); },
       5},
      {"the file ends inside the text area's length word",
       [](Table &t) { t.CutDefinition(t.ComputeLayout().textLengthPos + 1); }, 5},
      {"L1 lies: L2's word would be at 20002", [](Table &t) { t.PatchDefinition(0, Le16(20000)); }, 0},
      {"L2 lies: L3's word would be at 20038", [](Table &t) { t.PatchDefinition(36, Le16(20000)); }, 0},
      {"a negative L1 puts L2's word before the file's start", [](Table &t) { t.SetHeaderLengths(-10, 0); }, 0},
      {"the file ends inside L2's word", [](Table &t) { t.CutDefinition(37); }, 0},
      {"the file ends inside L3's word", [](Table &t) { t.CutDefinition(39); }, 0},
  };
  for (const DamagedCase &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t = FiveFields();
    c.damage(t);
    Session s(t.Build());
    EXPECT_EQ(s.Open(), DEZ_STATUS_DAMAGED);
    EXPECT_EQ(s.proc()->state.fieldCount, c.fieldCount);
    EXPECT_EQ(s.proc()->state.curDesc, nullptr);
    // A damaged definition ends the open before the data file is looked for, so no host open is
    // made.
    EXPECT_EQ(s.directory().Calls(Op::Open), 0);
  }
}

// The first word decides between the two statuses: if L1 cannot be read in full, the file counts
// as unreadable, and with anything later missing it counts as damaged. One byte alone is therefore
// still unreadable.
TEST(StreamOpen, UnreadableFirstLengthWordGives10) {
  struct Case {
    const char *reason;
    Bytes definition;
    std::function<void(MemDirectory &)> fault;
  } cases[] = {
      {"empty definition file", {}, {}},
      {"a single byte", {0x22}, {}},
      {"the first seek fails", ThreeFields().Build().definition, [](MemDirectory &d) { d.FailNth(Op::Seek, 1); }},
      {"the first read fails", ThreeFields().Build().definition, [](MemDirectory &d) { d.FailNth(Op::Read, 1); }},
      {"L1's high byte cannot be read", ThreeFields().Build().definition,
       [](MemDirectory &d) {
         // With one byte a read, the first host read brings L1's low byte and the second its high
         // byte, so failing the second leaves half a word.
         d.maxReadBytes = 1;
         d.FailNth(Op::Read, 2);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    ConvertOptions options;
    options.setupDirectory = c.fault;
    Session s(c.definition, {}, options);
    EXPECT_EQ(s.Open(), DEZ_STATUS_UNREADABLE);
    EXPECT_EQ(s.directory().Calls(Op::Open), 0);
  }
}

// The same faults as for the first word, but one step later, must give the other status. The
// ordinals rest on one byte a fill, where no read or seek is hidden by the buffer.
TEST(StreamOpen, HostFailuresAfterTheFirstWordGive9) {
  struct Case {
    const char *reason;
    std::function<void(MemDirectory &)> fault;
  } cases[] = {
      {"L2's low byte cannot be read",
       [](MemDirectory &d) {
         // Reads 1 and 2 are the bytes of L1, so read 3 is the low byte of L2.
         d.maxReadBytes = 1;
         d.FailNth(Op::Read, 3);
       }},
      {"the seek to L2's word fails",
       [](MemDirectory &d) {
         d.maxReadBytes = 1;
         d.FailNth(Op::Seek, 2);
       }},
      {"the seek to the descriptor table fails",
       [](MemDirectory &d) {
         // Seeks 1 to 3 go to the words of L1, L2 and L3; the fourth goes to offset 40.
         d.maxReadBytes = 1;
         d.FailNth(Op::Seek, 4);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    ConvertOptions options;
    options.setupDirectory = c.fault;
    Session s(ThreeFields().Build(), options);
    EXPECT_EQ(s.Open(), DEZ_STATUS_DAMAGED);
  }
}

// Tries each possible cut, so no read of the open can go without a check of its result. In the
// first table the text area is empty, so the full file is the one prefix accepted. The second is
// accepted from the start of its text area on, as the open reads that area's length but not its
// content.
TEST(StreamOpen, EveryPrefixOfTheFileIsRejectedUntilTheOpenHasAllItReads) {
  struct Case {
    const char *reason;
    Table table;
  } cases[] = {
      {"no text area: the whole file is read",
       [] {
         Table t = ThreeFields();
         t.AddField(Field::Date("BORN"));
         t.AddExtraBytes(Area::ChoiceTable, {1, 2, 3, 4, 5, 6});
         return t;
       }()},
      {"a text area, which the open never reads", FiveFields()},
  };
  for (const Case &c : cases) {
    const TableFiles files = c.table.Build();
    for (size_t n = 0; n <= files.definition.size(); ++n) {
      SCOPED_TRACE(std::string(c.reason) + ", prefix of " + std::to_string(n) + " bytes");
      const Bytes prefix(files.definition.begin(), files.definition.begin() + static_cast<long>(n));
      Session s(prefix, files.data);
      // Up to 1 byte L1 is incomplete. From 2 bytes to just before the text area some later word
      // or descriptor is missing.
      const int32_t expected = n <= 1                         ? DEZ_STATUS_UNREADABLE
                               : n < files.layout.textAreaPos ? DEZ_STATUS_DAMAGED
                                                              : DEZ_STATUS_OK;
      EXPECT_EQ(s.Open(), expected);
    }
  }
}

// A null pointer and kNoStream, the pointer with all bits set, both mean that there is no stream.
// Neither may be used as an address. The filter's own information is still filled in, and the host
// is not called.
TEST(StreamOpen, NoStreamGives10) {
  for (BufStream *none : {static_cast<BufStream *>(nullptr), kNoStream}) {
    SCOPED_TRACE(none == nullptr ? "null" : "all ones");
    Session s(ThreeFields().Build());
    FilterInfo info{};
    EXPECT_EQ(VwStreamOpen(none, 0, "dir/TABLE.DBD", &info, s.proc()), DEZ_STATUS_UNREADABLE);
    EXPECT_EQ(info.formatNumber, 122u);
    EXPECT_EQ(s.directory().TotalCalls(), 0);
  }
}

struct NameCase {
  const char *reason;
  std::string name;                // given to VwStreamOpen
  std::vector<std::string> files;  // data files in the directory
  int32_t status;
  std::string fileName;                    // as the open leaves it
  Lines calls;                             // opens and closes
  std::vector<int64_t> allOnesOpens = {};  // the opens, counted from 1, that answer a file of all ones
};

// For each extension, first dbm and then DBM, the full name is tried, and then the last component
// alone relative to the definition file. The first success ends the search. The stored name is the
// full one in either case: finding host/TABLE.dbm still leaves elsewhere/TABLE.dbm. The extension
// starts at the last dot of the last component, where slash, backslash and colon separate
// components. Without such a dot, or with the dot in first place, no open is tried and the name
// stays as given.
TEST(StreamOpen, DataFileNameTakesDbmThenDBM) {
  const NameCase cases[] = {
      {"TABLE.DBD: TABLE.dbm fails, TABLE.DBM opens",
       "TABLE.DBD",
       {"TABLE.DBM"},
       DEZ_STATUS_OK,
       "TABLE.DBM",
       {"open kind=1 \"TABLE.dbm\" flags=1 -> -1", "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> -1",
        "open kind=1 \"TABLE.DBM\" flags=1 -> 0 (TABLE.DBM)", "close TABLE.DBM -> 0"}},
      {"dbm opens: DBM is never tried",
       "TABLE.DBD",
       {"TABLE.dbm", "TABLE.DBM"},
       DEZ_STATUS_OK,
       "TABLE.dbm",
       {"open kind=1 \"TABLE.dbm\" flags=1 -> 0 (TABLE.dbm)", "close TABLE.dbm -> 0"}},
      {"dbm opens beside the definition file: DBM is never tried",
       "elsewhere/TABLE.DBD",
       {"host/TABLE.dbm", "elsewhere/TABLE.DBM"},
       DEZ_STATUS_OK,
       "elsewhere/TABLE.dbm",
       {"open kind=1 \"elsewhere/TABLE.dbm\" flags=1 -> -1",
        "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> 0 (host/TABLE.dbm)", "close host/TABLE.dbm -> 0"}},
      {"neither opens: 12, and the name keeps DBM",
       "TABLE.DBD",
       {},
       DEZ_STATUS_NO_DATA,
       "TABLE.DBM",
       {"open kind=1 \"TABLE.dbm\" flags=1 -> -1", "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> -1",
        "open kind=1 \"TABLE.DBM\" flags=1 -> -1", "open kind=9 base=host/DEF.DBD \"TABLE.DBM\" flags=1 -> -1"}},
      // The host's file table counts a new file of all ones as a failed open (issue #17): the relative open
      // follows it under either extension.
      {"dbm's full-name open answers all ones: the relative open finds it",
       "elsewhere/TABLE.DBD",
       {"host/TABLE.dbm", "elsewhere/TABLE.dbm"},
       DEZ_STATUS_OK,
       "elsewhere/TABLE.dbm",
       {"open kind=1 \"elsewhere/TABLE.dbm\" flags=1 -> 0 (all ones)",
        "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> 0 (host/TABLE.dbm)", "close host/TABLE.dbm -> 0"},
       {1}},
      {"both dbm opens and DBM's full-name open answer all ones: DBM's relative open finds it",
       "elsewhere/TABLE.DBD",
       {"host/TABLE.DBM"},
       DEZ_STATUS_OK,
       "elsewhere/TABLE.DBM",
       {"open kind=1 \"elsewhere/TABLE.dbm\" flags=1 -> 0 (all ones)",
        "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> 0 (all ones)",
        "open kind=1 \"elsewhere/TABLE.DBM\" flags=1 -> 0 (all ones)",
        "open kind=9 base=host/DEF.DBD \"TABLE.DBM\" flags=1 -> 0 (host/TABLE.DBM)", "close host/TABLE.DBM -> 0"},
       {1, 2, 3}},
      {"every open answers all ones: 12",
       "TABLE.DBD",
       {"TABLE.dbm", "TABLE.DBM"},
       DEZ_STATUS_NO_DATA,
       "TABLE.DBM",
       {"open kind=1 \"TABLE.dbm\" flags=1 -> 0 (all ones)",
        "open kind=9 base=host/DEF.DBD \"TABLE.dbm\" flags=1 -> 0 (all ones)",
        "open kind=1 \"TABLE.DBM\" flags=1 -> 0 (all ones)",
        "open kind=9 base=host/DEF.DBD \"TABLE.DBM\" flags=1 -> 0 (all ones)"},
       {1, 2, 3, 4}},
      {"a name ending in its dot gains three letters",
       "a.",
       {"a.dbm"},
       DEZ_STATUS_OK,
       "a.dbm",
       {"open kind=1 \"a.dbm\" flags=1 -> 0 (a.dbm)", "close a.dbm -> 0"}},
      {"the last dot counts",
       "x.y.defn",
       {"x.y.dbm"},
       DEZ_STATUS_OK,
       "x.y.dbm",
       {"open kind=1 \"x.y.dbm\" flags=1 -> 0 (x.y.dbm)", "close x.y.dbm -> 0"}},
      {"a longer extension is replaced whole",
       "T.DATABASE",
       {"T.dbm"},
       DEZ_STATUS_OK,
       "T.dbm",
       {"open kind=1 \"T.dbm\" flags=1 -> 0 (T.dbm)", "close T.dbm -> 0"}},
      {"a dotted directory and a dotted file",
       "dir.x/t.y",
       {"dir.x/t.dbm"},
       DEZ_STATUS_OK,
       "dir.x/t.dbm",
       {"open kind=1 \"dir.x/t.dbm\" flags=1 -> 0 (dir.x/t.dbm)", "close dir.x/t.dbm -> 0"}},
      {"a drive letter is a separator",
       "c:x.d",
       {"c:x.dbm"},
       DEZ_STATUS_OK,
       "c:x.dbm",
       {"open kind=1 \"c:x.dbm\" flags=1 -> 0 (c:x.dbm)", "close c:x.dbm -> 0"}},
      {"no dot", "table", {"table.dbm", "tabl.dbm"}, DEZ_STATUS_NO_DATA, "table", {}},
      {"a dot only in the first place", ".table", {".dbm"}, DEZ_STATUS_NO_DATA, ".table", {}},
      {"the empty name", "", {".dbm"}, DEZ_STATUS_NO_DATA, "", {}},
      {"the only dot is in a directory", "old.dir/table", {"old.dbm"}, DEZ_STATUS_NO_DATA, "old.dir/table", {}},
      {"the only dot is in a directory, backslash",
       "old.dir\\table",
       {"old.dbm"},
       DEZ_STATUS_NO_DATA,
       "old.dir\\table",
       {}},
      {"the last component starts with its only dot", "dir/.table", {"dir/.dbm"}, DEZ_STATUS_NO_DATA, "dir/.table", {}},
      {"the last component after a colon starts with its only dot",
       "c:.table",
       {"c:.dbm"},
       DEZ_STATUS_NO_DATA,
       "c:.table",
       {}},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.reason);
    ConvertOptions options;
    // The host's definition file and the name given to the open lie in different directories, so a
    // file found by the full name can be told from one found beside the definition.
    options.definitionName = "host/DEF.DBD";
    options.openName = c.name;
    // Without this the session would add a data file of its own, and the cases that expect none
    // would find it.
    options.withDataFile = false;
    const std::vector<std::string> files = c.files;
    const std::vector<int64_t> allOnes = c.allOnesOpens;
    options.setupDirectory = [files, allOnes](MemDirectory &d) {
      for (const std::string &f : files) d.AddFile(f, {});
      // A host open can report success and yet hand over a file of all ones. That counts as a
      // failure and the search goes on; such a file is not closed, so no close stands in the
      // expected calls.
      for (int64_t n : allOnes) d.AllOnesOnOpenNth(n);
    };
    Session s(ThreeFields().Build(), options);
    EXPECT_EQ(s.Open(), c.status);
    EXPECT_EQ(std::string(s.proc()->state.fileName), c.fileName);
    EXPECT_EQ(OpenAndCloseCalls(s.directory()), c.calls);
    EXPECT_EQ(s.directory().LiveFiles(), 0);
  }
}

// The limit is checked for the worst case, a name that ends in its dot and gains three letters. It
// therefore applies to names in .DBD too, although replacing that extension does not make them
// longer. A name beyond the limit gives the status for missing data.
TEST(StreamOpen, FileNameHoldsLongNamesAndRefusesTooLongOnes) {
  const size_t longest = static_cast<size_t>(kFileNameCapacity) - 4;  // with 3 letters more and the NUL
  struct Case {
    const char *reason;
    size_t length;  // of the name given, ".DBD" included
    int32_t status;
  } cases[] = {
      {"260 characters", 260, DEZ_STATUS_OK},
      {"the longest name that fits with three more letters", longest, DEZ_STATUS_OK},
      {"one character more", longest + 1, DEZ_STATUS_NO_DATA},
      {"far too long", 3000, DEZ_STATUS_NO_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    // "d/" and ".DBD" take 6 characters, so the stem is filled up to reach exactly c.length.
    const std::string stem = "d/" + std::string(c.length - 6, 'n');
    ConvertOptions options;
    options.openName = stem + ".DBD";
    options.dataName = stem + ".dbm";
    Session s(ThreeFields().Build(), options);
    EXPECT_EQ(s.Open(), c.status);
    const DezState &st = s.proc()->state;
    if (c.status == DEZ_STATUS_OK) {
      EXPECT_EQ(std::string(st.fileName), stem + ".dbm");
      EXPECT_EQ(
          OpenAndCloseCalls(s.directory()),
          (Lines{"open kind=1 \"" + stem + ".dbm\" flags=1 -> 0 (" + stem + ".dbm)", "close " + stem + ".dbm -> 0"}));
    } else {
      // Never cut short: no open of any name, and nothing written past the name's storage.
      EXPECT_EQ(s.directory().Calls(Op::Open), 0);
      EXPECT_EQ(std::string(st.valueText, sizeof st.valueText), std::string(sizeof st.valueText, '\0'));
    }
  }
}

// The description of the filter does not depend on the file, so it has to be complete after every
// outcome, even without a stream.
TEST(StreamOpen, FilterInfoIsFilledWhateverTheStatus) {
  struct Case {
    const char *reason;
    Bytes definition;
    bool withDataFile;
    bool noStream;
    int32_t status;
  } cases[] = {
      {"opened", ThreeFields().Build().definition, true, false, DEZ_STATUS_OK},
      {"damaged",
       [] {
         Table t = ThreeFields();
         t.OverrideWord(Word::L3, 0);
         return t.Build().definition;
       }(),
       true, false, DEZ_STATUS_DAMAGED},
      {"empty", {}, true, false, DEZ_STATUS_UNREADABLE},
      {"no data file", ThreeFields().Build().definition, false, false, DEZ_STATUS_NO_DATA},
      {"no stream", ThreeFields().Build().definition, true, true, DEZ_STATUS_UNREADABLE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    ConvertOptions options;
    options.withDataFile = c.withDataFile;
    Session s(c.definition, {}, options);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&s.filterInfo());
    // The pattern 0xEE marks bytes that the open does not write. They must still be there
    // afterwards, so the test fixes both what is filled in and what is left to the caller.
    std::memset(bytes, 0xEE, sizeof(FilterInfo));
    // A session has a stream of its own, so the case without one calls the entry point directly.
    const int32_t status = c.noStream ? VwStreamOpen(nullptr, 0, "dir/TABLE.DBD", &s.filterInfo(), s.proc()) : s.Open();
    EXPECT_EQ(status, c.status);
    Bytes expected(sizeof(FilterInfo), 0xEE);
    const Bytes head = {122, 0, 0, 0, 0x00, 0x01, 0x01, 0x00};
    std::copy(head.begin(), head.end(), expected.begin());
    const char name[] = "DataEase 4.x";
    // 13 bytes with the closing NUL, at offsets 24 to 36; what follows in the name's array keeps
    // its old bytes.
    std::copy(name, name + sizeof name, expected.begin() + 24);
    EXPECT_EQ(Bytes(bytes, bytes + sizeof(FilterInfo)), expected);
  }
}

// ---- VwStreamSection ----

TEST(StreamSection, ThreeFieldsGiveTheExactCallOrder) {
  Session s(ThreeFields().Build());
  ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
  EXPECT_EQ(s.Section(), 0);
  EXPECT_EQ(s.recorder().Lines(), kThreeFieldSection);
  ExpectUserWordsOnEveryCall(s.recorder());
  for (const FieldInfo &info : FieldDefs(s.recorder())) EXPECT_EQ(info.infoSize, 68u);
  // curDesc pointed to a descriptor during the loop and must not outlive it, while the stream
  // stays in the state for later calls.
  EXPECT_EQ(s.proc()->state.curDesc, nullptr);
  EXPECT_EQ(s.proc()->state.defStream, s.stream());

  // Nothing that the section reads is changed by it: a second run gives the same.
  s.recorder().Clear();
  EXPECT_EQ(s.Section(), 0);
  EXPECT_EQ(s.recorder().Lines(), kThreeFieldSection);
}

// The user words are values the filter hands on without looking at them. Swapping them proves that
// each routine gets the two as they were set and in that order.
TEST(StreamSection, UserWordsReachEveryRoutineInTheirOrder) {
  Session s(ThreeFields().Build());
  ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
  // Swapped words: every routine must show them swapped, none may hide it.
  VwSetUser(s.recorder().UserWord2(), s.recorder().UserWord1(), s.proc());
  s.Section();
  // Without this count the loop below would pass on an empty list.
  ASSERT_EQ(s.recorder().Events().size(), kThreeFieldSection.size());
  for (const deztest::Event &e : s.recorder().Events()) EXPECT_FALSE(e.userWordsOk) << deztest::ToString(e);
}

TEST(StreamSection, SeeksToEachNameAndBackToTheNextDescriptor) {
  const TableFiles files = ThreeFields().Build();
  Session s(files, OneByteReads());
  ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
  // Drops the seeks made by the open, so the list holds those of the section alone.
  s.directory().ClearLog();
  s.Section();
  EXPECT_EQ(s.recorder().Lines(), kThreeFieldSection);
  const deztest::Layout &l = files.layout;
  const int64_t names = l.nameAreaPos;
  // The section goes from a descriptor to its name and back to the next descriptor: 40, name, 56,
  // name, 72, name. After the last field it does not go to 88 but to the offset at which it found
  // the stream, here the start of the text area.
  EXPECT_EQ(SeekOffsets(s.directory()),
            (std::vector<int64_t>{40, names + l.nameOffsets[0], 56, names + l.nameOffsets[1], 72,
                                  names + l.nameOffsets[2], l.textAreaPos}));
}

// A failed seek leaves the loop and skips FieldDefsEnd, but SectionParam is still sent. A field is
// reported after its name has been read, so a failure on the way to the name drops the field too.
// In this order odd seeks go to descriptors and even ones to names, and the seventh puts the
// stream back.
TEST(StreamSection, FailedSeekEndsTheSectionAtOnce) {
  struct Case {
    const char *reason;
    int seek;  // which host seek of the section fails
    Lines defs;
    bool withEnd;
  } cases[] = {
      {"to the descriptor table", 1, {}, false},
      {"to the first name", 2, {}, false},
      {"back to the second descriptor", 3, {"NAME"}, false},
      {"on the way to the second name", 4, {"NAME"}, false},
      {"back to the third descriptor", 5, {"NAME", "AGE"}, false},
      {"to the third name", 6, {"NAME", "AGE"}, false},
      {"back to the noted offset, whose result is ignored", 7, {"NAME", "AGE", "PRICE"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Session s(ThreeFields().Build(), OneByteReads());
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    const int64_t seeksBefore = s.directory().Calls(Op::Seek);
    s.directory().FailNth(Op::Seek, c.seek);
    EXPECT_EQ(s.Section(), 0);
    Lines expected = {"SectionKind 2 0 0", "FieldDefsBegin"};
    // Fields start at entry 2 of the full list, after the two opening events.
    for (size_t i = 0; i < c.defs.size(); ++i) expected.push_back(kThreeFieldSection[2 + i]);
    if (c.withEnd) expected.push_back("FieldDefsEnd");
    expected.push_back("SectionParam 84 2154340 0 0");
    EXPECT_EQ(s.recorder().Lines(), expected);
    // The number of seeks equals the one that failed: after it the section makes no further seek,
    // not even the one that would put the stream back.
    EXPECT_EQ(s.directory().Calls(Op::Seek) - seeksBefore, c.seek);
  }
}

// Unlike a failed seek, a descriptor that cannot be read or has a type above 8 ends the list in
// good order: FieldDefsEnd follows, and the stream is put back. The fields before it have been
// reported already and stay reported.
TEST(StreamSection, UnreadableOrInvalidDescriptorEndsTheDefinitions) {
  const std::string name = kThreeFieldSection[2], age = kThreeFieldSection[3];
  // A file cut inside the descriptors has lost its names too: they read as empty.
  const std::string nameCut = "FieldDef  width=20 form=11 mode=0 mark=0 prec=20 code=1";
  const std::string ageCut = "FieldDef  width=6 form=0 mode=0 mark=8 prec=0 code=2";
  struct Case {
    const char *reason;
    std::function<void(Table &)> change;  // made to the file after the open accepted it
    Lines defs;
  } cases[] = {
      {"type 9 in third place", [](Table &t) { t.PatchDefinition(40 + 2 * 16 + 2, {9}); }, {name, age}},
      {"type 255 in first place", [](Table &t) { t.PatchDefinition(40 + 2, {255}); }, {}},
      {"the file now ends inside the third descriptor",
       [](Table &t) { t.CutDefinition(40 + 2 * 16 + 8); },
       {nameCut, ageCut}},
      {"the file now ends where the descriptors begin", [](Table &t) { t.CutDefinition(40); }, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t = ThreeFields();
    // The fourth field comes after each bad descriptor. It never shows in the events, so the
    // section stops at the bad one and does not step over it.
    t.AddField(Field::Text("NOTE", 30));
    const TableFiles files = t.Build();
    Session s(files, OneByteReads());
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    Table changed = t;
    c.change(changed);
    // The change has to come after the open, which checks the types itself and would have refused
    // the file.
    ReplaceDefinitionBytes(s, changed.Build().definition);
    EXPECT_EQ(s.Section(), 0);
    Lines expected = {"SectionKind 2 0 0", "FieldDefsBegin"};
    expected.insert(expected.end(), c.defs.begin(), c.defs.end());
    expected.push_back("FieldDefsEnd");
    expected.push_back("SectionParam 84 2154340 0 0");
    EXPECT_EQ(s.recorder().Lines(), expected);
    EXPECT_EQ(s.proc()->state.curDesc, nullptr);
    // The stream goes back to the offset noted at the start, even where the file has become
    // shorter than that.
    EXPECT_EQ(StreamOffset(s.stream()), files.layout.textAreaPos);
  }
}

// The opening and closing events do not depend on there being fields: a host that calls the
// section after a failed open still gets a complete, empty list. The negative count left by L3 =
// 0xFFF0 must act like 0 and not like a large number.
TEST(StreamSection, NoFieldOrNoStreamGivesTheFourCallsAlone) {
  struct Case {
    const char *reason;
    std::function<void(Session &)> steps;
  } cases[] = {
      {"the open had no stream either",
       [](Session &s) {
         VwStreamOpen(nullptr, 0, "dir/TABLE.DBD", &s.filterInfo(), s.proc());
         VwStreamSection(nullptr, s.proc());
       }},
      {"a good open, then the section without a stream",
       [](Session &s) {
         ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
         EXPECT_EQ(VwStreamSection(nullptr, s.proc()), 0);
       }},
      {"a good open, then the section with the all-ones stream",
       [](Session &s) {
         ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
         EXPECT_EQ(VwStreamSection(kNoStream, s.proc()), 0);
       }},
      {"an open rejected for L3 = 0",
       [](Session &s) {
         Table t = ThreeFields();
         t.OverrideWord(Word::L3, 0);
         // The new bytes are in place before the open reads, so this session's open sees them from
         // the first word on.
         ReplaceDefinitionBytes(s, t.Build().definition);
         ASSERT_EQ(s.Open(), DEZ_STATUS_DAMAGED);
         EXPECT_EQ(s.Section(), 0);
       }},
      {"an open rejected for L3 = 0xFFF0",
       [](Session &s) {
         Table t = ThreeFields();
         t.OverrideWord(Word::L3, 0xFFF0);
         ReplaceDefinitionBytes(s, t.Build().definition);
         ASSERT_EQ(s.Open(), DEZ_STATUS_DAMAGED);
         EXPECT_EQ(s.Section(), 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Session s(ThreeFields().Build());
    c.steps(s);
    EXPECT_EQ(s.recorder().Lines(),
              (Lines{"SectionKind 2 0 0", "FieldDefsBegin", "FieldDefsEnd", "SectionParam 84 2154340 0 0"}));
    ExpectUserWordsOnEveryCall(s.recorder());
  }
}

// The section may be called with the stream at whatever offset the host left it, and has to leave
// it there. The byte read afterwards shows that the stream really stands at the offset it reports.
TEST(StreamSection, PutsTheStreamBackWhereItFoundIt) {
  const TableFiles files = ThreeFields().Build();
  const uint32_t size = static_cast<uint32_t>(files.definition.size());
  struct Case {
    const char *reason;
    uint32_t offset;
  } cases[] = {
      {"at the file's start", 0},
      {"inside the header", 7},
      {"where the open left it", files.layout.textAreaPos},
      {"at the end of the file", size},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Session s(files);
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    ASSERT_EQ(StreamSeek(s.stream(), c.offset), 0);
    s.Section();
    EXPECT_EQ(StreamOffset(s.stream()), c.offset);
    // At the file's end a read gives -1, while below it the next byte must be the file's own.
    const int expectedByte = c.offset < size ? files.definition[c.offset] : -1;
    EXPECT_EQ(StreamReadByte(s.stream()), expectedByte);
  }
}

struct NameRow {
  const char *reason;
  std::vector<std::string> names;
  std::vector<std::string> fieldNames;  // the 40 bytes of each FieldInfo.fieldName
};

std::string Fill(const std::string &text, char rest, size_t restCount) { return text + std::string(restCount, rest); }

// One 40-byte array serves all fields in turn. A name is copied up to its NUL, then a second NUL
// is added if there is room, and the rest keeps the bytes of the name before: "EF" after 40
// letters D gives EF, two NULs and 36 letters D. A name of 40 bytes or more fills the array and
// has no NUL, so readers must stop at 40 by themselves.
TEST(StreamSection, NamesAreAtMostFortyBytes) {
  const std::string z(1, '\0');
  const NameRow cases[] = {
      {"39 bytes and the NUL", {std::string(39, 'A')}, {std::string(39, 'A') + z}},
      {"exactly 40 bytes: no NUL", {std::string(40, 'B')}, {std::string(40, 'B')}},
      {"45 bytes are cut to 40", {std::string(45, 'C')}, {std::string(40, 'C')}},
      {"a short name after a long one: two NULs, then the long one's tail",
       {std::string(45, 'D'), "EF"},
       {std::string(40, 'D'), "EF" + z + z + std::string(36, 'D')}},
      {"a 38-byte name after a 40-byte one",
       {std::string(40, 'G'), std::string(38, 'H')},
       {std::string(40, 'G'), std::string(38, 'H') + z + z}},
      {"a 39-byte name after a 40-byte one",
       {std::string(40, 'G'), std::string(39, 'H')},
       {std::string(40, 'G'), std::string(39, 'H') + z}},
      {"an empty name after a 40-byte one",
       {std::string(40, 'J'), ""},
       {std::string(40, 'J'), z + z + std::string(38, 'J')}},
      {"bytes of 255 in a name are data", {"\xFF\xFEX"}, {Fill("\xFF\xFEX", '\0', 37)}},
  };
  for (const NameRow &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    for (const std::string &name : c.names) t.AddField(Field::Text(name, 1));
    Session s(t.Build());
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    s.Section();
    const std::vector<FieldInfo> defs = FieldDefs(s.recorder());
    ASSERT_EQ(defs.size(), c.fieldNames.size());
    for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(FieldNameBytes(defs[i]), c.fieldNames[i]) << "field " << i;
  }
}

// 40000 is 0x9C40, which as a signed word would be -25536 and point to a place before the name
// area. The field FAR is found only if the offset is taken as unsigned.
TEST(StreamSection, NameOffsetIsUnsigned) {
  Table t;
  t.AddField(Field::Text("FIRST", 1));
  t.AddField(Field::Text("FAR", 1).SetNameOffset(40000));
  // FIRST and its NUL take 6 bytes and LAST takes 5, which gives the 11 that L5 is set to below.
  t.AddField(Field::Text("LAST", 1).SetNameOffset(6));
  // L5 is signed and cannot tell a name area of 40004 bytes; a short, lying L5 lets the open succeed.
  t.OverrideWord(Word::L5, 11);
  Session s(t.Build());
  ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
  s.Section();
  EXPECT_EQ(s.recorder().Lines(),
            (Lines{"SectionKind 2 0 0", "FieldDefsBegin", "FieldDef FIRST width=1 form=11 mode=0 mark=0 prec=1 code=1",
                   "FieldDef FAR width=1 form=11 mode=0 mark=0 prec=1 code=1",
                   "FieldDef LAST width=1 form=11 mode=0 mark=0 prec=1 code=1", "FieldDefsEnd",
                   "SectionParam 84 2154340 0 0"}));
}

// The end of the file acts like a NUL: the bytes read so far are the name, and neither the field
// nor the section fails. After a longer name the rule of two NULs and the old tail holds as well.
TEST(StreamSection, NameThatMeetsTheEndOfTheFileEndsWithNul) {
  const std::string z(1, '\0');
  struct Case {
    const char *reason;
    std::string before;    // name of a field before the one at the file's end, or empty for none
    uint32_t bytesLeft;    // bytes of the trailer "XYZ" from the name's start to the file's end
    std::string expected;  // the 40 bytes of the last FieldInfo.fieldName
  } cases[] = {
      {"three bytes, then the end", "", 3, "XYZ" + std::string(37, '\0')},
      {"the name starts at the end", "", 0, std::string(40, '\0')},
      {"after a 40-byte name", std::string(40, 'K'), 3, "XYZ" + z + z + std::string(35, 'K')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    // This field puts 40 known letters into the shared name array, so that the part left over
    // after XYZ can be seen.
    if (!c.before.empty()) t.AddField(Field::Text(c.before, 1));
    const int last = t.AddField(Field::Text("ATEND", 1));
    t.AddExtraBytes(Area::Trailer, {'X', 'Y', 'Z'});
    const deztest::Layout layout = t.ComputeLayout();
    // Counts back from the file's end: with 3 bytes left the name starts at the X, with 0 it
    // starts where there is nothing to read.
    const uint32_t nameStart = layout.definitionSize - c.bytesLeft;
    // The first word of the descriptor is its name offset, counted from the start of the name
    // area.
    t.PatchDefinition(layout.DescriptorPos(last), Le16(static_cast<uint16_t>(nameStart - layout.nameAreaPos)));
    Session s(t.Build());
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    s.Section();
    const std::vector<FieldInfo> defs = FieldDefs(s.recorder());
    ASSERT_FALSE(defs.empty());
    EXPECT_EQ(FieldNameBytes(defs.back()), c.expected);
    EXPECT_EQ(s.recorder().Lines().back(), "SectionParam 84 2154340 0 0");
  }
}

struct InfoRow {
  const char *reason;
  // The section uses one FieldInfo for all fields, so members that a type does not set still hold
  // what the field before left in them. Without a field before they are 0.
  std::optional<Field> previous;  // the field before, whose members the kept ones show
  Field field;
  std::string expected;  // the field's OutFieldDef line
};

// Text, dates, times and choices set form 11, a precision and code 1, and leave mode and mark
// alone; numbers set mark 8. So the same text field gives mode 4 and mark 8 after a real, but 0
// and 0 in first place. The order of the fields in a table is thus part of the result.
TEST(StreamSection, FieldInfoMembersByType) {
  // form 4, mode 4, mark 8, precision 2, code 2
  const Field real8 = Field::Real("R", 1, 8, 9, 6);
  // form 2, mode 4, mark 8, precision 8, code 2
  const Field real4 = Field::Real("F", 1, 4, 12, 3);
  // Precision is the data length for text and the width for dates and choices. For a real it is
  // width - digits - 1, never below 0: 9 and 6 give 2, 9 and 8 give 0, 9 and 9 would be -1 and
  // give 0. Numeric strings add 2 or 4 to the width for subtypes 3 and 4, in more than 8 bits: 254
  // + 2 is 256. Integers of 1, 2 or 4 bytes get form 0, those of 8 get form 4, and other lengths
  // keep the form before.
  const InfoRow cases[] = {
      // Types without numbers keep the number members of the field before.
      {"type 0 after a real", real8, Field::Empty("NONE", 0, 5),
       "FieldDef NONE width=5 form=11 mode=4 mark=8 prec=5 code=1"},
      {"text after a real keeps mode 4 and mark 8", real8, Field::Text("NAME", 12, 15),
       "FieldDef NAME width=15 form=11 mode=4 mark=8 prec=12 code=1"},
      {"text first has mode 0 and mark 0",
       {},
       Field::Text("FIRST", 7),
       "FieldDef FIRST width=7 form=11 mode=0 mark=0 prec=7 code=1"},
      {"type 6", real8, Field::Empty("SIX", 6, 3), "FieldDef SIX width=3 form=11 mode=4 mark=8 prec=3 code=1"},
      {"type 7: precision is the data length, not the width", real8, Field::Empty("SEVEN", 7, 9).SetDisplayWidth(4),
       "FieldDef SEVEN width=4 form=11 mode=4 mark=8 prec=9 code=1"},
      // Numeric strings.
      {"subtype 3: width + 2", real8, Field::NumericString("S3", 3, 10),
       "FieldDef S3 width=10 form=11 mode=4 mark=8 prec=12 code=1"},
      {"subtype 3 of width 254 does not wrap",
       {},
       Field::NumericString("S3W", 3, 254),
       "FieldDef S3W width=254 form=11 mode=0 mark=0 prec=256 code=1"},
      {"subtype 4: width + 4", real8, Field::NumericString("S4", 4, 10),
       "FieldDef S4 width=10 form=11 mode=4 mark=8 prec=14 code=1"},
      {"subtype 4 of width 253 does not wrap",
       {},
       Field::NumericString("S4W", 4, 253),
       "FieldDef S4W width=253 form=11 mode=0 mark=0 prec=257 code=1"},
      {"subtype 127: the data length", real8, Field::NumericString("PIC", 127, 12, "(000)000-0000"),
       "FieldDef PIC width=12 form=11 mode=4 mark=8 prec=10 code=1"},
      {"subtype 0: the width", real8, Field::NumericString("S0", 0, 7).SetDataLength(3),
       "FieldDef S0 width=7 form=11 mode=4 mark=8 prec=7 code=1"},
      {"subtype 5: the width",
       {},
       Field::NumericString("S5", 5, 6).SetDataLength(2),
       "FieldDef S5 width=6 form=11 mode=0 mark=0 prec=6 code=1"},
      {"subtype 128: the width",
       {},
       Field::NumericString("S128", 128, 9).SetDataLength(4),
       "FieldDef S128 width=9 form=11 mode=0 mark=0 prec=9 code=1"},
      // Integers.
      {"kind 0 of 1 byte", real8, Field::Int("I1", 1).SetDisplayWidth(4),
       "FieldDef I1 width=4 form=0 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 2 bytes", real8, Field::Int("I2", 2).SetDisplayWidth(6),
       "FieldDef I2 width=6 form=0 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 4 bytes", real8, Field::Int("I4", 4).SetDisplayWidth(11),
       "FieldDef I4 width=11 form=0 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 8 bytes", real4, Field::Int("I8", 8).SetDisplayWidth(20),
       "FieldDef I8 width=20 form=4 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 3 bytes keeps form 4", real8, Field::Int("I3", 3).SetDisplayWidth(8),
       "FieldDef I3 width=8 form=4 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 3 bytes keeps form 2", real4, Field::Int("I3", 3).SetDisplayWidth(8),
       "FieldDef I3 width=8 form=2 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 3 bytes first keeps form 0",
       {},
       Field::Int("I3", 3).SetDisplayWidth(8),
       "FieldDef I3 width=8 form=0 mode=0 mark=8 prec=0 code=2"},
      {"kind 0 of 0 bytes keeps the form", real4, Field::Int("I0", 0).SetDisplayWidth(1),
       "FieldDef I0 width=1 form=2 mode=0 mark=8 prec=0 code=2"},
      // Reals.
      {"kind 1, width 9, 6 digits, 8 bytes",
       {},
       Field::Real("REAL", 1, 8, 9, 6),
       "FieldDef REAL width=9 form=4 mode=4 mark=8 prec=2 code=2"},
      {"kind 1, 8 digits: precision exactly 0",
       {},
       Field::Real("R8", 1, 8, 9, 8),
       "FieldDef R8 width=9 form=4 mode=4 mark=8 prec=0 code=2"},
      {"kind 1, 9 digits: negative precision gives 0",
       {},
       Field::Real("R9", 1, 8, 9, 9),
       "FieldDef R9 width=9 form=4 mode=4 mark=8 prec=0 code=2"},
      {"kind 1, 255 digits",
       {},
       Field::Real("RD", 1, 8, 9, 255),
       "FieldDef RD width=9 form=4 mode=4 mark=8 prec=0 code=2"},
      {"kind 1, width 255, no digits",
       {},
       Field::Real("RW", 1, 8, 255, 0),
       "FieldDef RW width=255 form=4 mode=4 mark=8 prec=254 code=2"},
      {"kind 1 of 4 bytes",
       {},
       Field::Real("R4", 1, 4, 9, 6),
       "FieldDef R4 width=9 form=2 mode=4 mark=8 prec=2 code=2"},
      {"kind 1 of 6 bytes: four-byte form",
       {},
       Field::Real("R6", 1, 6, 9, 6),
       "FieldDef R6 width=9 form=2 mode=4 mark=8 prec=2 code=2"},
      {"kind 1 after an integer sets mode 4", Field::Int("I", 2).SetDisplayWidth(6), Field::Real("R", 1, 8, 12, 2),
       "FieldDef R width=12 form=4 mode=4 mark=8 prec=9 code=2"},
      {"kind 2 differs from kind 1 only in code 1",
       {},
       Field::Real("K2", 2, 8, 9, 6),
       "FieldDef K2 width=9 form=4 mode=4 mark=8 prec=2 code=1"},
      {"kind 2 of 4 bytes",
       {},
       Field::Real("K2", 2, 4, 9, 9),
       "FieldDef K2 width=9 form=2 mode=4 mark=8 prec=0 code=1"},
      // Kind 3 and above hold no number: their value is an empty text.
      {"kind 3 after a real: form 11, the rest kept but mark and code", real8, Field::Real("K3", 3, 8, 20, 1),
       "FieldDef K3 width=20 form=11 mode=4 mark=8 prec=2 code=2"},
      {"kind 3 first", {}, Field::Real("K3", 3, 4, 20, 1), "FieldDef K3 width=20 form=11 mode=0 mark=8 prec=0 code=2"},
      {"kind 255 after a four-byte real", real4, Field::Real("KFF", 255, 8, 20, 1),
       "FieldDef KFF width=20 form=11 mode=4 mark=8 prec=8 code=2"},
      {"kind 3 after a text keeps its precision", Field::Text("T", 30), Field::Real("K3", 3, 4, 20, 1),
       "FieldDef K3 width=20 form=11 mode=0 mark=8 prec=30 code=2"},
      // Dates, times and choices.
      {"date: precision is the width", real8, Field::Date("DATE"),
       "FieldDef DATE width=8 form=11 mode=4 mark=8 prec=8 code=1"},
      {"time: precision is the width", real8, Field::Time("TIME"),
       "FieldDef TIME width=8 form=11 mode=4 mark=8 prec=8 code=1"},
      {"date of width 6",
       {},
       Field::Date("D6").SetDisplayWidth(6),
       "FieldDef D6 width=6 form=11 mode=0 mark=0 prec=6 code=1"},
      {"choice: precision is the width", real8, Field::Choice("PICK", {"Red", "Orange"}),
       "FieldDef PICK width=6 form=11 mode=4 mark=8 prec=6 code=1"},
      {"choice of width 20",
       {},
       Field::Choice("WIDE", {"A"}).SetDisplayWidth(20),
       "FieldDef WIDE width=20 form=11 mode=0 mark=0 prec=20 code=1"},
  };
  for (const InfoRow &c : cases) {
    SCOPED_TRACE(c.reason);
    Table t;
    // Adding the earlier field to the same table is what puts its values into the shared FieldInfo
    // before the field under test is reached.
    if (c.previous) t.AddField(*c.previous);
    t.AddField(c.field);
    Session s(t.Build());
    ASSERT_EQ(s.Open(), DEZ_STATUS_OK);
    s.Section();
    const Lines lines = s.recorder().Lines();
    // Two events before the fields and two after them, with one or two fields between. The exact
    // count makes sure that the index below hits a field line.
    ASSERT_EQ(lines.size(), c.previous ? 6u : 5u);
    // The last field's line stands just before FieldDefsEnd and SectionParam, with or without a
    // field before it.
    EXPECT_EQ(lines[lines.size() - 3], c.expected);
  }
}

}  // namespace
