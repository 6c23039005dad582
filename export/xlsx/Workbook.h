// Workbook: an XLSX workbook written by dez itself, one table after another, each on a sheet of its own
// (continued on more sheets when it has more records than a sheet holds). The sheets' XML is made and
// compressed in pieces on several threads and written as it comes; the workbook's other parts at Close.
// One thread uses a Workbook.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/xlsx/SheetNames.h"
#include "export/xlsx/Zip.h"

namespace dezxlsx {

// kRecordsPerSheet: the records a sheet holds below its header row.
inline constexpr uint32_t kRecordsPerSheet = 1048575;

enum class ColumnKind { kText, kNumber, kDate, kTime };

struct Column {
  std::string name;    // the header, UTF-8
  uint32_t width = 0;  // display width in characters
  ColumnKind kind = ColumnKind::kText;
};

struct WorkbookOptions {
  bool zip64 = false;    // allow members and files beyond 4 GiB
  unsigned threads = 1;  // that make and compress the sheets' pieces; 1: the caller's thread alone
  // How the parts are compressed; null: DefaultCompressor() (deflate, or stored without zlib).
  std::shared_ptr<const Compressor> compressor;
};

class Workbook {
 public:
  // Create: a workbook written to the file at `path` (created or truncated; it must be a regular
  // file, since each part's header is completed once the part is written). Null with `*error`.
  static std::unique_ptr<Workbook> Create(const std::string &path, const WorkbookOptions &options, std::string *error);
  // Without a Close, the file holds no workbook (its owner removes it).
  ~Workbook();
  Workbook(const Workbook &) = delete;
  Workbook &operator=(const Workbook &) = delete;

  // BeginTable: the first sheet of a table, named after `name` (UTF-8) as SheetNames makes it, with
  // the header row bold and frozen and the columns as wide as their fields. False with `*error`.
  bool BeginTable(std::string_view name, std::vector<Column> columns, std::string *error);
  // WriteRows: records made of Cells (one cell per column each), after those written before;
  // continues the table on a sheet "NAME (2)", "NAME (3)" ... when the sheet is full. False with
  // `*error` when the file cannot be written.
  bool WriteRows(std::string_view rows, std::string *error);
  // EndTable: the autofilter over the table's last sheet. The names of the table's sheets.
  const std::vector<std::string> &EndTable();
  // Close: writes the workbook's other parts and closes the file. False with `*error`; nothing may be
  // called afterwards.
  bool Close(std::string *error);

  size_t tables() const { return tables_; }
  // records: the records written of the current (or last) table.
  uint64_t records() const { return records_; }

 private:
  class Pool;
  struct Job;
  struct SheetEntry {
    std::string name;
    std::string filter;  // the autofilter's range, A1:G5; empty: none
  };

  explicit Workbook(int fd, const WorkbookOptions &options);
  bool StartSheet(const std::string &name, std::string *error);
  void EndSheet();
  void FlushBlock();
  void Submit(std::unique_ptr<Job> job);
  void Emit(Job &job);
  void Drain();
  bool Failed(std::string *error) const;
  std::string WorkbookXml() const;
  // SheetHead: the start of the sheet's XML, up to its dimension, the used range to `lastRow`.
  std::string SheetHead(uint32_t lastRow) const;

  std::shared_ptr<const Compressor> compressor_;
  ZipWriter zip_;
  unsigned threads_;
  std::unique_ptr<Pool> pool_;                 // null with one thread
  std::deque<std::unique_ptr<Job>> inflight_;  // submitted, in the order of the file
  std::string error_;                          // a piece that could not be compressed
  SheetNames names_;
  std::vector<SheetEntry> book_;  // every sheet of the workbook
  size_t tables_ = 0;
  // The table being written.
  std::string base_;
  std::vector<Column> columns_;
  std::vector<std::string> letters_;  // of the columns
  std::vector<std::string> sheets_;
  bool inSheet_ = false;
  uint32_t row_ = 0;  // the sheet's next row, 1-based; 1 is the header
  uint64_t records_ = 0;
  // The records not yet handed to the threads.
  std::string block_;
  uint32_t blockRow_ = 0;  // the row of its first record
};

// ColumnWidth: the width a column is given: its field's, at least the header's and its filter button's,
// and 10 for dates (yyyy-mm-dd); at most 255, a spreadsheet's widest.
double ColumnWidth(const Column &column);

}  // namespace dezxlsx
