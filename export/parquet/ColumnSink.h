// ColumnSink: the records of a table, as the host delivers them, into Parquet columns (ColumnData):
// texts decoded to UTF-8, dates as days and times as microseconds. RowGroups: those columns cut into
// row groups of a fixed number of records and handed to a FileWriter in order, whether they come
// record by record (one thread) or as the columns of whole chunks made by other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
  void Text(ColumnData &column, std::string_view stored);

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

// ColumnPool: the sets of columns the decoding threads fill with chunks, each handed to the row groups
// it falls in as it is (ColumnPiece) and back in the pool once they are encoded, with its room: a copy
// into the row group cost the thread that takes the chunks in order (on which every other waits) as
// much as the rest of its work, and fresh columns a page fault every 4 KB. Thread-safe.
class ColumnPool {
 public:
  explicit ColumnPool(size_t columns) : columns_(columns) {}
  ColumnPool(const ColumnPool &) = delete;
  ColumnPool &operator=(const ColumnPool &) = delete;

  // Get: the number of a set not in use, emptied, for the calling thread alone to fill (At).
  uint32_t Get();
  std::vector<ColumnData> &At(uint32_t number);
  // Claim: the filled set `number` as a piece of all its records, shared; the set is back in the pool
  // once the last copy of the piece is gone. A null piece for a number that is no set got and not
  // yet claimed. Every piece must be gone before the pool is.
  ColumnPiece Claim(uint32_t number);

 private:
  struct Entry {
    std::vector<ColumnData> columns;
    bool got = false;  // by a filling thread, and not yet claimed
  };
  void Release(uint32_t number);

  size_t columns_;
  std::mutex mutex_;
  // The most records and value bytes a set's column held: new sets are reserved so much, rather than
  // growing to it by copies.
  std::vector<std::pair<size_t, size_t>> most_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<uint32_t> free_;
};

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
  // Take: the records of `chunk` (a piece of a whole set of columns), after those taken before; cut
  // into pieces at the ends of row groups, each row group written once full. A RowGroups takes its
  // records either this way or through current(), not both.
  bool Take(const ColumnPiece &chunk);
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
  std::vector<ColumnPiece> pieces_;  // of the current row group, when it is made of chunks
  std::vector<uint32_t> widths_;
  uint64_t rows_ = 0;  // in current_
  uint64_t written_ = 0;
};

}  // namespace dezparquet
