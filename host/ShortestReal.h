// ShortestReal: the text std::to_chars(first, last, value) writes for a finite float or double, the
// shortest digits that read back to the same value, fixed or exponent form, whichever is shorter (fixed
// on a tie). Where the C++ library has no floating-point to_chars (libc++ before 14, as in the
// WebAssembly build), or when DEZ_REAL_TEXT_FMT is defined, the same texts come from fmt's shortest
// digits (header-only), so that every build prints the same characters. Pure functions; nothing allocates.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000 && !defined(DEZ_REAL_TEXT_FMT)
#define DEZ_REAL_TEXT_FMT 1
#endif

#ifdef DEZ_REAL_TEXT_FMT
#include <cstdlib>
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY
#endif
#include <fmt/format.h>
#endif

namespace dezhost {

inline constexpr size_t kShortestRealRoom = 32;  // "-1.7976931348623157e+308" and any fixed form chosen

#ifdef DEZ_REAL_TEXT_FMT
// FmtShortestReal: to_chars's text from the shortest digits of fmt's Dragonbox. The fixed form of a whole
// number is its exact value ("123456789012345683968", not the shortest digits padded with zeros), as
// to_chars prints it; a fixed form is chosen only when no longer than the exponent form, so at most 22
// characters.
template <typename Real>
inline char *FmtShortestReal(char *out, Real value) {
  static_assert(std::is_same_v<Real, float> || std::is_same_v<Real, double>);
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0 || !std::isfinite(value)) {
    const char *word = value == 0 ? "0" : std::isinf(value) ? "inf" : "nan";
    while (*word != '\0') *out++ = *word++;
    return out;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  char digits[24];
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
  const int exponent = decimal.exponent + count - 1;  // of the first digit
  const int magnitude = exponent < 0 ? -exponent : exponent;
  const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
  const int fixedLength = exponent >= count - 1 ? exponent + 1            // whole: digits and zeros
                          : exponent >= 0       ? count + 1               // a point inside the digits
                                                : 2 + (-exponent - 1) + count;  // "0." and zeros before them
  if (fixedLength <= exponentLength) {
    if (decimal.exponent >= 0) return fmt::format_to(out, FMT_STRING("{:.0f}"), static_cast<double>(value));
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i) *out++ = digits[i];
      *out++ = '.';
      for (int i = exponent + 1; i < count; ++i) *out++ = digits[i];
      return out;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
    return out;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    for (int i = 1; i < count; ++i) *out++ = digits[i];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  *out++ = static_cast<char>('0' + magnitude / 10 % 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}
#endif

// ShortestReal: writes the text at `out` (room: kShortestRealRoom) and returns its end: "inf", "-inf",
// "nan" and "-nan" for the values that have no digits.
template <typename Real>
inline char *ShortestReal(char *out, Real value) {
#ifdef DEZ_REAL_TEXT_FMT
  return FmtShortestReal(out, value);
#else
  return std::to_chars(out, out + kShortestRealRoom, value).ptr;
#endif
}

// WidenShortest: the double nearest to the shortest text of a finite float (0.1f gives 0.1, not
// 0.100000001490116), as std::from_chars reads what ShortestReal wrote. `value` finite.
inline double WidenShortest(float value) {
  char text[kShortestRealRoom + 1];
  char *end = ShortestReal(text, value);
#ifdef DEZ_REAL_TEXT_FMT
  // strtod rounds correctly and reads the C locale's point, the only one the build that needs it has.
  *end = '\0';
  return std::strtod(text, nullptr);
#else
  double wide = value;
  std::from_chars(text, end, wide);
  return wide;
#endif
}

}  // namespace dezhost
