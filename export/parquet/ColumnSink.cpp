/*
 * Turns a table's records into Parquet columns and cuts those into row groups for the file writer.
 * Values arrive field by field through OnValue, and OnRecordEnd or OnRecordDropped closes the
 * record; between records the columns all hold the same number of rows, which the row groups count
 * on. Records reach the FileWriter in one of two ways: a sink tied to a RowGroups by FillGroups
 * fills its current columns directly, or sets from a ColumnPool are got, filled, claimed as pieces
 * and passed to Take. RowGroups::Finish comes last, as it writes the records still waiting.
 */
#include "export/parquet/ColumnSink.h"

#include <algorithm>
#include <cstring>

#include "export/FieldNames.h"
#include "host/Render.h"

namespace dezparquet {

std::vector<ColumnSpec> ColumnsOf(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names,
                                  bool raw) {
  std::vector<ColumnSpec> columnSpecs;
  for (size_t i = 0; i < fields.size(); ++i) {
    ColumnSpec columnSpec;
    // With fewer names than fields, the remaining fields keep their own names.
    columnSpec.name = i < names.size() ? names[i] : fields[i].name;
    // A Parquet name is UTF-8: raw bytes past 0x7F would make readers refuse the file.
    if (raw) columnSpec.name = dez::CodePointText(columnSpec.name);
    switch (fields[i].type) {
      case dezhost::ValueType::kInt32:
        columnSpec.kind = Kind::kInt32;
        break;
      case dezhost::ValueType::kInt64:
        columnSpec.kind = Kind::kInt64;
        break;
      case dezhost::ValueType::kFloat32:
        columnSpec.kind = Kind::kFloat;
        break;
      case dezhost::ValueType::kFloat64:
        columnSpec.kind = Kind::kDouble;
        break;
      case dezhost::ValueType::kDate:
        columnSpec.kind = Kind::kDate;
        break;
      case dezhost::ValueType::kTime:
        columnSpec.kind = Kind::kTime;
        break;
      default:
        columnSpec.kind = raw ? Kind::kBytes : Kind::kString;
    }
    columnSpecs.push_back(std::move(columnSpec));
  }
  return columnSpecs;
}

std::string SchemaText(const std::string &name, const std::vector<ColumnSpec> &columnSpecs) {
  std::string text = "message " + name + " {\n";
  for (const ColumnSpec &columnSpec : columnSpecs) {
    // Both tables are indexed by the numeric value of Kind, so their entries must stay in its
    // order.
    static constexpr const char *kNotation[] = {"int32",  "int64",  "float", "double",
                                                "binary", "binary", "int32", "int64"};
    static constexpr const char *kLogical[] = {"", "", "", "", " (STRING)", "", " (DATE)", " (TIME(MICROS,false))"};
    const auto k = static_cast<size_t>(columnSpec.kind);
    text += std::string("  optional ") + kNotation[k] + " " + columnSpec.name + kLogical[k] + ";\n";
  }
  return text + "}\n";
}

uint64_t DefaultRowGroupRecords(const std::vector<dezhost::Field> &fields) {
  // Measured on the benchmark table (bench/run-e2e): 131,072 records a group wrote the smallest file
  // (each group's dictionaries fit its own values), as fast as 1M at -j 1 and faster on all cores,
  // in a quarter of the memory; DuckDB's own writer takes 122,880.
  constexpr uint64_t kRecords = 131072;
  constexpr uint64_t kBytes = uint64_t{64} << 20;
  // Starting at 1 keeps the division below defined for a table without fields.
  uint64_t perRecord = 1;
  for (const dezhost::Field &field : fields) {
    const size_t width = Width(ColumnsOf({field}, {field.name}, false)[0].kind);
    // One byte marks null or not; a text adds its 4-byte length and the field's width. Ten text
    // fields of width 100 make 1 + 10 * 105 = 1051 bytes, and 67108864 / 1051 gives 63852 records.
    perRecord += 1 + (width != 0 ? width : 4 + field.width);
  }
  // Records of up to 512 bytes get the full 131,072. Past about 67 KB a record the lower bound
  // wins, and the group grows beyond 64 MB.
  return std::clamp<uint64_t>(kBytes / perRecord, 1000, kRecords);
}

// The specs and the codec are kept by reference and the columns by pointer, so they must outlive
// their use here.
ColumnSink::ColumnSink(const std::vector<ColumnSpec> &columnSpecs, dezhost::TextCodec &codec,
                       std::vector<ColumnData> &columns, const std::atomic<bool> *stop, dez::ProgressTap *tap)
    : columnSpecs_(columnSpecs),
      codec_(codec),
      columns_(&columns),
      stop_(stop),
      tap_(tap),
      marks_(columnSpecs.size(), 0) {}

void ColumnSink::FillGroups(RowGroups &groups) {
  groups_ = &groups;
  // This pointer stays good from one row group to the next because Flush refills the same vector
  // object.
  columns_ = &groups.current();
}

// Most texts hold no byte the codec would change (ASCII, in an encoding that keeps it): copied while
// looked at, as the text formats do, rather than looked at by the codec and then copied.
__attribute__((always_inline)) inline void ColumnSink::Text(ColumnData &column, std::string_view stored) {
  // The size moves only with Advance, so a copy given up at a byte the codec changes leaves
  // nothing behind, and the decoded text is written instead.
  char *o = column.values.Room(4 + stored.size());
  if (dezhost::CopyUnmarked(o + 4, stored, codec_.Changed()) != nullptr) {
    const auto length = static_cast<uint32_t>(stored.size());
    // A plain Parquet byte array is its 4-byte length, then its bytes: "abc" takes 7.
    std::memcpy(o, &length, 4);
    column.values.Advance(4 + stored.size());
    column.present.push_back(1);
    ++column.count;
    return;
  }
  column.Bytes(codec_.Decode(stored));
}

// Inlined into OnValue: a call per value costs as much as most values take.
__attribute__((always_inline)) inline void ColumnSink::Put(size_t field, const dezhost::Value &value) {
  ColumnData &column = (*columns_)[field];
  const Kind kind = columnSpecs_[field].kind;
  using dezhost::ValueType;
  // Each path adds exactly one row, a value or a null. Integers and floats may widen to the larger
  // kind, but are never narrowed.
  switch (value.type) {
    case ValueType::kNull:
      return column.Null();
    case ValueType::kText:
      if (kind == Kind::kString || kind == Kind::kBytes) return Text(column, value.text);
      break;
    case ValueType::kInt32:
      if (kind == Kind::kInt32) return column.Fixed(static_cast<int32_t>(value.integer));
      if (kind == Kind::kInt64) return column.Fixed(value.integer);
      break;
    case ValueType::kInt64:
      if (kind == Kind::kInt64) return column.Fixed(value.integer);
      break;
    case ValueType::kFloat32:
      if (kind == Kind::kFloat) return column.Fixed(value.real32);
      if (kind == Kind::kDouble) return column.Fixed(static_cast<double>(value.real32));
      break;
    case ValueType::kFloat64:
      if (kind == Kind::kDouble) return column.Fixed(value.real);
      break;
    case ValueType::kDate:
      if (kind == Kind::kDate) {
        return column.Fixed(
            static_cast<int32_t>(dezhost::DaysFromCivil(value.date.year, value.date.month, value.date.day)));
      }
      if (kind == Kind::kString || kind == Kind::kBytes) {
        char text[dezhost::kDateTimeRoom];
        return column.Bytes(
            std::string_view(text, static_cast<size_t>(dezhost::RenderIsoDate(text, value.date) - text)));
      }
      break;
    case ValueType::kTime:
      if (kind == Kind::kTime) {
        const int64_t seconds = (value.time.hour * 60 + value.time.minute) * 60 + value.time.second;
        // Computed in 64 bits, as a day's microseconds overflow 32: 01:02:03 is 3723 seconds,
        // stored as 3723000000.
        return column.Fixed(seconds * 1000000);
      }
      if (kind == Kind::kString || kind == Kind::kBytes) {
        char text[dezhost::kDateTimeRoom];
        return column.Bytes(
            std::string_view(text, static_cast<size_t>(dezhost::RenderIsoTime(text, value.time) - text)));
      }
      break;
  }
  // Reached when the column cannot hold the value's type; the null keeps this column level with
  // the others.
  ++mismatched_;
  column.Null();
}

void ColumnSink::OnValue(size_t field, const dezhost::Value &value) {
  // Fields must come in rising order: a repeated or earlier one is ignored, so the first value
  // stands.
  if (field >= columnSpecs_.size() || field < next_) return;
  std::vector<ColumnData> &columns = *columns_;
  // Fields passed over become nulls: after field 0, a value for field 3 first gives columns 1 and
  // 2 a null. The marks are taken before anything is added, so that a drop can cut back to them.
  while (next_ < field) {
    marks_[next_] = columns[next_].values.size();
    columns[next_++].Null();
  }
  marks_[field] = columns[field].values.size();
  next_ = field + 1;
  Put(field, value);
}

bool ColumnSink::OnRecordEnd() {
  // Nulls for the trailing fields need no marks, since an ended record can no longer be dropped.
  std::vector<ColumnData> &columns = *columns_;
  while (next_ < columnSpecs_.size()) columns[next_++].Null();
  next_ = 0;
  replaced_ += codec_.TakeReplaced();
  if (tap_ != nullptr) tap_->Record(++records_);
  // Must follow the padding above: this may write the row group out and replace its columns.
  if (groups_ != nullptr && !groups_->RecordAdded()) return false;
  return stop_ == nullptr || !stop_->load(std::memory_order_relaxed);
}

void ColumnSink::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  std::vector<ColumnData> &columns = *columns_;
  // Only columns below next_ have a row of this record; the others are untouched.
  for (size_t c = 0; c < next_; ++c) {
    ColumnData &column = columns[c];
    // count covers non-null values only, so a null takes back just its mark.
    if (column.present.back() != 0) --column.count;
    column.present.pop_back();
    column.values.resize(marks_[c]);
  }
  next_ = 0;
}

uint32_t ColumnPool::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) {
    free_.push_back(static_cast<uint32_t>(entries_.size()));
    // Entries are held by pointer, so a reference from At survives the growth of entries_.
    entries_.push_back(std::make_unique<Entry>());
    std::vector<ColumnData> &columns = entries_.back()->columns;
    columns.resize(columns_);
    // most_ is empty until a set has been released, so the first sets start without reserved room.
    for (size_t c = 0; c < most_.size(); ++c) {
      columns[c].present.reserve(most_[c].first);
      columns[c].values.reserve(most_[c].second);
    }
  }
  const uint32_t number = free_.back();
  free_.pop_back();
  Entry &entry = *entries_[number];
  entry.got = true;
  for (ColumnData &column : entry.columns) column.Clear();
  return number;
}

std::vector<ColumnData> &ColumnPool::At(uint32_t number) {
  // The lock covers the lookup only, against a Get growing entries_ meanwhile; filling the set
  // needs none.
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_[number]->columns;
}

ColumnPiece ColumnPool::Claim(uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  ColumnPiece piece;
  if (number >= entries_.size() || !entries_[number]->got) return piece;
  Entry &entry = *entries_[number];
  // A second claim now yields a null piece, so a set cannot enter the free list twice.
  entry.got = false;
  // The deleter frees nothing: it returns the set to the pool, on whichever thread drops the last
  // copy.
  piece.columns = std::shared_ptr<const std::vector<ColumnData>>(
      &entry.columns, [this, number](const std::vector<ColumnData> *) { Release(number); });
  // The row count is read here, so the set must be completely filled before it is claimed.
  piece.to = entry.columns.empty() ? 0 : entry.columns[0].rows();
  return piece;
}

void ColumnPool::Release(uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<ColumnData> &columns = entries_[number]->columns;
  // Sizes can still be read here because a set is emptied in Get, not on its return.
  most_.resize(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    most_[c].first = std::max(most_[c].first, columns[c].present.size());
    most_[c].second = std::max(most_[c].second, columns[c].values.size());
  }
  free_.push_back(number);
}

// The limit is raised to at least 1: with 0, Take would cut empty pieces and never advance.
RowGroups::RowGroups(FileWriter &writer, const std::vector<ColumnSpec> &columnSpecs, uint64_t rowGroupRecords,
                     const std::vector<uint32_t> &widths)
    : writer_(writer),
      columnSpecs_(columnSpecs),
      limit_(std::max<uint64_t>(rowGroupRecords, 1)),
      current_(columnSpecs.size()),
      widths_(widths) {
  Reserve();
}

void RowGroups::Reserve() {
  // Without a width for each column nothing is reserved, and the columns grow as they fill.
  if (widths_.size() != columnSpecs_.size()) return;
  for (size_t c = 0; c < columnSpecs_.size(); ++c) {
    const size_t width = Width(columnSpecs_[c].kind);
    // No more than a million records ahead: a group asked to be larger grows as it fills.
    const size_t rows = std::min<uint64_t>(limit_, uint64_t{1} << 20);
    // A text field of width 20 reserves 4 + 60 = 64 bytes a record, 8 MB for 131,072 records.
    current_[c].present.reserve(rows);
    // A text may decode to up to three bytes a character.
    current_[c].values.reserve(rows * (width != 0 ? width : 4 + 3 * size_t{widths_[c]}));
  }
}

bool RowGroups::Take(const ColumnPiece &chunk) {
  for (uint64_t at = chunk.from; at < chunk.to;) {
    // With a limit of 1000 and 700 rows waiting, a chunk of 600 gives records 0 to 300 to this
    // group, which is written, and 300 to 600 to the next. The pieces share the chunk's columns;
    // no values are copied.
    const uint64_t n = std::min(chunk.to - at, limit_ - rows_);
    pieces_.push_back({chunk.columns, at, at + n});
    at += n;
    rows_ += n;
    if (rows_ == limit_ && !Flush()) return false;
  }
  return true;
}

bool RowGroups::Flush() {
  if (!pieces_.empty()) {
    const bool ok = writer_.AddRowGroup(std::move(pieces_), rows_);
    // A moved-from vector has no guaranteed content; clearing it makes the next group start empty.
    pieces_.clear();
    written_ += rows_;
    rows_ = 0;
    return ok;
  }
  std::vector<ColumnData> next;
  const bool ok = writer_.AddRowGroup(std::move(current_), rows_);
  // The columns of a row group written before, with their room; else new ones, reserved alike.
  if (writer_.TakeSpare(&next)) {
    current_ = std::move(next);
  } else {
    // The move may have left current_ without columns, and the sink indexes one per spec.
    current_.assign(columnSpecs_.size(), ColumnData{});
    Reserve();
  }
  written_ += rows_;
  rows_ = 0;
  return ok;
}

// No empty row group is written when the last one was exactly full or the table has no records. If
// the flush fails, the footer is not attempted.
bool RowGroups::Finish() { return (rows_ == 0 || Flush()) && writer_.Finish(); }

}  // namespace dezparquet
