// ColumnSink: the records of a table, as the host delivers them, into Parquet columns (ColumnData):
// texts decoded to UTF-8, dates as days and times as microseconds. RowGroups: those columns cut into
// row groups of a fixed number of records and handed to a FileWriter in order, whether they come
// record by record (one thread) or as the columns of whole chunks made by other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/Progress.h"
#include "export/parquet/Columns.h"
#include "export/parquet/FileWriter.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dezparquet {

// ColumnsOf: one column per field, named `names` (the output names): int32 INT32, int64 INT64, float32
// FLOAT, float64 DOUBLE, date DATE, time TIME; everything else text: STRING, or plain BYTE_ARRAY when
// `raw` (the bytes as stored, with no encoding to claim; the names then are the code points of their
// bytes, CodePointText, since Parquet names are UTF-8).
std::vector<ColumnSpec> ColumnsOf(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names,
                                  bool raw);

// SchemaText: the Parquet schema of a file of `columnSpecs`, in the message notation Parquet's tools print:
// "message NAME {\n  optional int32 ID;\n  optional binary NAME (STRING);\n ... }\n".
std::string SchemaText(const std::string &name, const std::vector<ColumnSpec> &columnSpecs);

// DefaultRowGroupRecords: the records of a row group when none is asked for: 131,072, fewer for
// records whose columns would take more than about 64 MB (from the fields' widths), at least 1,000.
uint64_t DefaultRowGroupRecords(const std::vector<dezhost::Field> &fields);

class RowGroups;

class ColumnSink final : public dezhost::RecordSink {
 public:
  // `columns` must hold one ColumnData per columnSpec. `stop`, when set, is polled at each record end;
  // `tap`, when set, counts the records.
  ColumnSink(const std::vector<ColumnSpec> &columnSpecs, dezhost::TextCodec &codec, std::vector<ColumnData> &columns,
             const std::atomic<bool> *stop, dez::ProgressTap *tap = nullptr);
  // SetOutput: the columns the next records go to.
  void SetOutput(std::vector<ColumnData> &columns) { columns_ = &columns; }
  // FillGroups: records go into the current row group of `groups`, which is written once full.
  void FillGroups(RowGroups &groups);

  void OnValue(size_t field, const dezhost::Value &value) override;
  // OnRecordEnd: false when `stop` is set, or when a full row group could not be written.
  bool OnRecordEnd() override;
  void OnRecordDropped() override;
  // replaced: the characters the codec replaced in the records ended so far.
  uint64_t replaced() const { return replaced_; }
  // mismatched: values of a type their column cannot hold (a date column with a text that is no date,
  // met only when the files changed while they were read), written as nulls.
  uint64_t mismatched() const { return mismatched_; }

 private:
  void Put(size_t field, const dezhost::Value &value);

  const std::vector<ColumnSpec> &columnSpecs_;
  dezhost::TextCodec &codec_;
  std::vector<ColumnData> *columns_;
  const std::atomic<bool> *stop_;
  dez::ProgressTap *tap_;
  RowGroups *groups_ = nullptr;
  uint64_t records_ = 0;
  size_t next_ = 0;            // the field the next value is for
  std::vector<size_t> marks_;  // each column's values size before the current record
  uint64_t replaced_ = 0;
  uint64_t mismatched_ = 0;
};

// The columns of one chunk as one block of bytes, for the thread that writes the row groups:
// SerializedSize, then SerializeColumns into that room; ParseColumns gives views into the block
// (false for a block that is not one SerializeColumns made of `columns` columns).
size_t SerializedSize(const std::vector<ColumnData> &columns);
char *SerializeColumns(const std::vector<ColumnData> &columns, char *out);
bool ParseColumns(std::string_view block, size_t columns, std::vector<ColumnView> *views, uint64_t *rows);

class RowGroups {
 public:
  // `rowGroupRecords` at least 1. `widths`, when
  // given, are the fields' widths: the columns are reserved for a whole row group of them at once
  // (only the pages written to take memory), so that they never grow by copying.
  RowGroups(FileWriter &writer, const std::vector<ColumnSpec> &columnSpecs, uint64_t rowGroupRecords,
            const std::vector<uint32_t> &widths = {});
  std::vector<ColumnData> &current() { return current_; }
  // RecordAdded: one record was added to current(); writes the row group once it is full.
  bool RecordAdded() { return ++rows_ < limit_ || Flush(); }
  // Take: the `rows` records of `views` (one per column), after those taken before.
  bool Take(const std::vector<ColumnView> &views, uint64_t rows);
  // Finish: the last row group, then the page index and the footer.
  bool Finish();
  uint64_t records() const { return written_ + rows_; }

 private:
  bool Flush();
  void Reserve();

  FileWriter &writer_;
  const std::vector<ColumnSpec> &columnSpecs_;
  uint64_t limit_;
  std::vector<ColumnData> current_;
  std::vector<uint32_t> widths_;
  uint64_t rows_ = 0;  // in current_
  uint64_t written_ = 0;
};

}  // namespace dezparquet
