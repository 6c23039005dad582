// Render: the text of one value in each output format of dez, written at a pointer the caller gives.
// Part of the host's public API, so that embedders print exactly what dez prints; dez's writers
// (TextSink, SqliteSink) use these functions. Pure functions of their inputs; nothing allocates. Each
// writes at most the room its ...Room function names and returns the end of what it wrote.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "DezHost.h"  // public headers include their siblings by bare name, as installed
#include "ShortestReal.h"

namespace dezhost {

inline constexpr size_t kNumberRoom = 32;  // the longest int64, float or double text, with room to spare
constexpr size_t CsvRoom(size_t n) { return 2 * n + 2; }
constexpr size_t TsvRoom(size_t n) { return 2 * n; }
constexpr size_t JsonRoom(size_t n) { return 6 * n + 2; }

// ByteMarks: a set of byte values, those that a format (or an encoding) cannot pass on as they are.
struct ByteMarks {
  uint8_t marked[256] = {};

  void Mark(unsigned char b) { marked[b] = 1; }
  void MarkRange(unsigned lo, unsigned hi) {
    for (unsigned b = lo; b <= hi; ++b) marked[b] = 1;
  }
  void Add(const ByteMarks &other) {
    for (int b = 0; b < 256; ++b) marked[b] |= other.marked[b];
  }
  bool operator[](char c) const { return marked[static_cast<unsigned char>(c)] != 0; }
};

// CsvMarks: the bytes that make a CSV value quoted: the delimiter, the quote, CR and LF.
inline ByteMarks CsvMarks(char delimiter) {
  ByteMarks m;
  for (const char c : {delimiter, '"', '\r', '\n'}) m.Mark(static_cast<unsigned char>(c));
  return m;
}
// TsvMarks: the bytes TSV writes as escapes: backslash, tab, LF and CR.
inline ByteMarks TsvMarks() {
  ByteMarks m;
  for (const char c : {'\\', '\t', '\n', '\r'}) m.Mark(static_cast<unsigned char>(c));
  return m;
}
// JsonMarks: the bytes a JSON string escapes: the quote, backslash and the control characters.
inline ByteMarks JsonMarks() {
  ByteMarks m;
  m.MarkRange(0x00, 0x1F);
  m.Mark('"');
  m.Mark('\\');
  return m;
}

// CopyUnmarked: copies `text` to `out` and returns the end, when no byte of it is marked; null when one
// is (`out` then holds up to text.size() bytes of it). Most values need nothing else, and one pass that
// copies while it looks costs less than a look and then a copy.
inline char *CopyUnmarked(char *out, std::string_view text, const ByteMarks &marks) {
  uint8_t any = 0;
  for (const char c : text) {
    any |= marks.marked[static_cast<unsigned char>(c)];
    *out++ = c;
  }
  return any != 0 ? nullptr : out;
}

// RenderCsvText: `text` as a CSV value (RFC 4180): as it is, or in quotes with inner quotes doubled
// when it holds a byte of `marks` (CsvMarks). Room: CsvRoom(text.size()).
inline char *RenderCsvText(char *out, std::string_view text, const ByteMarks &marks) {
  if (char *end = CopyUnmarked(out, text, marks)) return end;
  *out++ = '"';
  for (const char c : text) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  *out++ = '"';
  return out;
}

// RenderTsvText: `text` as a TSV value, backslash, tab, LF and CR written as \\, \t, \n and \r.
// Room: TsvRoom(text.size()).
inline char *RenderTsvText(char *out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        *out++ = '\\';
        *out++ = '\\';
        break;
      case '\t':
        *out++ = '\\';
        *out++ = 't';
        break;
      case '\n':
        *out++ = '\\';
        *out++ = 'n';
        break;
      case '\r':
        *out++ = '\\';
        *out++ = 'r';
        break;
      default:
        *out++ = c;
    }
  }
  return out;
}

// RenderJsonString: `text` as a JSON string in quotes, with the standard escapes and control
// characters as \u00XX. Room: JsonRoom(text.size()).
inline char *RenderJsonString(char *out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && c != '"' && c != '\\') {
      *out++ = c;
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
    }
  }
  *out++ = '"';
  return out;
}

// RenderIsoDate: "YYYY-MM-DD" (ISO 8601); RenderIsoTime: "HH:MM:SS". Room: kDateTimeRoom.
inline constexpr size_t kDateTimeRoom = 10;
inline char *TwoDigits(char *out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}
inline char *RenderIsoDate(char *out, const Date &date) {
  const unsigned year = date.year < 0 ? 0u : static_cast<unsigned>(date.year) % 10000;
  out = TwoDigits(out, year / 100);
  out = TwoDigits(out, year % 100);
  *out++ = '-';
  out = TwoDigits(out, date.month);
  *out++ = '-';
  return TwoDigits(out, date.day);
}
inline char *RenderIsoTime(char *out, const TimeOfDay &time) {
  out = TwoDigits(out, time.hour);
  *out++ = ':';
  out = TwoDigits(out, time.minute);
  *out++ = ':';
  return TwoDigits(out, time.second);
}

// RenderInteger: the decimal text of `value`. Room: kNumberRoom.
inline char *RenderInteger(char *out, int64_t value) { return std::to_chars(out, out + kNumberRoom, value).ptr; }

// RenderCents: what std::to_chars writes for `value` when it is a whole number of hundredths below
// 2^40 in magnitude, else null. Money and quantities are mostly such numbers, and this costs a fraction
// of the general shortest-digits search. Why it is exact: below 2^40 two doubles are less than 0.001
// apart, so a decimal of at most two places that reads back as `value` is its only shortest text; the
// choice between fixed and exponent form is std::to_chars's own, the shorter, fixed on a tie.
inline char *RenderCents(char *out, double value) {
  constexpr double kLimit = 1099511627776.0;  // 2^40
  const double magnitude = std::fabs(value);
  if (!(magnitude > 0 && magnitude < kLimit)) return nullptr;
  const double scaled = std::nearbyint(magnitude * 100);
  const auto cents = static_cast<uint64_t>(scaled);
  // Both operands are exact, and the division rounds correctly: the test is the text read back.
  if (static_cast<double>(cents) / 100 != magnitude) return nullptr;
  char digits[24];
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, cents).ptr - digits);
  int significant = count;
  while (digits[significant - 1] == '0') --significant;
  const int exponent = count - 3;  // of the first digit
  const int fraction = cents % 100 == 0 ? 0 : cents % 10 == 0 ? 1 : 2;
  const int fixedLength = (count > 2 ? count - 2 : 1) + (fraction > 0 ? 1 + fraction : 0);
  const int exponentLength = significant + (significant > 1 ? 1 : 0) + 4;  // e, sign, two digits
  if (value < 0) *out++ = '-';
  if (fixedLength <= exponentLength) {
    if (count > 2) {
      for (int i = 0; i < count - 2; ++i) *out++ = digits[i];
    } else {
      *out++ = '0';
    }
    if (fraction > 0) {
      *out++ = '.';
      *out++ = count >= 2 ? digits[count - 2] : '0';
      if (fraction == 2) *out++ = digits[count - 1];
    }
    return out;
  }
  *out++ = digits[0];
  if (significant > 1) {
    *out++ = '.';
    for (int i = 1; i < significant; ++i) *out++ = digits[i];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int e = exponent < 0 ? -exponent : exponent;
  *out++ = static_cast<char>('0' + e / 10);
  *out++ = static_cast<char>('0' + e % 10);
  return out;
}

// RenderReal: the shortest text that reads back to the same value in its own width (a stored binary32
// 0.1 prints 0.1), as std::to_chars writes it. NaN of either sign is "nan" and the infinities "inf" and
// "-inf"; for JSON, which has no such numbers, all three are null. Room: kNumberRoom.
template <typename Real>
inline char *RenderReal(char *out, Real value, bool json) {
  static_assert(std::is_same_v<Real, float> || std::is_same_v<Real, double>);
  if (std::isnan(value) || (json && std::isinf(value))) {
    const std::string_view word = json ? "null" : "nan";
    for (const char c : word) *out++ = c;
    return out;
  }
  if constexpr (std::is_same_v<Real, double>) {
    if (char *end = RenderCents(out, value)) return end;
  }
  return ShortestReal(out, value);
}

// SqliteReal: the double that SQLite stores for a real, or false for NaN and the infinities (NULL). A
// binary32 goes in as the double of its shortest text, so that a stored 0.1 reads back as 0.1, as it
// prints in the text formats, and not as 0.100000001490116.
inline bool SqliteReal(double value, double *out) {
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}
inline bool SqliteReal(float value, double *out) {
  if (!std::isfinite(value)) return false;
  *out = WidenShortest(value);
  return true;
}

}  // namespace dezhost
