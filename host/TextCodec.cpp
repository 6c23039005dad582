// The text encodings of DataEase tables. Tables from DOS machines hold code page 437 text; the built-in
// table saves a trip through iconv for every value.
#include "host/TextCodec.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/Utf8.h"

namespace dezhost {

namespace {

// Code page 437, bytes 0x80 to 0xFF; bytes below 0x80 are ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 bytes of each high byte, built once: at most three bytes, the count in the fourth.
struct Utf8Table {
  char bytes[128][4];
  constexpr Utf8Table() : bytes{} {
    for (int i = 0; i < 128; ++i) {
      const char16_t c = kCp437High[i];
      if (c < 0x800) {
        bytes[i][0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[i][1] = static_cast<char>(0x80 | (c & 0x3F));
        bytes[i][3] = 2;
      } else {
        bytes[i][0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[i][1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[i][2] = static_cast<char>(0x80 | (c & 0x3F));
        bytes[i][3] = 3;
      }
    }
  }
};
constexpr Utf8Table kCp437Utf8;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// IsUtf8Name: "utf-8" in any case, with or without the hyphen (or with an underscore).
bool IsUtf8Name(const std::string &name) {
  std::string folded;
  for (const char c : name) {
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded == "utf8";
}

bool IsCp437Name(const std::string &name) {
  return strcasecmp(name.c_str(), "cp437") == 0 || strcasecmp(name.c_str(), "ibm437") == 0 ||
         strcasecmp(name.c_str(), "437") == 0;
}

}  // namespace

std::unique_ptr<TextCodec> TextCodec::Create(const std::string &name, std::string *error) {
  if (IsCp437Name(name)) return std::unique_ptr<TextCodec>(new TextCodec(Kind::kCp437, nullptr, true));
  // glibc's UTF-8 converter passes code points above U+10FFFF and old 5- and 6-byte forms through
  // (fuzz/FINDINGS.md), so UTF-8 is checked here, which also spares valid text a copy.
  if (IsUtf8Name(name)) return std::unique_ptr<TextCodec>(new TextCodec(Kind::kUtf8, nullptr, true));
  if (strcasecmp(name.c_str(), "raw") == 0) {
    return std::unique_ptr<TextCodec>(new TextCodec(Kind::kRaw, nullptr, true));
  }
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (error != nullptr) *error = "unknown encoding: " + name;
    return nullptr;
  }
  auto codec = std::unique_ptr<TextCodec>(new TextCodec(Kind::kIconv, cd, false));
  char ascii[127];
  for (int i = 0; i < 127; ++i) ascii[i] = static_cast<char>(i + 1);
  const std::string_view sample(ascii, sizeof ascii);
  codec->asciiSame_ = codec->DecodeIconv(sample) == sample;
  codec->replaced_ = 0;  // the probe's replacements are no text's
  codec->NoteChanged();
  return codec;
}

void TextCodec::NoteChanged() {
  changed_ = ByteMarks();
  if (kind_ == Kind::kRaw) return;
  if (asciiSame_) {
    changed_.MarkRange(0x80, 0xFF);
  } else {
    changed_.MarkRange(0x00, 0xFF);
  }
}

TextCodec::~TextCodec() {
  if (kind_ == Kind::kIconv) iconv_close(cd_);
}

std::string_view TextCodec::Decode(std::string_view bytes) {
  if (kind_ == Kind::kRaw || (asciiSame_ && IsAscii(bytes))) return bytes;
  if (kind_ == Kind::kIconv) return DecodeIconv(bytes);
  if (kind_ == Kind::kUtf8) return DecodeUtf8(bytes);
  out_.resize(bytes.size() * 3);
  char *o = out_.data();
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *o++ = c;
    } else {
      const char *utf8 = kCp437Utf8.bytes[b - 0x80];
      const int n = utf8[3];
      std::memcpy(o, utf8, 3);  // the third byte of a two-byte form is overwritten next
      o += n;
    }
  }
  return std::string_view(out_.data(), static_cast<size_t>(o - out_.data()));
}

std::string_view TextCodec::DecodeIconv(std::string_view bytes) {
  // An 8-bit character never takes more than 4 UTF-8 bytes; the +4 leaves room for a replacement.
  out_.resize(bytes.size() * 4 + 4);
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char *in = const_cast<char *>(bytes.data());
  size_t inLeft = bytes.size();
  char *out = out_.data();
  size_t outLeft = out_.size();
  // A converter may hold a character back until it sees the next byte (cp1258 and TCVN join a letter
  // and the combining mark after it): a flush writes it out, before a replacement and at the end.
  const auto flush = [&] {
    if (outLeft < 16) {
      const size_t used = static_cast<size_t>(out - out_.data());
      out_.resize(out_.size() + 16);
      out = out_.data() + used;
      outLeft = out_.size() - used;
    }
    iconv(cd_, nullptr, nullptr, &out, &outLeft);
  };
  while (inLeft > 0) {
    if (iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      const size_t used = static_cast<size_t>(out - out_.data());
      out_.resize(out_.size() * 2);
      out = out_.data() + used;
      outLeft = out_.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: one byte the encoding does not define.
    flush();
    if (outLeft < 3) {
      const size_t used = static_cast<size_t>(out - out_.data());
      out_.resize(out_.size() + 16);
      out = out_.data() + used;
      outLeft = out_.size() - used;
    }
    std::memcpy(out, kReplacement, 3);
    out += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
    ++replaced_;
  }
  flush();
  const std::string_view converted(out_.data(), static_cast<size_t>(out - out_.data()));
  if (Utf8ValidPrefix(converted) == converted.size()) return converted;
  checked_.clear();
  replaced_ += RepairUtf8(converted, &checked_);
  return checked_;
}

std::string_view TextCodec::DecodeUtf8(std::string_view bytes) {
  if (Utf8ValidPrefix(bytes) == bytes.size()) return bytes;
  out_.clear();
  replaced_ += RepairUtf8(bytes, &out_);
  return out_;
}

}  // namespace dezhost
