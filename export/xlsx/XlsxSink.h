// RowEncoder: the records of a table as Cells, in an OutBuffer, so that several threads can decode a
// table while one writes the workbook. XlsxSink: the records of one table into a Workbook, encoded as
// they come (Read) or by the threads that decoded the chunks of a split table (WriteRows).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/OutBuffer.h"
#include "export/Progress.h"
#include "export/xlsx/Cells.h"
#include "export/xlsx/Workbook.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dezxlsx {

// ColumnsOf: the columns of a table's fields: the output names (UniqueNames), the display widths, and
// numbers, dates and times (the kinds Table::DetectKinds decided) as such; every other field is text.
std::vector<Column> ColumnsOf(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names);

// Values become cells as a spreadsheet holds them: text decoded with the codec; int32, float32 (as
// the double of its shortest text, so that a stored 0.1 shows 0.1) and float64 as numbers; int64 as a
// number within ±2^53, else as its decimal text, which is exact; NaN and the infinities as the texts
// "nan", "inf" and "-inf", which no number cell holds; dates and times as date and time cells (dates
// before 1900, which no date cell shows, as ISO text).
class RowEncoder final : public dezhost::RecordSink {
 public:
  // `stop`, when set, ends the reading.
  RowEncoder(const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, dez::OutBuffer &out,
             const std::atomic<bool> *stop = nullptr)
      : fields_(fields), codec_(codec), out_(&out), stop_(stop) {}
  void SetOutput(dez::OutBuffer &out) { out_ = &out; }

  void OnValue(size_t field, const dezhost::Value &value) override;
  // OnRecordEnd: false once stopped.
  bool OnRecordEnd() override;
  void OnRecordDropped() override;
  // replaced: the characters the codec replaced in the records ended so far.
  uint64_t replaced() const { return replaced_; }

 private:
  void None() { out_->Put(static_cast<char>(CellTag::kNone)); }
  void Text(std::string_view utf8);
  void Real(CellTag tag, double value);
  template <typename T>
  void Floating(T value);

  const std::vector<dezhost::Field> &fields_;
  dezhost::TextCodec &codec_;
  dez::OutBuffer *out_;
  const std::atomic<bool> *stop_;
  size_t next_ = 0;
  uint64_t replaced_ = 0;
  std::string escaped_;
};

class XlsxSink final : public dezhost::RecordSink {
 public:
  // The workbook's current table must have one column per field; `tap`, when set, counts the records
  // written; `stop`, when set, ends the reading.
  XlsxSink(Workbook &workbook, const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec,
           dez::ProgressTap *tap, const std::atomic<bool> *stop = nullptr);

  void OnValue(size_t field, const dezhost::Value &value) override { encoder_.OnValue(field, value); }
  // OnRecordEnd: the record is held, and written with the ones before it once enough are held; false
  // when the workbook refused a cell (error() says why) or once stopped.
  bool OnRecordEnd() override;
  void OnRecordDropped() override { encoder_.OnRecordDropped(); }
  // Finish: writes the records still held. False when that failed.
  bool Finish();
  // WriteRows: writes the records that other threads' RowEncoders made, in order (their progress is
  // counted by whoever hands them over). False as OnRecordEnd.
  bool WriteRows(std::string_view rows);
  const std::string &error() const { return error_; }
  uint64_t replaced() const { return encoder_.replaced(); }

 private:
  static constexpr size_t kHeldRecords = 1024;

  Workbook &workbook_;
  dez::ProgressTap *tap_;
  const std::atomic<bool> *stop_;
  dez::OutBuffer held_;
  RowEncoder encoder_;
  size_t heldRecords_ = 0;
  uint64_t written_ = 0;
  std::string error_;
};

}  // namespace dezxlsx
