// Workbook: an XLSX workbook written by libxlsxwriter in its constant-memory mode, one table after
// another, each on a sheet of its own (continued on more sheets when it has more records than a sheet
// holds). One thread uses a Workbook; nothing reaches the file before Close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/xlsx/SheetNames.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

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
  std::string tmpdir;  // where the library keeps the sheets until Close; empty: its default
  bool zip64 = false;  // allow members and files beyond 4 GiB
};

class Workbook {
 public:
  // Create: a workbook to be written at `path` on Close. Null with `*error` when the library cannot
  // start one.
  static std::unique_ptr<Workbook> Create(const std::string &path, const WorkbookOptions &options, std::string *error);
  // Without a Close, nothing is written.
  ~Workbook();
  Workbook(const Workbook &) = delete;
  Workbook &operator=(const Workbook &) = delete;

  // BeginTable: the first sheet of a table, named after `name` (UTF-8) as SheetNames makes it, with
  // the header row bold and frozen and the columns as wide as their fields. False with `*error`.
  bool BeginTable(std::string_view name, std::vector<Column> columns, std::string *error);
  // WriteRows: records made of Cells (one cell per column each), after those written before;
  // continues the table on a sheet "NAME (2)", "NAME (3)" ... when the sheet is full. False with
  // `*error` when the library refuses a cell.
  bool WriteRows(std::string_view rows, std::string *error);
  // EndTable: the autofilter over the table's last sheet. The names of the table's sheets.
  const std::vector<std::string> &EndTable();
  // Close: writes the file. False with `*error`; nothing may be called afterwards.
  bool Close(std::string *error);

  size_t tables() const { return tables_; }
  // records: the records written of the current (or last) table.
  uint64_t records() const { return records_; }
  // inexact: the numbers of the current (or last) table that the file holds only to the nearest
  // 16-significant-digit value, one unit in the last place or less away from the stored one: the
  // library writes every number with 16 digits, and some doubles need 17.
  uint64_t inexact() const { return inexact_; }

 private:
  Workbook() = default;
  bool StartSheet(const std::string &name, std::string *error);
  void FilterSheet();

  lxw_workbook *book_ = nullptr;
  lxw_format *bold_ = nullptr;
  lxw_format *date_ = nullptr;
  lxw_format *time_ = nullptr;
  SheetNames names_;
  size_t tables_ = 0;
  // The table being written.
  std::string base_;
  std::vector<Column> columns_;
  std::vector<std::string> sheets_;
  lxw_worksheet *sheet_ = nullptr;
  uint32_t row_ = 0;  // the sheet's next row; 0 is the header
  uint64_t records_ = 0;
  uint64_t inexact_ = 0;
  std::string cellText_;
};

// ColumnWidth: the width a column is given: its field's, at least the header's and its filter button's,
// and 10 for dates (yyyy-mm-dd); at most 255, a spreadsheet's widest.
double ColumnWidth(const Column &column);

}  // namespace dezxlsx
