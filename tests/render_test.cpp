// Number texts of dez's writers against std::to_chars, which defines them: every format prints a real
// as the shortest text that reads back to the same value in its own width. The short cut for whole
// hundredths must give exactly the same characters, fixed or exponent form. Built twice: as it is, and
// as render_fmt_test with DEZ_REAL_TEXT_FMT, where the texts come from fmt's digits as in builds whose
// C++ library has no floating-point to_chars (WebAssembly), against this library's to_chars.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "host/Render.h"

namespace {

template <typename Real>
std::string Rendered(Real value) {
  char text[dezhost::kNumberRoom];
  return std::string(text, dezhost::RenderReal(text, value, false));
}

template <typename Real>
std::string Reference(Real value) {
  char text[dezhost::kNumberRoom];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Whole hundredths in fixed and exponent form (100000 is "1e+05"), and values beside them that the
// short cut must leave to the general search: thousandths, thirds, the extremes, both zeros.
TEST(RenderReal, ChosenValuesPrintAsToChars) {
  const double kCases[] = {
      0.01,
      0.05,
      0.1,
      0.25,
      0.99,
      1,
      1.5,
      10,
      12.3,
      99.99,
      100,
      1000.5,
      123456.78,
      1e7,
      1e9,
      1e10,
      1e11,
      1.5e11,
      123456789012.34,
      999999999999.99,
      1099511627775.99,
      1099511627776.0,
      2e12,
      0.07,
      0.001,
      0.015,
      120,
      1200,
      12000000,
      5e-3,
      0.5,
      9.99,
      99.5,
      7554.5,
      12345.67,
      100000,
      120000,
      1000000,
      1234500,
      1e12,
      1e15,
      0.125,
      1.0 / 3,
      0.1 + 0.2,
      5e-324,
      1.7976931348623157e308,
      0.0,
      -0.0,
      // Whole numbers past 2^53 in fixed form print their exact value, not the shortest digits.
      123456789012345678901.0,
      9007199254740993.0 * 3,
      12345678901234567.0,
      1e16,
      1e21,
      1.5e21,
      1e22,
      // Exponents of one, two and three digits, and where "0.000ddd" loses to them.
      1e-4,
      1.5e-4,
      1e-5,
      1e-7,
      1e100,
      1e-100,
      2.5e-310,
      1234567890123456.7,
  };
  for (const double v : kCases) {
    for (const double value : {v, -v}) {
      SCOPED_TRACE(Reference(value));
      EXPECT_EQ(Rendered(value), Reference(value));
    }
  }
}

TEST(RenderReal, ChosenFloatsPrintAsToChars) {
  const float kCases[] = {0.1f, 1e10f, 3.4028235e38f, 50331648.0f, 123456789.0f, 1e-45f, 16777216.0f, 1e-5f, 0.0f};
  for (const float v : kCases) {
    for (const float value : {v, -v}) {
      SCOPED_TRACE(Reference(value));
      EXPECT_EQ(Rendered(value), Reference(value));
    }
  }
}

TEST(RenderReal, EveryCentValueOfASweepPrintsAsToChars) {
  for (int64_t cents = 0; cents <= 200000; ++cents) {
    const double value = static_cast<double>(cents) / 100;
    if (Rendered(value) != Reference(value)) FAIL() << cents << " cents: " << Rendered(value);
  }
  // Powers of ten and their neighbours, where fixed and exponent forms trade places.
  for (int64_t p = 1; p <= int64_t{1} << 42; p *= 10) {
    for (const int64_t cents : {p - 1, p, p + 1, 3 * p, 12 * p}) {
      const double value = static_cast<double>(cents) / 100;
      if (Rendered(value) != Reference(value)) FAIL() << cents << " cents: " << Rendered(value);
    }
  }
}

TEST(RenderReal, RandomValuesPrintAsToChars) {
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 300000; ++i) {
    // Cent amounts up to 2^41 and up to 10^12, a few digits scaled by a power of ten, the neighbour of
    // a cent amount (never a whole hundredth), and arbitrary bit patterns for both widths.
    const double cents = static_cast<double>(random() % (uint64_t{1} << 41)) / 100;
    if (Rendered(cents) != Reference(cents)) FAIL() << "cents " << Reference(cents);
    const double wide = static_cast<double>(random() % 100000000000000ull) / 100;
    if (Rendered(wide) != Reference(wide)) FAIL() << "cents " << Reference(wide);
    const uint64_t digits = random();
    const double scaled = static_cast<double>(digits % 1000) * std::pow(10.0, static_cast<int>(digits % 13));
    if (Rendered(scaled) != Reference(scaled)) FAIL() << "scaled " << Reference(scaled);
    const double beside = std::nextafter(static_cast<double>(random() % 10000000) / 100, 1e300);
    if (Rendered(beside) != Reference(beside)) FAIL() << "beside " << Reference(beside);
    for (const double negative : {-cents, -wide, -scaled, -beside}) {
      if (Rendered(negative) != Reference(negative)) FAIL() << "negative " << Reference(negative);
    }
    const uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (!std::isnan(any) && Rendered(any) != Reference(any)) FAIL() << "double " << Reference(any);
    float narrow;
    const auto bits32 = static_cast<uint32_t>(bits >> 32);
    std::memcpy(&narrow, &bits32, sizeof narrow);
    if (!std::isnan(narrow) && Rendered(narrow) != Reference(narrow)) FAIL() << "float " << Reference(narrow);
  }
}

// A binary32 goes to SQLite as the double its shortest text reads as.
TEST(SqliteReal, FloatIsTheDoubleOfItsShortestText) {
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 200000; ++i) {
    const auto bits32 = static_cast<uint32_t>(random());
    float narrow;
    std::memcpy(&narrow, &bits32, sizeof narrow);
    if (!std::isfinite(narrow)) continue;
    char text[dezhost::kNumberRoom];
    const char *end = std::to_chars(text, text + sizeof text, narrow).ptr;
    double expected = 0;
    std::from_chars(text, end, expected);
    double stored = 0;
    ASSERT_TRUE(dezhost::SqliteReal(narrow, &stored));
    if (stored != expected) FAIL() << std::string(text, static_cast<size_t>(end - text)) << " stored as " << stored;
  }
}

TEST(RenderReal, SpecialValues) {
  struct Case {
    double value;
    const char *text, *json;
  } const kCases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "nan", "null"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan", "null"},
      {std::numeric_limits<double>::infinity(), "inf", "null"},
      {-std::numeric_limits<double>::infinity(), "-inf", "null"},
      {0.0, "0", "0"},
      {-0.0, "-0", "-0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    char text[dezhost::kNumberRoom];
    EXPECT_EQ(std::string(text, dezhost::RenderReal(text, c.value, false)), c.text);
    EXPECT_EQ(std::string(text, dezhost::RenderReal(text, c.value, true)), c.json);
  }
}

}  // namespace
