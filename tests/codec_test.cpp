// The text that dez hands on as UTF-8: the UTF-8 check, and the codecs of the source encodings, which
// replace what is not valid in the source by U+FFFD and count it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/TextCodec.h"
#include "host/Utf8.h"

namespace {

constexpr char kFffd[] = "\xEF\xBF\xBD";

std::string Repaired(const std::string &text, size_t *replaced) {
  std::string out;
  *replaced = dezhost::RepairUtf8(text, &out);
  return out;
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedPart) {
  const std::string r = kFffd;
  struct Case {
    std::string text, repaired;
    size_t replaced;
    size_t validPrefix;
    const char *reason;
  } const kCases[] = {
      {"", "", 0, 0, "empty"},
      {"plain ascii\x01\x7F", "plain ascii\x01\x7F", 0, 13, "ASCII, control characters included"},
      {"\xC3\xA9", "\xC3\xA9", 0, 2, "U+00E9, two bytes"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", 0, 3, "U+20AC, three bytes"},
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E", 0, 4, "U+1D11E, four bytes"},
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80", 0, 6, "U+D7FF and U+E000, around the surrogates"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 0, 4, "U+10FFFF, the last code point"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", 0, 3, "U+FFFD itself"},
      {"\xC0\xAF", r + r, 2, 0, "overlong '/' in two bytes: C0 starts nothing"},
      {"\xC1\xBF", r + r, 2, 0, "overlong U+007F"},
      {"\xE0\x80\xAF", r + r + r, 3, 0, "overlong '/' in three bytes"},
      {"\xE0\x9F\xBF", r + r + r, 3, 0, "overlong U+07FF"},
      {"\xF0\x80\x80\xAF", r + r + r + r, 4, 0, "overlong '/' in four bytes"},
      {"\xF0\x8F\xBF\xBF", r + r + r + r, 4, 0, "overlong U+FFFF"},
      {"\xED\xA0\x80", r + r + r, 3, 0, "U+D800, a surrogate"},
      {"\xED\xBF\xBF", r + r + r, 3, 0, "U+DFFF, a surrogate"},
      {"\xED\xA0\xBD\xED\xB2\xA9", r + r + r + r + r + r, 6, 0, "a surrogate pair in six bytes (CESU-8)"},
      {"\xF4\x90\x80\x80", r + r + r + r, 4, 0, "U+110000, beyond the last code point"},
      {"\xF5\x80\x80\x80", r + r + r + r, 4, 0, "F5 starts nothing"},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r, 5, 0, "an old five-byte form"},
      {"\xFE\xFF", r + r, 2, 0, "FE and FF are never UTF-8"},
      {"\x80", r, 1, 0, "a lone continuation byte"},
      {"a\xBF\xBF"
       "b",
       "a" + r + r + "b", 2, 1, "two continuation bytes"},
      {"ab\xC3", "ab" + r, 1, 2, "cut after the first of two bytes"},
      {"\xE2\x82", r, 1, 0, "cut after two of three bytes: one replacement"},
      {"\xF0\x9D\x84", r, 1, 0, "cut after three of four bytes: one replacement"},
      {"\xE2\x82x", r + "x", 1, 0, "a sequence broken by ASCII"},
      {"\xC3\xC3\xA9", r + "\xC3\xA9", 1, 0, "a start followed by another start"},
      {"a\xC3\xA9\xFF"
       "b\xE2\x82\xAC",
       "a\xC3\xA9" + r + "b\xE2\x82\xAC", 1, 3, "one bad byte among good ones"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reason);
    size_t replaced = 0;
    EXPECT_EQ(Repaired(c.text, &replaced), c.repaired);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(dezhost::Utf8ValidPrefix(c.text), c.validPrefix);
  }
}

// The check by another route: decode by bit patterns, then reject what is overlong, a surrogate or
// beyond U+10FFFF. The first byte alone gives a sequence's length, so reading greedily decides.
bool IsWellFormed(const std::string &text) {
  const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    size_t length = 1;
    uint32_t cp = b0;
    if (b0 >= 0x80) {
      if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1Fu;
      } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0Fu;
      } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07u;
      } else {
        return false;
      }
      if (i + length > text.size()) return false;
      for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = cp << 6 | (b & 0x3Fu);
      }
      if (cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    }
    i += length;
  }
  return true;
}

// Checks one string both ways; false (with a failure) on disagreement.
bool Agrees(const std::string &text, std::string *repaired) {
  const bool valid = IsWellFormed(text);
  const bool accepted = dezhost::Utf8ValidPrefix(text) == text.size();
  repaired->clear();
  const size_t replaced = dezhost::RepairUtf8(text, repaired);
  if (valid == accepted && (replaced == 0) == valid && IsWellFormed(*repaired) && (!valid || *repaired == text)) {
    return true;
  }
  std::string hex;
  for (const char c : text) hex += " " + std::to_string(static_cast<uint8_t>(c));
  ADD_FAILURE() << "bytes" << hex << ": decoder says " << valid << ", check says " << accepted << ", " << replaced
                << " replaced";
  return false;
}

TEST(Utf8, EveryShortStringAgreesWithADecoder) {
  // Every string of one and two bytes, every three-byte string that starts with C0-FF, and every
  // four-byte string that starts with F0-FF, its last two bytes from a set that reaches each range edge.
  std::string text, repaired;
  for (uint32_t n = 0; n < 0x100; ++n) {
    text.assign(1, static_cast<char>(n));
    if (!Agrees(text, &repaired)) return;
  }
  for (uint32_t n = 0; n < 0x10000; ++n) {
    text.assign({static_cast<char>(n >> 8), static_cast<char>(n)});
    if (!Agrees(text, &repaired)) return;
  }
  // Three bytes from a first byte that starts a sequence: after ASCII or a lone continuation byte the
  // check starts afresh, which the two-byte strings cover.
  for (uint32_t n = 0xC00000; n < 0x1000000; ++n) {
    text.assign({static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)});
    if (!Agrees(text, &repaired)) return;
  }
  const uint8_t kTails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xFF};
  for (uint32_t b0 = 0xF0; b0 <= 0xFF; ++b0) {
    for (uint32_t b1 = 0; b1 <= 0xFF; ++b1) {
      for (const uint8_t b2 : kTails) {
        for (const uint8_t b3 : kTails) {
          text.assign({static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)});
          if (!Agrees(text, &repaired)) return;
        }
      }
    }
  }
}

TEST(TextCodec, WhatIsNotValidInTheSourceBecomesReplacementsAndIsCounted) {
  const std::string r = kFffd;
  struct Case {
    const char *encoding;
    std::string stored, decoded;
    uint64_t replaced;
    const char *reason;
  } const kCases[] = {
      // 2026-12 fuzz_render (fuzz/FINDINGS.md): glibc's UTF-8 converter let U+110000 through.
      {"utf-8",
       "a\xF4\x90\x80\x80"
       "b",
       "a" + r + r + r + r + "b", 4, "U+110000"},
      // The same finding: an old six-byte form came out unchanged.
      {"utf-8", "\xFD\x82\x82\x82\x82\x82", r + r + r + r + r + r, 6, "a six-byte form"},
      {"UTF8", "x\xED\xA0\x80", "x" + r + r + r, 3, "a surrogate, the name without its hyphen"},
      {"utf_8", "\xC0\xAF", r + r, 2, "an overlong '/'"},
      {"Utf-8", "ab\xC3", "ab" + r, 1, "a sequence cut by the end of the text"},
      {"utf-8", "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "José € 𝄞", 0, "valid UTF-8 of each length"},
      {"cp437", "\x82\x9B\xFF\xB0", "é¢\u00A0░", 0, "code page 437 defines every byte"},
      {"cp850", "\x9B\xD5", "øı", 0, "code page 850 defines every byte"},
      {"koi8-r", "\xC1\xE2", "аБ", 0, "KOI8-R defines every byte"},
      {"cp1252",
       "a\x81"
       "b\x80",
       "a" + r + "b€", 1, "code page 1252 leaves 0x81 undefined"},
      {"iso-8859-3", "\xA5\xA1", r + "Ħ", 1, "ISO 8859-3 leaves 0xA5 undefined"},
      {"shift_jis", "\x82\xA0\x82", "あ" + r, 1, "a double-byte character cut by the end of the text"},
      {"euc-jp", "\xA4\xA2\xFF\xA4\xA2", "あ" + r + "あ", 1, "0xFF starts no EUC-JP character"},
      {"raw", "\xFF\xC0\xAF", "\xFF\xC0\xAF", 0, "raw passes the stored bytes on, unchecked"},
      // glibc's cp1258 and TCVN hold the last character back for a combining mark that may follow:
      // every text lost its last character, and the one before a replacement.
      {"cp1258", "Madrid", "Madrid", 0, "code page 1258: the last character"},
      {"cp1258", "a\xEC", "\u00E1", 0, "code page 1258: a letter and the combining acute after it, joined"},
      {"cp1258",
       "ab\x81"
       "c",
       "ab" + r + "c", 1, "code page 1258: the character before one it leaves undefined"},
      {"tcvn", "Hanoi", "Hanoi", 0, "TCVN: the last character"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.encoding) + ": " + c.reason);
    std::string error;
    auto codec = dezhost::TextCodec::Create(c.encoding, &error);
    ASSERT_NE(codec, nullptr) << error;
    EXPECT_EQ(codec->TakeReplaced(), 0u);
    EXPECT_EQ(std::string(codec->Decode(c.stored)), c.decoded);
    EXPECT_EQ(codec->TakeReplaced(), c.replaced);
    EXPECT_EQ(codec->TakeReplaced(), 0u);  // taken once
    // Decoding twice counts twice: the count is of replacements made, per text.
    codec->Decode(c.stored);
    codec->Decode(c.stored);
    EXPECT_EQ(codec->TakeReplaced(), 2 * c.replaced);
  }
}

TEST(TextCodec, ValidUtf8IsPassedOnWithoutACopy) {
  std::string error;
  auto codec = dezhost::TextCodec::Create("utf-8", &error);
  ASSERT_NE(codec, nullptr);
  const std::string stored = "Mu\xC3\xB1oz";
  EXPECT_EQ(codec->Decode(stored).data(), stored.data());
  EXPECT_TRUE(codec->Changed()['\xC3']);
  EXPECT_FALSE(codec->Changed()['a']);
}

}  // namespace
