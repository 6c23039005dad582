// FileWriter: one Parquet file, written front to back through a callback (so a pipe will do): the
// magic, the row groups as they come, then the page index and the footer. Owned by the export of one
// table; the caller hands it the row groups in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

  FileWriter(std::vector<ColumnSpec> columns, FileOptions options, Write write);

  // AddRowGroup: the records of `columns` (one per spec, each of the same number of records, at
  // least one) as the next row group, its column chunks encoded on up to `threads` threads. False when
  // writing failed (or the codec: error() then says so); nothing more may be added then.
  bool AddRowGroup(const std::vector<ColumnData> &columns, uint64_t rows, unsigned threads);
  // Finish: the page index and the footer. A file of no row groups is valid: it has the schema only.
  bool Finish();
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
  bool Put(std::string_view bytes);
  void AppendFooter(std::string *out) const;

  std::vector<ColumnSpec> columns_;
  FileOptions options_;
  Write write_;
  std::vector<Group> groups_;
  uint64_t offset_ = 0;
  uint64_t rows_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace dezparquet
