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
  uint64_t perRecord = 1;
  for (const dezhost::Field &field : fields) {
    const size_t width = Width(ColumnsOf({field}, {field.name}, false)[0].kind);
    perRecord += 1 + (width != 0 ? width : 4 + field.width);
  }
  return std::clamp<uint64_t>(kBytes / perRecord, 1000, kRecords);
}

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
  columns_ = &groups.current();
}

// Inlined into OnValue: a call per value costs as much as most values take.
__attribute__((always_inline)) inline void ColumnSink::Put(size_t field, const dezhost::Value &value) {
  ColumnData &column = (*columns_)[field];
  const Kind kind = columnSpecs_[field].kind;
  using dezhost::ValueType;
  switch (value.type) {
    case ValueType::kNull:
      return column.Null();
    case ValueType::kText:
      if (kind == Kind::kString || kind == Kind::kBytes) return column.Bytes(codec_.Decode(value.text));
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
        return column.Fixed(seconds * 1000000);
      }
      if (kind == Kind::kString || kind == Kind::kBytes) {
        char text[dezhost::kDateTimeRoom];
        return column.Bytes(
            std::string_view(text, static_cast<size_t>(dezhost::RenderIsoTime(text, value.time) - text)));
      }
      break;
  }
  ++mismatched_;
  column.Null();
}

void ColumnSink::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= columnSpecs_.size() || field < next_) return;
  std::vector<ColumnData> &columns = *columns_;
  while (next_ < field) {
    marks_[next_] = columns[next_].values.size();
    columns[next_++].Null();
  }
  marks_[field] = columns[field].values.size();
  next_ = field + 1;
  Put(field, value);
}

bool ColumnSink::OnRecordEnd() {
  std::vector<ColumnData> &columns = *columns_;
  while (next_ < columnSpecs_.size()) columns[next_++].Null();
  next_ = 0;
  replaced_ += codec_.TakeReplaced();
  if (tap_ != nullptr) tap_->Record(++records_);
  if (groups_ != nullptr && !groups_->RecordAdded()) return false;
  return stop_ == nullptr || !stop_->load(std::memory_order_relaxed);
}

void ColumnSink::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  std::vector<ColumnData> &columns = *columns_;
  for (size_t c = 0; c < next_; ++c) {
    ColumnData &column = columns[c];
    if (column.present.back() != 0) --column.count;
    column.present.pop_back();
    column.values.resize(marks_[c]);
  }
  next_ = 0;
}

namespace {

void PutU64(char *&out, uint64_t v) {
  std::memcpy(out, &v, 8);
  out += 8;
}

}  // namespace

size_t SerializedSize(const std::vector<ColumnData> &columns) {
  size_t n = 8;
  for (const ColumnData &c : columns) n += 24 + c.present.size() + c.values.size();
  return n;
}

char *SerializeColumns(const std::vector<ColumnData> &columns, char *out) {
  PutU64(out, columns.empty() ? 0 : columns[0].rows());
  for (const ColumnData &c : columns) {
    PutU64(out, c.present.size());
    PutU64(out, c.values.size());
    PutU64(out, c.count);
    // A column of no rows, or of nulls only, has empty vectors, whose data() may be null.
    if (c.present.size() != 0) std::memcpy(out, c.present.data(), c.present.size());
    out += c.present.size();
    if (c.values.size() != 0) std::memcpy(out, c.values.data(), c.values.size());
    out += c.values.size();
  }
  return out;
}

bool ParseColumns(std::string_view block, size_t columns, std::vector<ColumnView> *views, uint64_t *rows) {
  views->clear();
  if (block.empty()) {
    *rows = 0;
    views->resize(columns);
    return true;
  }
  size_t at = 0;
  auto u64 = [&](uint64_t *v) {
    if (block.size() - at < 8) return false;
    std::memcpy(v, block.data() + at, 8);
    at += 8;
    return true;
  };
  if (!u64(rows)) return false;
  for (size_t c = 0; c < columns; ++c) {
    uint64_t present = 0;
    uint64_t values = 0;
    ColumnView view;
    if (!u64(&present) || !u64(&values) || !u64(&view.count) || present != *rows || present > block.size() - at ||
        values > block.size() - at - present || view.count > present) {
      return false;
    }
    view.present = reinterpret_cast<const uint8_t *>(block.data() + at);
    view.rows = present;
    at += present;
    view.values = block.substr(at, values);
    at += values;
    views->push_back(view);
  }
  return at == block.size();
}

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
  if (widths_.size() != columnSpecs_.size()) return;
  for (size_t c = 0; c < columnSpecs_.size(); ++c) {
    const size_t width = Width(columnSpecs_[c].kind);
    // No more than a million records ahead: a group asked to be larger grows as it fills.
    const size_t rows = std::min<uint64_t>(limit_, uint64_t{1} << 20);
    current_[c].present.reserve(rows);
    // A text may decode to up to three bytes a character.
    current_[c].values.reserve(rows * (width != 0 ? width : 4 + 3 * size_t{widths_[c]}));
  }
}

bool RowGroups::Take(const std::vector<ColumnView> &views, uint64_t rows) {
  std::vector<size_t> byteAt(views.size(), 0);
  for (uint64_t at = 0; at < rows;) {
    const uint64_t n = std::min(rows - at, limit_ - rows_);
    for (size_t c = 0; c < views.size(); ++c)
      current_[c].AppendRange(views[c], at, at + n, columnSpecs_[c].kind, &byteAt[c]);
    at += n;
    rows_ += n;
    if (rows_ == limit_ && !Flush()) return false;
  }
  return true;
}

bool RowGroups::Flush() {
  std::vector<ColumnData> next;
  const bool ok = writer_.AddRowGroup(std::move(current_), rows_);
  // The columns of a row group written before, with their room; else new ones, reserved alike.
  if (writer_.TakeSpare(&next)) {
    current_ = std::move(next);
  } else {
    current_.assign(columnSpecs_.size(), ColumnData{});
    Reserve();
  }
  written_ += rows_;
  rows_ = 0;
  return ok;
}

bool RowGroups::Finish() { return (rows_ == 0 || Flush()) && writer_.Finish(); }

}  // namespace dezparquet
