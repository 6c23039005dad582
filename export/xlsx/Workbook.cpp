#include "export/xlsx/Workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/xlsx/Cells.h"

namespace dezxlsx {

namespace {

size_t Characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string Reason(lxw_error error) { return lxw_strerror(error); }

// HeldExactly: whether the 16 significant digits the library writes a number with give it back.
// Whole numbers below 2^53 always do; they are most of the numbers of a table.
bool HeldExactly(double value) {
  if (std::fabs(value) < 0x1p53 && value == std::trunc(value)) return true;
  char text[40];
  std::snprintf(text, sizeof text, "%.16G", value);
  return std::strtod(text, nullptr) == value || std::isnan(value) || std::isinf(value);
}

}  // namespace

double ColumnWidth(const Column &column) {
  size_t width = std::max<size_t>(column.width, Characters(column.name) + 2);
  if (column.kind == ColumnKind::kDate) width = std::max<size_t>(width, 10);
  return static_cast<double>(std::min<size_t>(width, 255));
}

std::unique_ptr<Workbook> Workbook::Create(const std::string &path, const WorkbookOptions &options,
                                           std::string *error) {
  auto workbook = std::unique_ptr<Workbook>(new Workbook);
  lxw_workbook_options lxwOptions{};
  lxwOptions.constant_memory = LXW_TRUE;
  std::string tmpdir = options.tmpdir;
  lxwOptions.tmpdir = tmpdir.empty() ? nullptr : tmpdir.data();
  lxwOptions.use_zip64 = options.zip64 ? LXW_TRUE : LXW_FALSE;
  workbook->book_ = workbook_new_opt(path.c_str(), &lxwOptions);
  if (workbook->book_ == nullptr) {
    *error = "cannot start a workbook (out of memory)";
    return nullptr;
  }
  workbook->bold_ = workbook_add_format(workbook->book_);
  format_set_bold(workbook->bold_);
  workbook->date_ = workbook_add_format(workbook->book_);
  format_set_num_format(workbook->date_, "yyyy-mm-dd");
  workbook->time_ = workbook_add_format(workbook->book_);
  format_set_num_format(workbook->time_, "hh:mm:ss");
  return workbook;
}

Workbook::~Workbook() {
  if (book_ != nullptr) lxw_workbook_free(book_);
}

bool Workbook::StartSheet(const std::string &name, std::string *error) {
  sheet_ = workbook_add_worksheet(book_, name.c_str());
  if (sheet_ == nullptr) {
    *error = "cannot add the sheet " + name;
    return false;
  }
  sheets_.push_back(name);
  row_ = 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    worksheet_set_column(sheet_, col, col, ColumnWidth(columns_[c]), nullptr);
    // A view of a whole std::string, so NUL-terminated as the library takes text.
    const std::string_view header = EscapeText(columns_[c].name, &cellText_);
    const lxw_error e = worksheet_write_string(sheet_, 0, col, header.data(), bold_);
    if (e != LXW_NO_ERROR) {
      *error = "header of " + name + ": " + Reason(e);
      return false;
    }
  }
  worksheet_freeze_panes(sheet_, 1, 0);
  row_ = 1;
  return true;
}

void Workbook::FilterSheet() {
  if (sheet_ == nullptr || columns_.empty()) return;
  worksheet_autofilter(sheet_, 0, 0, row_ - 1, static_cast<lxw_col_t>(columns_.size() - 1));
}

bool Workbook::BeginTable(std::string_view name, std::vector<Column> columns, std::string *error) {
  if (columns.size() > LXW_COL_MAX) {
    *error = "more fields (" + std::to_string(columns.size()) + ") than a sheet has columns";
    return false;
  }
  ++tables_;
  columns_ = std::move(columns);
  sheets_.clear();
  records_ = 0;
  inexact_ = 0;
  base_ = names_.Claim(name);
  return StartSheet(base_, error);
}

bool Workbook::WriteRows(std::string_view rows, std::string *error) {
  const char *p = rows.data();
  const char *const end = p + rows.size();
  const size_t columns = columns_.size();
  while (p < end) {
    if (row_ > kRecordsPerSheet) {
      FilterSheet();
      const std::string suffix = " (" + std::to_string(sheets_.size() + 1) + ")";
      if (!StartSheet(names_.Claim(base_, suffix), error)) return false;
    }
    const lxw_row_t row = row_++;
    ++records_;
    for (size_t c = 0; c < columns && p < end; ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      const auto tag = static_cast<CellTag>(*p);
      lxw_error e = LXW_NO_ERROR;
      double real = 0;
      if (tag == CellTag::kNumber || tag == CellTag::kDate || tag == CellTag::kTime) {
        std::memcpy(&real, p + 1, sizeof real);
        lxw_format *format = tag == CellTag::kDate ? date_ : tag == CellTag::kTime ? time_ : nullptr;
        e = worksheet_write_number(sheet_, row, col, real, format);
        if (tag == CellTag::kNumber && !HeldExactly(real)) ++inexact_;
      } else if (tag == CellTag::kText) {
        e = worksheet_write_string(sheet_, row, col, p + 1 + sizeof(uint32_t), nullptr);
      }
      if (e != LXW_NO_ERROR) {
        *error = "sheet " + sheets_.back() + " row " + std::to_string(row + 1) + ": " + Reason(e);
        return false;
      }
      p += CellSize(p);
    }
  }
  return true;
}

const std::vector<std::string> &Workbook::EndTable() {
  FilterSheet();
  sheet_ = nullptr;
  return sheets_;
}

bool Workbook::Close(std::string *error) {
  lxw_workbook *book = book_;
  book_ = nullptr;
  errno = 0;
  const lxw_error e = workbook_close(book);
  if (e != LXW_NO_ERROR) {
    *error = Reason(e);
    if (errno != 0) *error += std::string(" (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace dezxlsx
