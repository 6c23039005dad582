/*
 * Works out what date, time and text cells hold, as plain functions without state: day counts,
 * fractions of a day, and text whose literal escapes are themselves escaped.
 */
#include "export/xlsx/Cells.h"

#include "host/DezHost.h"

namespace dezxlsx {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// EscapeAt: the text holds _xHHHH_ at `i`.
bool EscapeAt(std::string_view text, size_t i) {
  // The length is tested first, which keeps i + 6 in range. The underscore at `i` is not tested:
  // callers find "_x" beforehand.
  if (i + 7 > text.size() || text[i + 1] != 'x' || text[i + 6] != '_') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHex(text[k])) return false;
  }
  return true;
}

}  // namespace

bool DateSerial(int year, int month, int day, double *serial) {
  if (year < 1900 || year > 9999) return false;
  const int64_t days = dezhost::DaysFromCivil(year, month, day);
  const int64_t march1900 = dezhost::DaysFromCivil(1900, 3, 1);
  // Before 1900-03-01 the count runs from 1899-12-31; from then on it includes the day that is not.
  const int64_t base = days < march1900 ? dezhost::DaysFromCivil(1899, 12, 31) : dezhost::DaysFromCivil(1899, 12, 30);
  *serial = static_cast<double>(days - base);
  return true;
}

double TimeSerial(int hour, int minute, int second) {
  // 12:00:00 is 43200 / 86400 = 0.5.
  return static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

std::string_view EscapeText(std::string_view text, std::string *scratch) {
  size_t i = text.find("_x");
  while (i != std::string_view::npos && !EscapeAt(text, i)) i = text.find("_x", i + 1);
  if (i == std::string_view::npos) return text;
  // `text` must not be a view of `scratch`, which is emptied while `text` is still to be read.
  scratch->clear();
  size_t from = 0;
  for (; i != std::string_view::npos; i = text.find("_x", i + 1)) {
    if (!EscapeAt(text, i)) continue;
    scratch->append(text.substr(from, i - from));
    scratch->append("_x005F");
    // The text's own underscore is kept and closes the escape: a_x0041_ becomes a_x005F_x0041_.
    from = i;
  }
  scratch->append(text.substr(from));
  return *scratch;
}

}  // namespace dezxlsx
