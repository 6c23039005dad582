/*
 * Turns the values of decoded records into tagged cell bytes and hands them to a workbook in
 * batches. RowEncoder takes a record's values in rising field order, then its end or its drop;
 * next_, the first field without a cell yet, lets it fill gaps so that an ended record has one
 * cell per field. XlsxSink encodes into held_ and passes the rows on once kHeldRecords are held,
 * so its user must call Finish for the remainder. Rows encoded elsewhere enter through WriteRows,
 * past held_.
 */
#include "export/xlsx/XlsxSink.h"

#include <cmath>
#include <cstdio>

#include "export/Interrupt.h"
#include "export/xlsx/Cells.h"
#include "host/Render.h"

namespace dezxlsx {

std::vector<Column> ColumnsOf(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names) {
  std::vector<Column> columns;
  for (size_t i = 0; i < fields.size(); ++i) {
    Column column;
    column.name = i < names.size() ? names[i] : std::string();
    column.width = fields[i].width;
    switch (fields[i].type) {
      case dezhost::ValueType::kInt32:
      case dezhost::ValueType::kInt64:
      case dezhost::ValueType::kFloat32:
      case dezhost::ValueType::kFloat64:
        column.kind = ColumnKind::kNumber;
        break;
      case dezhost::ValueType::kDate:
        column.kind = ColumnKind::kDate;
        break;
      case dezhost::ValueType::kTime:
        column.kind = ColumnKind::kTime;
        break;
      default:
        column.kind = ColumnKind::kText;
        break;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void RowEncoder::Text(std::string_view utf8) {
  // Room is asked for by the escaped size, since escaping may change the length; Advance then
  // takes only what PutText wrote, its end less its start.
  const std::string_view text = EscapeText(utf8, &escaped_);
  char *o = out_->Room(TextCellRoom(text.size()));
  out_->Advance(static_cast<size_t>(PutText(o, text) - o));
}

void RowEncoder::Real(CellTag tag, double value) {
  char *o = out_->Room(1 + sizeof value);
  out_->Advance(static_cast<size_t>(PutReal(o, tag, value) - o));
}

template <typename T>
void RowEncoder::Floating(T value) {
  double real = 0;
  if (dezhost::SqliteReal(value, &real)) return Real(CellTag::kNumber, real);
  char text[dezhost::kNumberRoom];
  const char *end = dezhost::RenderReal(text, value, false);
  Text(std::string_view(text, static_cast<size_t>(end - text)));
}

void RowEncoder::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  // A skipped field still needs a cell, as cells carry no field number: with next_ at 1 and field
  // 3, empty cells go out for 1 and 2, and next_ becomes 4.
  while (next_ < field) {
    None();
    ++next_;
  }
  next_ = field + 1;
  switch (value.type) {
    case dezhost::ValueType::kText:
      Text(codec_.Decode(value.text));
      break;
    case dezhost::ValueType::kInt32:
      Real(CellTag::kNumber, static_cast<double>(value.integer));
      break;
    case dezhost::ValueType::kInt64:
      // Beyond the limit a double skips integers: 2^53 + 1 would turn into 2^53, so such a value
      // goes out as digits.
      if (value.integer >= -kExactIntegerLimit && value.integer <= kExactIntegerLimit) {
        Real(CellTag::kNumber, static_cast<double>(value.integer));
      } else {
        char text[dezhost::kNumberRoom];
        const char *end = dezhost::RenderInteger(text, value.integer);
        Text(std::string_view(text, static_cast<size_t>(end - text)));
      }
      break;
    case dezhost::ValueType::kFloat32:
      Floating(value.real32);
      break;
    case dezhost::ValueType::kFloat64:
      Floating(value.real);
      break;
    case dezhost::ValueType::kDate: {
      const dezhost::Date &d = value.date;
      double serial = 0;
      if (DateSerial(d.year, d.month, d.day, &serial)) {
        Real(CellTag::kDate, serial);
      } else {
        // Before 1900 (a century window that reaches back so far): no date cell shows it.
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        Text(std::string_view(text, static_cast<size_t>(n)));
      }
      break;
    }
    case dezhost::ValueType::kTime:
      Real(CellTag::kTime, TimeSerial(value.time.hour, value.time.minute, value.time.second));
      break;
    default:
      None();
      break;
  }
}

bool RowEncoder::OnRecordEnd() {
  // Fields after the last value get empty cells too; a record without values becomes a full row of
  // them.
  while (next_ < fields_.size()) {
    None();
    ++next_;
  }
  next_ = 0;
  out_->EndRecord();
  replaced_ += codec_.TakeReplaced();
  return !dez::Stopped(stop_);
}

void RowEncoder::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  out_->DropPartial();
  next_ = 0;
}

XlsxSink::XlsxSink(Workbook &workbook, const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec,
                   dez::ProgressTap *tap, const std::atomic<bool> *stop)
    : workbook_(workbook),
      tap_(tap),
      stop_(stop),
      held_(dez::OutBuffer::kInMemory, 64 * 1024),
      encoder_(fields, codec, held_, stop) {}

bool XlsxSink::OnRecordEnd() {
  if (!encoder_.OnRecordEnd()) return false;
  if (++heldRecords_ < kHeldRecords) return true;
  return Finish();
}

// With nothing held the workbook is not called and the result is true. The held rows are cleared
// even after a failure, so a second call does not write them again. The tap gets the running
// total, not the size of the batch.
bool XlsxSink::Finish() {
  const bool ok = heldRecords_ == 0 || WriteRows(held_.Complete());
  if (ok) {
    written_ += heldRecords_;
    if (tap_ != nullptr) tap_->Record(written_);
  }
  held_.Clear();
  heldRecords_ = 0;
  return ok;
}

// The stop is looked at after the write, so false with an empty error() means stopped, not
// refused.
bool XlsxSink::WriteRows(std::string_view rows) { return workbook_.WriteRows(rows, &error_) && !dez::Stopped(stop_); }

}  // namespace dezxlsx
