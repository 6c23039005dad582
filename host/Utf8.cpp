// Well-formed UTF-8, byte by byte: the ranges of each byte after the first depend on the first.
#include "host/Utf8.h"

#include <cstdint>

namespace dezhost {

namespace {

// Sequence: what a first byte allows: the number of bytes that follow it, and the range of the
// second byte (the others are always 0x80-0xBF). `follow` 0 with a byte at or above 0x80: no sequence
// starts with it.
struct Sequence {
  int follow;
  uint8_t low, high;
};

Sequence SequenceOf(uint8_t first) {
  if (first < 0x80) return {0, 0, 0};
  if (first < 0xC2) return {0, 0, 0};  // a continuation byte, or an overlong two-byte start
  if (first < 0xE0) return {1, 0x80, 0xBF};
  if (first == 0xE0) return {2, 0xA0, 0xBF};  // below: overlong
  if (first == 0xED) return {2, 0x80, 0x9F};  // above: surrogates
  if (first < 0xF0) return {2, 0x80, 0xBF};
  if (first == 0xF0) return {3, 0x90, 0xBF};  // below: overlong
  if (first < 0xF4) return {3, 0x80, 0xBF};
  if (first == 0xF4) return {3, 0x80, 0x8F};  // above: beyond U+10FFFF
  return {0, 0, 0};                           // 0xF5-0xFF: beyond U+10FFFF, or never UTF-8
}

// WellFormedAt: the length of the sequence at `i` when it is well-formed, else 0 with `*bad` set to
// the length of its maximal ill-formed part (at least 1).
size_t WellFormedAt(std::string_view text, size_t i, size_t *bad) {
  const auto first = static_cast<uint8_t>(text[i]);
  if (first < 0x80) return 1;
  const Sequence seq = SequenceOf(first);
  size_t j = i + 1;
  for (int k = 0; k < seq.follow; ++k, ++j) {
    if (j >= text.size()) break;
    const auto b = static_cast<uint8_t>(text[j]);
    const uint8_t low = k == 0 ? seq.low : 0x80;
    const uint8_t high = k == 0 ? seq.high : 0xBF;
    if (b < low || b > high) break;
  }
  if (seq.follow > 0 && j - i == static_cast<size_t>(seq.follow) + 1) return j - i;
  *bad = j - i;
  return 0;
}

}  // namespace

size_t Utf8ValidPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t n = WellFormedAt(text, i, &bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

size_t RepairUtf8(std::string_view text, std::string *out) {
  size_t replaced = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t good = Utf8ValidPrefix(text.substr(i));
    out->append(text.data() + i, good);
    i += good;
    if (i == text.size()) break;
    size_t bad = 0;
    WellFormedAt(text, i, &bad);
    out->append("\xEF\xBF\xBD");
    ++replaced;
    i += bad;
  }
  return replaced;
}

}  // namespace dezhost
