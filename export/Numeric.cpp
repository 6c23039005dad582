#include "export/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/ShortestReal.h"

namespace dez {

int NumericPlaces(const dezhost::Field &field) {
  const bool real = field.type == dezhost::ValueType::kFloat32 || field.type == dezhost::ValueType::kFloat64;
  // A real field's precision is the room its display width leaves beside its decimals and the point
  // (width - places - 1, at least 0): the places are what is left of the width.
  if (!real || field.width < 2 || field.precision + 1 >= field.width) return -1;
  return static_cast<int>(std::min<uint32_t>(field.width - 1 - field.precision, 100));
}

std::string NumericType(const dezhost::Field &field, NumericSpelling spelling) {
  const int places = NumericPlaces(field);
  const uint32_t width = std::min<uint32_t>(std::max<uint32_t>(field.width, static_cast<uint32_t>(places) + 1), 1000);
  const char *name = spelling == NumericSpelling::kPostgres ? "numeric"
                     : spelling == NumericSpelling::kMysql  ? "DECIMAL"
                                                            : "NUMERIC";
  return std::string(name) + "(" + std::to_string(width) + "," + std::to_string(places) + ")";
}

namespace {

// Rounded: the decimal `text` (to_chars's, fixed or exponent form, finite) to `places` decimals.
char *Rounded(char *out, const char *text, int places) {
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // The significant digits, and where the decimal point falls among them.
  char digits[kDecimalRoom];
  int count = 0;
  int point = -1;
  const char *p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p == '.') {
      point = count;
    } else if (count < 40) {
      digits[count++] = *p;
    }
  }
  if (point < 0) point = count;
  if (*p == 'e') point += std::atoi(p + 1);
  // Leading zeros out ("0.05" is 5 at point -1).
  int lead = 0;
  while (lead < count && digits[lead] == '0') ++lead;
  std::memmove(digits, digits + lead, static_cast<size_t>(count - lead));
  count -= lead;
  point -= lead;
  // Keep the digits up to the last place, rounding half away from zero.
  const int keep = point + places;
  if (keep < count) {
    const bool up = keep >= 0 && digits[keep] >= '5';
    count = std::max(keep, 0);
    if (up) {
      int i = count - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        std::memmove(digits + 1, digits, static_cast<size_t>(count));
        digits[0] = '1';
        ++count;
        ++point;
      }
    } else if (keep < 0) {
      count = 0;
    }
  }
  const auto digitAt = [&](int i) { return i >= 0 && i < count ? digits[i] : '0'; };
  bool zero = true;
  for (int i = 0; i < count; ++i) zero = zero && digits[i] == '0';
  if (negative && !zero) *out++ = '-';
  if (point <= 0) {
    *out++ = '0';
  } else {
    for (int i = 0; i < point; ++i) *out++ = digitAt(i);
  }
  if (places > 0) {
    *out++ = '.';
    for (int i = point; i < point + places; ++i) *out++ = digitAt(i);
  }
  return out;
}

template <typename Real>
char *RoundedReal(char *out, Real value, int places) {
  if (!std::isfinite(value)) return nullptr;
  char text[dezhost::kShortestRealRoom + 1];
  char *end = dezhost::ShortestReal(text, value);
  *end = '\0';
  return Rounded(out, text, places);
}

}  // namespace

char *RoundedDecimal(char *out, double value, int places) { return RoundedReal(out, value, places); }
char *RoundedDecimal(char *out, float value, int places) { return RoundedReal(out, value, places); }

}  // namespace dez
