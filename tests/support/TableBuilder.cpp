// The table writer: lays out the definition file block by block and the data file record by record.
#include "tests/support/TableBuilder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/ScratchDir.h"

namespace deztest {

namespace {

constexpr uint32_t kDescTablePos = 40;
constexpr uint32_t kDescSize = 16;

// Writes `bytes` over what stands at `pos`, growing `out` with zeros when they reach past its end.
// A negative position writes nothing; MakePlan yields one for a header word when the header
// lengths are negative enough, as l1 = -3 puts L2 at -1.
void Put(Bytes &out, int64_t pos, const Bytes &bytes) {
  if (pos < 0) return;
  const size_t end = static_cast<size_t>(pos) + bytes.size();
  if (out.size() < end) out.resize(end, 0);
  std::copy(bytes.begin(), bytes.end(), out.begin() + pos);
}

void PutWord(Bytes &out, int64_t pos, uint16_t v) { Put(out, pos, Le16(v)); }

// Counts the digits a numeric string stores, without the characters its display adds. A picture
// decides alone, by its '0' characters: "000-00-0000" gives 9. Otherwise subtype 3 takes 2 off the
// width and subtype 4 takes 4, stopping at 0 so that the unsigned result cannot wrap.
uint8_t DigitPlaces(uint8_t subtype, uint8_t width, const std::optional<std::string> &picture) {
  if (picture) return static_cast<uint8_t>(std::count(picture->begin(), picture->end(), '0'));
  if (subtype == 3) return width >= 2 ? width - 2 : 0;
  if (subtype == 4) return width >= 4 ? width - 4 : 0;
  return width;
}

template <typename T>
Value LittleEndian(T v) {
  Value value{Value::Kind::Raw, Bytes(sizeof v)};
  std::memcpy(value.bytes.data(), &v, sizeof v);  // x86-64 is little-endian, as the files are
  return value;
}

// The per-field parts of the layout that the bytes depend on.
struct FieldPlan {
  uint16_t dataOffset;
  uint16_t nameOffset;
  uint8_t subtype;
  // The field's own number kind, or the picture's text area offset when it has one.
  uint8_t numberKind;
  // Offset of the choice list or picture in the text area, -1 for a field with neither.
  int32_t textOffset;
};

}  // namespace

Field Field::Text(std::string name, uint8_t length, std::optional<uint8_t> displayWidth) {
  Field f;
  f.name = std::move(name);
  f.type = 1;
  f.dataLength = length;
  f.displayWidth = displayWidth.value_or(length);
  return f;
}

Field Field::NumericString(std::string name, uint8_t subtype, uint8_t width, std::optional<std::string> picture) {
  Field f;
  f.name = std::move(name);
  f.type = 2;
  f.subtype = subtype;
  f.displayWidth = width;
  // Must come before the move below, which empties `picture`.
  f.dataLength = DigitPlaces(subtype, width, picture);
  f.picture = std::move(picture);
  return f;
}

Field Field::Int(std::string name, uint8_t length) {
  Field f;
  f.name = std::move(name);
  f.type = 3;
  f.numberKind = 0;
  f.dataLength = length;
  f.displayWidth = 11;
  return f;
}

Field Field::Real(std::string name, uint8_t kind, uint8_t length, uint8_t displayWidth, uint8_t digitCount) {
  Field f;
  f.name = std::move(name);
  f.type = 3;
  f.numberKind = kind;
  f.dataLength = length;
  f.displayWidth = displayWidth;
  f.digitCount = digitCount;
  return f;
}

Field Field::Date(std::string name) {
  Field f;
  f.name = std::move(name);
  f.type = 4;
  f.displayWidth = 8;
  f.dataLength = 6;
  return f;
}

// Shares Date's 6 stored and 8 displayed bytes; the type code alone differs.
Field Field::Time(std::string name) {
  Field f = Date(std::move(name));
  f.type = 5;
  return f;
}

// Sets no subtype, so MakePlan assigns the list a free index. The display width is that of the
// longest choice, at least 1 and at most 255, the largest value its byte holds.
Field Field::Choice(std::string name, std::vector<std::string> choices) {
  Field f;
  f.name = std::move(name);
  f.type = 8;
  f.dataLength = 1;
  size_t width = 1;
  for (const std::string &c : choices) width = std::max(width, c.size());
  f.displayWidth = static_cast<uint8_t>(std::min<size_t>(width, 255));
  f.choices = std::move(choices);
  return f;
}

Field Field::Empty(std::string name, uint8_t type, uint8_t length) { return Raw(std::move(name), type, length); }

Field Field::Raw(std::string name, uint8_t type, uint8_t length) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.dataLength = length;
  f.displayWidth = length;
  return f;
}

// Text is padded with spaces or cut to the field's length by Build, while Chars goes into the
// record at its own length, even past the end of the field.
Value Text(const std::string &text) { return {Value::Kind::Text, Bytes(text.begin(), text.end())}; }
Value Chars(const std::string &text) { return {Value::Kind::Raw, Bytes(text.begin(), text.end())}; }
// The C++ type sets how many bytes are written, not the field: an Int16 in a 4-byte field fills
// the first two and leaves the others zero.
Value Int8(int8_t v) { return LittleEndian(v); }
Value Int16(int16_t v) { return LittleEndian(v); }
Value Int32(int32_t v) { return LittleEndian(v); }
Value Int64(int64_t v) { return LittleEndian(v); }
Value Float(float v) { return LittleEndian(v); }
Value Double(double v) { return LittleEndian(v); }
Value Raw(Bytes bytes) { return {Value::Kind::Raw, std::move(bytes)}; }

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

int Table::AddField(Field field) {
  fields_.push_back(std::move(field));
  return static_cast<int>(fields_.size()) - 1;
}

// Fields have to be added before the records that use them, as the count is checked here. A record
// may have fewer values than fields; the bytes of the rest stay zero.
void Table::AddRecord(std::vector<Value> values, uint8_t status) {
  if (values.size() > fields_.size()) throw std::invalid_argument("AddRecord: more values than fields");
  records_.push_back({false, status, std::move(values), {}});
}

// The bytes go into the data file as they are, with no status byte added and no fitting to the
// record length.
void Table::AddRawRecord(Bytes bytes) { records_.push_back({true, 0, {}, std::move(bytes)}); }

void Table::SetHeaderLengths(int16_t l1, int16_t l2) {
  l1_ = l1;
  l2_ = l2;
}

// Replaces the stored word and nothing else: the areas keep their real sizes and places, so the
// file can state a length that disagrees with its content.
void Table::OverrideWord(Word word, uint16_t value) { wordOverride_[static_cast<int>(word)] = value; }

// Repeated calls for one area add up. Except for the trailer, the extra bytes count in the length
// word of their area and push later areas back.
void Table::AddExtraBytes(Area area, Bytes bytes) {
  Bytes &extra = extra_[static_cast<int>(area)];
  extra.insert(extra.end(), bytes.begin(), bytes.end());
}

void Table::SetRecordLength(uint32_t length) { recordLength_ = length; }

// Patches are applied in the order of the calls, after the whole file is laid out, so a later one
// wins where two overlap.
void Table::PatchDefinition(uint32_t offset, Bytes bytes) { definitionPatches_.push_back({offset, std::move(bytes)}); }
void Table::PatchData(uint32_t offset, Bytes bytes) { dataPatches_.push_back({offset, std::move(bytes)}); }
void Table::CutDefinition(uint32_t size) { definitionCut_ = size; }
void Table::CutData(uint32_t size) { dataCut_ = size; }

namespace {

// Everything about the definition file's layout, computed once for ComputeLayout and Build alike.
struct Plan {
  Layout layout;
  std::vector<FieldPlan> fields;
  Bytes choiceTable;
  Bytes nameArea;
  Bytes textArea;
};

// The steps depend on each other: choice indexes size the choice table, the text area gives the
// offsets stored in it, and the file positions need the final size of every area. Throws
// std::invalid_argument when a choice index or a picture offset would not fit its byte.
Plan MakePlan(const std::vector<Field> &fields, int16_t l1, int16_t l2, const std::optional<uint16_t> (&overrides)[6],
              const Bytes (&extra)[5], std::optional<uint32_t> recordLength) {
  Plan plan;
  Layout &layout = plan.layout;
  const size_t n = fields.size();
  plan.fields.resize(n);

  // Data offsets and the record length.
  uint32_t running = 1;
  uint32_t dataSum = 0;
  for (size_t i = 0; i < n; ++i) {
    // Byte 0 of a record is the status, so data starts at 1: lengths 10 and 4 give offsets 1 and
    // 11. An explicit offset does not move the running one, which still advances by the field's
    // length.
    plan.fields[i].dataOffset = fields[i].dataOffset.value_or(static_cast<uint16_t>(running));
    running += fields[i].dataLength;
    dataSum += fields[i].dataLength;
  }
  layout.recordDataLen = static_cast<uint16_t>(dataSum);
  const int32_t fieldCount = static_cast<int32_t>(n);
  // With 20 data bytes, 8 fields give 20 + 0 + 3 = 23 and 9 fields give 20 + 1 + 3 = 24. The count
  // is signed so that a table without fields gets -1 / 8 = 0, not a huge unsigned quotient.
  layout.recordLength = recordLength.value_or(layout.recordDataLen + (fieldCount - 1) / 8 + 3);

  // Choice indexes: explicit subtypes first, then the next free index for each list without one.
  std::vector<bool> taken(256, false);
  // A pass of its own, so that an automatic index cannot collide with an explicit one on a later
  // field. If the third list asks for index 1, the two before it get 0 and 2.
  for (const Field &f : fields) {
    if (f.choices && f.subtype) taken[*f.subtype] = true;
  }
  int nextIndex = 0;
  int choiceEntries = 0;
  for (size_t i = 0; i < n; ++i) {
    const Field &f = fields[i];
    uint8_t subtype = f.subtype.value_or(0);
    if (f.choices && !f.subtype) {
      while (nextIndex < 256 && taken[static_cast<size_t>(nextIndex)]) ++nextIndex;
      if (nextIndex == 256) throw std::invalid_argument("Build: more than 256 choice lists");
      subtype = static_cast<uint8_t>(nextIndex);
      taken[static_cast<size_t>(nextIndex)] = true;
    }
    // The table has to reach the highest index, whatever the number of lists: a single list at
    // index 5 needs 6 entries, 36 bytes, with the first five left zero.
    if (f.choices) choiceEntries = std::max(choiceEntries, subtype + 1);
    plan.fields[i].subtype = subtype;
    plan.fields[i].numberKind = f.numberKind;
  }

  // Text area: choice lists and pictures in field order.
  for (size_t i = 0; i < n; ++i) {
    const Field &f = fields[i];
    plan.fields[i].textOffset = -1;
    if (f.choices) {
      plan.fields[i].textOffset = static_cast<int32_t>(plan.textArea.size());
      // A list is a count byte followed by zero-terminated choices: "No" and "Yes" take 1 + 3 + 4
      // = 8 bytes.
      plan.textArea.push_back(static_cast<uint8_t>(f.choices->size()));
      for (const std::string &c : *f.choices) {
        plan.textArea.insert(plan.textArea.end(), c.begin(), c.end());
        plan.textArea.push_back(0);
      }
    }
    if (f.picture) {
      const size_t offset = plan.textArea.size();
      // The offset is stored in the one-byte number kind below. Long choice lists in earlier
      // fields use up that range, so fields with pictures may have to come before them.
      if (offset > 255) throw std::invalid_argument("Build: picture placed past text area offset 255");
      plan.fields[i].textOffset = static_cast<int32_t>(offset);
      plan.fields[i].numberKind = static_cast<uint8_t>(offset);
      plan.textArea.insert(plan.textArea.end(), f.picture->begin(), f.picture->end());
      plan.textArea.push_back(0);
    }
  }
  // Appended after all the offsets are fixed, so extra bytes shift no list or picture.
  plan.textArea.insert(plan.textArea.end(), extra[static_cast<int>(Area::TextArea)].begin(),
                       extra[static_cast<int>(Area::TextArea)].end());

  // Choice table: entry bytes 4-5 hold the list's offset from the text area's start.
  plan.choiceTable.assign(6 * static_cast<size_t>(choiceEntries), 0);
  for (size_t i = 0; i < n; ++i) {
    if (!fields[i].choices) continue;
    // Fields with the same explicit subtype share an entry, and the last one's list is the one it
    // points to.
    const size_t entry = 6 * size_t{plan.fields[i].subtype};
    const Bytes word = Le16(static_cast<uint16_t>(plan.fields[i].textOffset));
    plan.choiceTable[entry + 4] = word[0];
    plan.choiceTable[entry + 5] = word[1];
  }
  plan.choiceTable.insert(plan.choiceTable.end(), extra[static_cast<int>(Area::ChoiceTable)].begin(),
                          extra[static_cast<int>(Area::ChoiceTable)].end());

  // Name area: packed names, or each at its explicit offset.
  uint32_t nameCursor = 0;
  for (size_t i = 0; i < n; ++i) {
    const Field &f = fields[i];
    const uint32_t offset = f.nameOffset.value_or(static_cast<uint16_t>(nameCursor));
    plan.fields[i].nameOffset = static_cast<uint16_t>(offset);
    Bytes name(f.name.begin(), f.name.end());
    name.push_back(0);
    Put(plan.nameArea, offset, name);
    // Packed names follow each other with their zero byte: "ID" and "NAME" get 0 and 3. An
    // explicit offset leaves the cursor alone, so it can make names overlap on purpose, the later
    // one overwriting.
    if (!f.nameOffset) nameCursor = offset + static_cast<uint32_t>(name.size());
  }
  plan.nameArea.insert(plan.nameArea.end(), extra[static_cast<int>(Area::NameArea)].begin(),
                       extra[static_cast<int>(Area::NameArea)].end());

  const uint32_t descTableSize = kDescSize * static_cast<uint32_t>(n) +
                                 static_cast<uint32_t>(extra[static_cast<int>(Area::DescriptorTable)].size());
  layout.descTablePos = kDescTablePos;
  // Three fields without extra bytes take 48 bytes, so L4 lies at 88 and the choice table at 90.
  // L4, L5 and the text length each stand right before the area they measure.
  layout.l4Pos = kDescTablePos + descTableSize;
  layout.choiceTablePos = layout.l4Pos + 2;
  layout.l5Pos = layout.choiceTablePos + static_cast<uint32_t>(plan.choiceTable.size());
  layout.nameAreaPos = layout.l5Pos + 2;
  layout.textLengthPos = layout.nameAreaPos + static_cast<uint32_t>(plan.nameArea.size());
  layout.textAreaPos = layout.textLengthPos + 2;
  layout.definitionSize = layout.textAreaPos + static_cast<uint32_t>(plan.textArea.size()) +
                          static_cast<uint32_t>(extra[static_cast<int>(Area::Trailer)].size());
  layout.l2Pos = 2 + int64_t{l1};
  // L3 ends where the descriptor table starts when l1 + l2 is 34: 4 + 34 = 38, and the word takes
  // 2 bytes. Other lengths move the word but not the table, which stays at 40.
  layout.l3Pos = 4 + int64_t{l1} + int64_t{l2};
  for (int64_t wordPos : {layout.l2Pos, layout.l3Pos}) {
    // Long header blocks can put a word past the last area, and the file grows to hold it. A
    // negative position is left out here, as Put skips it too.
    if (wordPos >= 0) layout.definitionSize = std::max(layout.definitionSize, static_cast<uint32_t>(wordPos + 2));
  }

  // In the order of Word's values, which index the overrides and layout.words as well.
  const uint16_t computed[6] = {
      static_cast<uint16_t>(l1),
      static_cast<uint16_t>(l2),
      static_cast<uint16_t>(descTableSize),
      static_cast<uint16_t>(plan.choiceTable.size()),
      static_cast<uint16_t>(plan.nameArea.size()),
      static_cast<uint16_t>(plan.textArea.size()),
  };
  for (int w = 0; w < 6; ++w) layout.words[w] = overrides[w].value_or(computed[w]);

  for (size_t i = 0; i < n; ++i) {
    layout.dataOffsets.push_back(plan.fields[i].dataOffset);
    layout.nameOffsets.push_back(plan.fields[i].nameOffset);
    layout.subtypes.push_back(plan.fields[i].subtype);
    layout.textOffsets.push_back(plan.fields[i].textOffset);
  }
  return plan;
}

void ApplyFaults(Bytes &file, const std::vector<std::pair<uint32_t, const Bytes *>> &patches,
                 std::optional<uint32_t> cut) {
  for (const auto &[offset, bytes] : patches) Put(file, offset, *bytes);
  // Cutting comes after the patches, so it also removes what they added past the end; a cut beyond
  // the file's size does nothing.
  if (cut && *cut < file.size()) file.resize(*cut);
}

}  // namespace

// Gives the same layout as Build without making the files, so a test can look up a position and
// then patch it. Neither takes patches or cuts into account in the offsets.
Layout Table::ComputeLayout() const {
  Plan plan = MakePlan(fields_, l1_, l2_, wordOverride_, extra_, recordLength_);
  uint32_t offset = 0;
  for (const Record &r : records_) {
    plan.layout.recordOffsets.push_back(offset);
    offset += r.raw ? static_cast<uint32_t>(r.bytes.size()) : plan.layout.recordLength;
  }
  return plan.layout;
}

TableFiles Table::Build() const {
  Plan plan = MakePlan(fields_, l1_, l2_, wordOverride_, extra_, recordLength_);
  TableFiles files;
  Layout &layout = plan.layout;
  Bytes &def = files.definition;
  def.assign(layout.definitionSize, 0);

  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field &f = fields_[i];
    const FieldPlan &p = plan.fields[i];
    Bytes d(kDescSize, 0);
    d[0] = static_cast<uint8_t>(p.nameOffset);
    d[1] = static_cast<uint8_t>(p.nameOffset >> 8);
    d[2] = f.type;
    d[3] = f.displayWidth;
    // Taken from the plan, not the field, because a picture replaces the number kind with its
    // offset.
    d[4] = p.numberKind;
    d[5] = f.digitCount;
    d[6] = p.subtype;
    d[7] = f.dataLength;
    d[8] = f.byte8;
    d[9] = static_cast<uint8_t>(p.dataOffset);
    d[10] = static_cast<uint8_t>(p.dataOffset >> 8);
    d[11] = f.byte11;
    d[12] = f.byte12;
    d[13] = f.byte13;
    d[14] = static_cast<uint8_t>(f.word14);
    d[15] = static_cast<uint8_t>(f.word14 >> 8);
    Put(def, layout.DescriptorPos(static_cast<int>(i)), d);
  }
  // The index one past the last field gives the position right after the last descriptor.
  Put(def, layout.DescriptorPos(static_cast<int>(fields_.size())), extra_[static_cast<int>(Area::DescriptorTable)]);
  PutWord(def, layout.l4Pos, layout.words[static_cast<int>(Word::L4)]);
  Put(def, layout.choiceTablePos, plan.choiceTable);
  PutWord(def, layout.l5Pos, layout.words[static_cast<int>(Word::L5)]);
  Put(def, layout.nameAreaPos, plan.nameArea);
  PutWord(def, layout.textLengthPos, layout.words[static_cast<int>(Word::TextLength)]);
  Put(def, layout.textAreaPos, plan.textArea);
  Put(def, layout.textAreaPos + static_cast<int64_t>(plan.textArea.size()), extra_[static_cast<int>(Area::Trailer)]);
  // The header words go last: with long header blocks they lie inside or past the areas above.
  PutWord(def, 0, layout.words[static_cast<int>(Word::L1)]);
  PutWord(def, layout.l2Pos, layout.words[static_cast<int>(Word::L2)]);
  PutWord(def, layout.l3Pos, layout.words[static_cast<int>(Word::L3)]);

  for (const Record &r : records_) {
    layout.recordOffsets.push_back(static_cast<uint32_t>(files.data.size()));
    if (r.raw) {
      files.data.insert(files.data.end(), r.bytes.begin(), r.bytes.end());
      continue;
    }
    Bytes rec(layout.recordLength, 0);
    // SetRecordLength can make the record empty, which leaves no byte for the status.
    if (!rec.empty()) rec[0] = r.status;
    for (size_t i = 0; i < r.values.size(); ++i) {
      const Value &v = r.values[i];
      if (v.kind == Value::Kind::Zero) continue;
      Bytes bytes = v.bytes;
      // "AB" in a 5-byte field becomes "AB" and three spaces; a longer text loses its end.
      if (v.kind == Value::Kind::Text) bytes.resize(fields_[i].dataLength, ' ');
      const size_t at = plan.fields[i].dataOffset;
      // Bounded by the record, not the field: a raw value longer than its field runs into the next
      // one, whose own value then overwrites it. A short record length drops what does not fit.
      for (size_t k = 0; k < bytes.size() && at + k < rec.size(); ++k) rec[at + k] = bytes[k];
    }
    files.data.insert(files.data.end(), rec.begin(), rec.end());
  }

  // Holds pointers to the table's own patch bytes, which stay in place while Build runs, to avoid
  // copying them.
  std::vector<std::pair<uint32_t, const Bytes *>> patches;
  for (const Patch &p : definitionPatches_) patches.emplace_back(p.offset, &p.bytes);
  ApplyFaults(def, patches, definitionCut_);
  patches.clear();
  for (const Patch &p : dataPatches_) patches.emplace_back(p.offset, &p.bytes);
  ApplyFaults(files.data, patches, dataCut_);

  // `layout` refers into `plan`, so it is moved out last, after the record offsets have been
  // added.
  files.layout = std::move(layout);
  return files;
}

std::string WriteTableFiles(const std::string &dir, const std::string &name, const Table &table,
                            const std::string &dataExtension) {
  const TableFiles files = table.Build();
  WriteFile(dir + "/" + name + ".DBD", files.definition);
  WriteFile(dir + "/" + name + "." + dataExtension, files.data);
  return dir + "/" + name + ".DBD";
}

// Writes a data file of `records` copies of the table's first record, for large inputs without
// building each record. The table needs at least one record, and its built data must hold at least
// a full record length, since that many bytes are copied from its start.
std::string WriteRepeatedTable(const std::string &dir, const std::string &name, const Table &table, size_t records) {
  const TableFiles files = table.Build();
  WriteFile(dir + "/" + name + ".DBD", files.definition);
  const size_t length = files.layout.recordLength;
  constexpr size_t kBlockRecords = 4096;
  std::string block;
  for (size_t i = 0; i < kBlockRecords; ++i)
    block.append(files.data.begin(), files.data.begin() + static_cast<std::ptrdiff_t>(length));
  std::ofstream out(dir + "/" + name + ".DBM", std::ios::binary | std::ios::trunc);
  for (size_t done = 0; done < records; done += kBlockRecords) {
    // The last write is cut to what remains: 10000 records go out as 4096, 4096 and 1808.
    out.write(block.data(), static_cast<std::streamsize>(std::min(kBlockRecords, records - done) * length));
  }
  return dir + "/" + name + ".DBD";
}

}  // namespace deztest
