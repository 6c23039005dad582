// Cells: the form in which the records of a table travel from the threads that decode them to the one
// that writes the workbook: per record, one cell per field in field order, each a tag byte and its
// payload. Everything a cell needs is settled here (numbers, text escapes, date serials), so that the
// writer only hands cells to the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace dezxlsx {

// A cell's tag; the payload follows it.
enum class CellTag : char {
  kNone = 'n',    // no value: no cell
  kNumber = 'f',  // 8 bytes: a double
  kText = 't',    // 4 bytes of length, that much UTF-8 (escaped by EscapeText) and a NUL
  kDate = 'D',    // 8 bytes: the day number of the date, shown yyyy-mm-dd
  kTime = 'T',    // 8 bytes: the fraction of a day, shown hh:mm:ss
};

// The largest integer magnitude a spreadsheet's number holds exactly; larger int64 values are text.
inline constexpr int64_t kExactIntegerLimit = int64_t{1} << 53;

// DateSerial: the spreadsheet day number of a valid civil date (1900-01-01 is 1, and, as spreadsheets
// count, 1900-02-29 exists, so that every later day is one more than the days since 1899-12-30); false
// for dates before 1900 or after 9999, which a date cell cannot show.
bool DateSerial(int year, int month, int day, double *serial);
// TimeSerial: the fraction of a day of a valid time of day.
double TimeSerial(int hour, int minute, int second);

// EscapeText: `text` as a cell's text keeps it: a spreadsheet reads _xHHHH_ as the character HHHH, so a
// literal one is written with its underscore escaped (_x005F_xHHHH_). `text` itself when there is none,
// else a view of `scratch`. The library escapes control characters itself.
std::string_view EscapeText(std::string_view text, std::string *scratch);

// CellSize: the bytes of the cell that starts at `cell` (tag included).
inline size_t CellSize(const char *cell) {
  switch (static_cast<CellTag>(*cell)) {
    case CellTag::kNumber:
    case CellTag::kDate:
    case CellTag::kTime:
      return 1 + sizeof(double);
    case CellTag::kText: {
      uint32_t length;
      std::memcpy(&length, cell + 1, sizeof length);
      return 1 + sizeof length + length + 1;
    }
    default:
      return 1;
  }
}

// PutReal: writes a cell of a double payload at `out` (room 9 bytes) and returns its end.
inline char *PutReal(char *out, CellTag tag, double value) {
  *out = static_cast<char>(tag);
  std::memcpy(out + 1, &value, sizeof value);
  return out + 1 + sizeof value;
}

// PutText: writes a text cell at `out` (room TextCellRoom(text.size())) and returns its end.
constexpr size_t TextCellRoom(size_t n) { return 1 + sizeof(uint32_t) + n + 1; }
inline char *PutText(char *out, std::string_view text) {
  const auto length = static_cast<uint32_t>(text.size());
  *out = static_cast<char>(CellTag::kText);
  std::memcpy(out + 1, &length, sizeof length);
  std::memcpy(out + 1 + sizeof length, text.data(), text.size());
  out[1 + sizeof length + text.size()] = '\0';  // the library takes NUL-terminated text
  return out + TextCellRoom(text.size());
}

}  // namespace dezxlsx
