// SheetXml: the XML of a sheet's rows, made from Cells: what the threads that compress a sheet run on
// their pieces. Pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dezxlsx {

// The cell styles of the workbook (styles.xml's cellXfs), by index.
enum Style : int { kStyleNone = 0, kStyleHeader = 1, kStyleDate = 2, kStyleTime = 3 };

// ColumnName: the letters of the column `index` (0 is A, 26 AA, 16383 XFD).
std::string ColumnName(size_t index);

// AppendXmlText: `text` (UTF-8) as the content of an XML element or a quoted attribute: & < > " as
// entities (a cell's text leaves " as it is), and the control characters that XML 1.0 cannot hold (all below 0x20 but
// tab and line feed, carriage return too, which XML would turn into a line feed) as a spreadsheet's _xHHHH_.
void AppendXmlText(std::string_view text, std::string *out);

// AppendNumber: the number cell value of `value`: the shortest text that reads back as the same double
// (17 significant digits when it needs them), whole numbers below 2^53 as integers.
void AppendNumber(double value, std::string *out);

// RowsXml: `records` (Cells, `columns.size()` cells each, whole records only) as <row> elements from
// row number `firstRow` (1-based) on, appended to `*xml`; `columns` holds the column letters. A record
// without a cell is no row. The records that `cells` holds.
uint32_t RowsXml(std::string_view cells, const std::vector<std::string> &columns, uint32_t firstRow, std::string *xml);

// CountRecords: the whole records at the start of `cells` of `columns` cells each: at most `most`, and
// no more once they take `enough` bytes; `*bytes` the bytes they take.
uint32_t CountRecords(std::string_view cells, size_t columns, uint32_t most, size_t enough, size_t *bytes);

}  // namespace dezxlsx
