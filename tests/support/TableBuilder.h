// TableBuilder: writes the two files of a DataEase 4.x table (definition file and data file) from a list
// of fields and records, for tests, fuzz seeds, benchmarks and the sample table. It is the independent
// writer that checks the filter's readers, so it shares no code with them. Everything is built in
// memory; a Table may be built any number of times, and each Build returns fresh bytes.
//
//   deztest::Table t;
//   t.AddField(deztest::Field::Text("NAME", 20));
//   t.AddField(deztest::Field::Int("AGE", 2));
//   t.AddRecord({deztest::Text("Smith"), deztest::Int16(42)});
//   deztest::TableFiles files = t.Build();  // files.definition, files.data, files.layout
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace deztest {

using Bytes = std::vector<uint8_t>;

// Field: one field of the table, i.e. one 16-byte descriptor plus its name, choice list or picture.
// The members are the descriptor's bytes; set them directly or start from one of the makers below.
struct Field {
  std::string name;
  uint8_t type = 1;
  uint8_t displayWidth = 0;
  uint8_t numberKind = 0;  // numeric strings with a picture: set by the builder to the picture's offset
  uint8_t digitCount = 0;
  std::optional<uint8_t> subtype;  // absent: 0, or for a field with a choice list the next free choice index
  uint8_t dataLength = 0;
  uint8_t byte8 = 0;
  std::optional<uint16_t> dataOffset;  // absent: 1 + the data lengths of all earlier fields
  uint8_t byte11 = 0;
  uint8_t byte12 = 0;
  uint8_t byte13 = 0;
  uint16_t word14 = 0;
  std::optional<uint16_t> nameOffset;               // absent: names packed in field order from the area's start
  std::optional<std::vector<std::string>> choices;  // a choice list in the text area (type 8 normally)
  std::optional<std::string> picture;               // a picture in the text area (type 2, subtype 127)

  // Type 1; displayWidth defaults to the data length.
  static Field Text(std::string name, uint8_t length, std::optional<uint8_t> displayWidth = {});
  // Type 2 with the given layout subtype and display width. The data length is the number of stored
  // digit places: width - 2 for subtype 3, width - 4 for subtype 4 (at least 0), the "0" places of the
  // picture for subtype 127, else the width. A picture is placed in the text area (numberKind = its offset).
  static Field NumericString(std::string name, uint8_t subtype, uint8_t width, std::optional<std::string> picture = {});
  // Type 3, kind 0, of `length` bytes; display width 6.
  static Field Int(std::string name, uint8_t length);
  // Type 3 of kind 1 or 2 (or any other kind).
  static Field Real(std::string name, uint8_t kind, uint8_t length, uint8_t displayWidth, uint8_t digitCount);
  // Types 4 and 5: display width 8, data length 6.
  static Field Date(std::string name);
  static Field Time(std::string name);
  // Type 8, one stored byte, display width = the longest choice (at least 1).
  static Field Choice(std::string name, std::vector<std::string> choices);
  // Types 0, 6 or 7 (any type code, in fact): no value.
  static Field Empty(std::string name, uint8_t type = 0, uint8_t length = 0);
  // Any type code, valid or not, with the given data length; display width = length.
  static Field Raw(std::string name, uint8_t type, uint8_t length);

  // Chainable setters for the members most often changed.
  Field &SetDataOffset(uint16_t offset) {
    dataOffset = offset;
    return *this;
  }
  Field &SetDataLength(uint8_t length) {
    dataLength = length;
    return *this;
  }
  Field &SetDisplayWidth(uint8_t width) {
    displayWidth = width;
    return *this;
  }
  Field &SetSubtype(uint8_t value) {
    subtype = value;
    return *this;
  }
  Field &SetNameOffset(uint16_t offset) {
    nameOffset = offset;
    return *this;
  }
  Field &SetByte13(uint8_t value) {
    byte13 = value;
    return *this;
  }
};

// Value: the stored bytes of one field in one record, encoded against the field when the table is built.
struct Value {
  enum class Kind { Zero, Text, Raw };
  Kind kind = Kind::Zero;  // Zero: the field's bytes stay 0
  Bytes bytes;
};

// Text: the characters, padded with spaces to the field's data length and cut at it.
Value Text(const std::string &text);
// Chars: the characters as they are, neither padded nor cut (the rest of the field stays 0).
Value Chars(const std::string &text);
Value Int8(int8_t v);
Value Int16(int16_t v);  // little-endian
Value Int32(int32_t v);  // little-endian
Value Int64(int64_t v);  // little-endian
Value Float(float v);    // the 4 bytes of the IEEE value, little-endian
Value Double(double v);  // the 8 bytes of the IEEE value, little-endian
Value Raw(Bytes bytes);  // exactly these bytes from the field's first byte (may run past its length)
inline Value Zero() { return {}; }

// Where Table::AddExtraBytes appends raw bytes: at the end of that block, counted in its length word
// (the Trailer follows the text area and counts in no word).
enum class Area { DescriptorTable, ChoiceTable, NameArea, TextArea, Trailer };
// The length words of the definition file, in file order.
enum class Word { L1, L2, L3, L4, L5, TextLength };

// Layout: where the builder put things, so tests can state what the filter must find.
struct Layout {
  uint32_t descTablePos = 40;
  uint32_t l4Pos = 0;           // the choice table's length word
  uint32_t choiceTablePos = 0;  // first byte of the choice table (after its length word)
  uint32_t l5Pos = 0;
  uint32_t nameAreaPos = 0;
  uint32_t textLengthPos = 0;
  uint32_t textAreaPos = 0;
  uint32_t definitionSize = 0;          // bytes of the definition file before patches and cuts
  int64_t l2Pos = 0;                    // 2 + L1 (may lie past the descriptor table)
  int64_t l3Pos = 0;                    // 4 + L1 + L2
  uint16_t words[6] = {};               // the value written for each Word (by Word order)
  uint16_t recordDataLen = 0;           // sum of the data lengths, modulo 65536
  uint32_t recordLength = 0;            // bytes per record in the data file
  std::vector<uint16_t> dataOffsets;    // per field
  std::vector<uint16_t> nameOffsets;    // per field, from nameAreaPos
  std::vector<uint8_t> subtypes;        // per field, as written
  std::vector<int32_t> textOffsets;     // per field: its choice list or picture from textAreaPos, or -1
  std::vector<uint32_t> recordOffsets;  // data file offset of each record added by AddRecord / AddRawRecord

  uint32_t DescriptorPos(int field) const { return descTablePos + 16u * static_cast<uint32_t>(field); }
};

struct TableFiles {
  Bytes definition;
  Bytes data;
  Layout layout;
};

// Table: the fields and records of one table plus the faults to build into its files.
class Table {
 public:
  // AddField: appends a field; returns its index.
  int AddField(Field field);
  // AddRecord: a record with one value per field in field order (missing values are zero) and the
  // given status byte. Bytes that would fall past the record's end are dropped.
  void AddRecord(std::vector<Value> values, uint8_t status = 0);
  // AddRawRecord: appends exactly these bytes to the data file, whatever the record length.
  void AddRawRecord(Bytes bytes);

  // Header block lengths (L1, L2; signed 16-bit as the file stores them). They decide where L2's and
  // L3's words lie; the descriptor table starts at 40 whatever they are. Default: L1 = 34, L2 = 0, so
  // that L3's word takes offsets 38-39 right before the descriptors. Words placed at or past 40 overwrite
  // what lies there (extending the file with zeros); a word at a negative position is not written.
  void SetHeaderLengths(int16_t l1, int16_t l2);
  // OverrideWord: writes `value` for that length word instead of the computed one; the blocks stay where
  // their real contents put them (a lying word). For L1 and L2 use SetHeaderLengths to move blocks.
  void OverrideWord(Word word, uint16_t value);
  // AddExtraBytes: raw bytes appended to the end of an area; they count in the area's length word
  // unless it is overridden. Extra descriptor table bytes make L3 a length that is no multiple of 16.
  void AddExtraBytes(Area area, Bytes bytes);
  // SetRecordLength: the stride of records made by AddRecord instead of the computed length.
  void SetRecordLength(uint32_t length);

  // Faults applied to the built bytes, in this order: patches (extending the file with zeros when they
  // reach past its end), then cuts.
  void PatchDefinition(uint32_t offset, Bytes bytes);
  void PatchData(uint32_t offset, Bytes bytes);
  void CutDefinition(uint32_t size);
  void CutData(uint32_t size);

  const std::vector<Field> &Fields() const { return fields_; }
  Field &FieldAt(int index) { return fields_.at(static_cast<size_t>(index)); }

  // Layout: the positions Build would use (faults included).
  Layout ComputeLayout() const;
  TableFiles Build() const;

 private:
  struct Record {
    bool raw = false;
    uint8_t status = 0;
    std::vector<Value> values;
    Bytes bytes;
  };
  struct Patch {
    uint32_t offset;
    Bytes bytes;
  };

  std::vector<Field> fields_;
  std::vector<Record> records_;
  int16_t l1_ = 34;
  int16_t l2_ = 0;
  std::optional<uint16_t> wordOverride_[6];
  Bytes extra_[5];
  std::optional<uint32_t> recordLength_;
  std::vector<Patch> definitionPatches_;
  std::vector<Patch> dataPatches_;
  std::optional<uint32_t> definitionCut_;
  std::optional<uint32_t> dataCut_;
};

// WriteTableFiles: the table's files NAME.DBD and NAME.<dataExtension> in `dir`; the definition's path.
std::string WriteTableFiles(const std::string &dir, const std::string &name, const Table &table,
                            const std::string &dataExtension = "DBM");

// WriteRepeatedTable: as WriteTableFiles, but the data file holds `records` copies of the first record
// of `table`, written a block at a time (millions of records for volume, without building each).
std::string WriteRepeatedTable(const std::string &dir, const std::string &name, const Table &table, size_t records);

// Little-endian helpers for expected bytes in tests.
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);

}  // namespace deztest
