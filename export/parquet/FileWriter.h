// FileWriter: one Parquet file, written front to back through a callback (so a pipe will do): the
// magic, the row groups as they come, then the page index and the footer. Owned by the export of one
// table; the caller hands it the row groups in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "export/parquet/Columns.h"
#include "export/parquet/Encoding.h"

namespace dezparquet {

struct FileOptions {
  EncodeOptions encode;
  std::string createdBy;                                       // "dez version 0.1.0"
  std::vector<std::pair<std::string, std::string>> keyValues;  // the footer's key-value metadata
};

class FileWriter {
 public:
  // Write: appends bytes to the file; false when that failed (the caller knows why).
  using Write = std::function<bool(std::string_view)>;

  // `threads` above 1: the column chunks are encoded on that many threads of the writer's own, while
  // the caller goes on with the next row group (and encodes with them while it waits for room, and in
  // Finish); the row groups are written by whichever thread finishes the one at the front. 1: on the
  // caller's thread, within AddRowGroup.
  FileWriter(std::vector<ColumnSpec> columns, FileOptions options, Write write, unsigned threads = 1);
  ~FileWriter();
  FileWriter(const FileWriter &) = delete;
  FileWriter &operator=(const FileWriter &) = delete;

  // AddRowGroup: the `rows` records of `columns` (one per columnSpec, each of that many records) as the
  // next row group. Row groups are written in the order they are added; at most four wait to be
  // written at any time (AddRowGroup waits for the oldest). False once writing failed (or the codec:
  // error() then says so); nothing more is written then.
  bool AddRowGroup(std::vector<ColumnData> columns, uint64_t rows);
  // AddRowGroup: the same of `pieces` (their records one after another: column c of the row group is
  // column c of each piece in turn).
  bool AddRowGroup(std::vector<ColumnPiece> pieces, uint64_t rows);
  // TakeSpare: the columns of a row group already written, emptied but with their room, for the next
  // one; false when there are none.
  bool TakeSpare(std::vector<ColumnData> *columns);
  // Finish: waits for the row groups, then writes the page index and the footer. A file of no row
  // groups is valid: it has the schema only.
  bool Finish();
  // Stop: the writer's threads stopped (a row group being written is finished); the row groups not
  // yet written are dropped, and nothing more is written: before the output is put back to its start
  // to be written again, or given up. Called by the destructor.
  void Stop();
  const std::string &error() const { return error_; }
  uint64_t rows() const { return rows_; }
  uint64_t bytes() const { return offset_; }

  // Schema: the schema of `columns` as a Thrift list of SchemaElement, the root first.
  static void AppendSchema(const std::vector<ColumnSpec> &columns, class CompactWriter &w);

 private:
  struct Chunk {
    int64_t start = 0;  // the file offset of its first page
    int64_t dataOffset = 0;
    int64_t dictionaryOffset = -1;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    int64_t rows = 0;
    int32_t dataPages = 0;
    Stats stats;
    std::vector<PageInfo> pages;  // offsets in the file
    int64_t columnIndexOffset = -1;
    int32_t columnIndexLength = 0;
    int64_t offsetIndexOffset = -1;
    int32_t offsetIndexLength = 0;
  };
  struct Group {
    std::vector<Chunk> chunks;
    int64_t rows = 0;
  };
  struct Pending;
  bool Put(std::string_view bytes);
  bool Add(std::unique_ptr<Pending> pending);
  // Encode: column chunk `c` of `pending`.
  EncodedChunk Encode(const Pending &pending, size_t c, EncodeSpace &space) const;
  // WriteGroup: the encoded chunks of one row group, at the end of the file.
  bool WriteGroup(Pending &pending);
  // WriteReady: with mutex_ held by `lock`, writes the row groups at the front that are encoded, unless
  // another thread is at it (which writes them then): whichever thread finishes the front group.
  void WriteReady(std::unique_lock<std::mutex> &lock);
  // RunTask: with mutex_ held by `lock`, encodes the next column chunk waiting (and writes the row
  // groups it completes at the front); false when none waits.
  bool RunTask(std::unique_lock<std::mutex> &lock, EncodeSpace &space);
  void Work();
  void AppendFooter(std::string *out) const;

  std::vector<ColumnSpec> columns_;
  FileOptions options_;
  Write write_;
  std::vector<Group> groups_;
  unsigned threads_;
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable toPool_;
  std::condition_variable toWriter_;
  std::deque<std::unique_ptr<Pending>> pending_;    // in row group order
  std::deque<std::pair<Pending *, size_t>> tasks_;  // column chunks not yet taken
  std::vector<std::vector<ColumnData>> spare_;
  std::vector<std::string> spareBytes_;  // the bytes of chunks written, with their room
  bool stop_ = false;
  bool started_ = false;  // the magic written
  bool writing_ = false;  // a thread writes the row groups at the front
  bool failed_ = false;   // with threads: a row group could not be written; nothing more is
  // Written by the thread that writes (one at a time, by writing_; all the caller's once the row groups
  // are written and in Finish).
  uint64_t offset_ = 0;
  uint64_t rows_ = 0;
  bool writeFailed_ = false;
  std::string error_;
  EncodeSpace space_;  // the caller's, when it encodes
};

}  // namespace dezparquet
