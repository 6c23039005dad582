// TextCodec: turns the 8-bit text of a table into UTF-8 for output: code page 437 (the default, built
// in), UTF-8 (checked, built in), raw (bytes unchanged) or any encoding iconv knows. One codec per table
// being converted: it holds a reusable output buffer, the count of characters it had to replace and,
// for iconv, its own conversion descriptor.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Render.h"

namespace dezhost {

class TextCodec {
 public:
  // Create: the codec for `name` ("cp437", "raw", or an iconv name such as "cp850"; case does not
  // matter). Null with `*error` set when iconv does not know the name.
  static std::unique_ptr<TextCodec> Create(const std::string &name, std::string *error);
  ~TextCodec();
  TextCodec(const TextCodec &) = delete;
  TextCodec &operator=(const TextCodec &) = delete;

  // Decode: the UTF-8 form of `bytes`. The view is `bytes` itself when nothing changes, else it lives
  // in the codec until the next call. Bytes that are not valid in the encoding become U+FFFD, each
  // counted: for UTF-8 each maximal ill-formed part (an overlong form, a surrogate, a code point above
  // U+10FFFF, a cut sequence), for the others each byte the encoding does not define. Whatever iconv
  // writes is checked as UTF-8 too. Allocates only while its buffer grows to the longest text seen.
  std::string_view Decode(std::string_view bytes);

  // TakeReplaced: the number of U+FFFD that Decode put in since the last call; starts again from 0.
  uint64_t TakeReplaced() {
    const uint64_t n = replaced_;
    replaced_ = 0;
    return n;
  }

  // Changed: the bytes that Decode may change; a text without any of them decodes to itself. None for
  // raw, 0x80-0xFF for encodings that keep ASCII, every byte for the others.
  const ByteMarks &Changed() const { return changed_; }

 private:
  enum class Kind { kCp437, kUtf8, kRaw, kIconv };
  TextCodec(Kind kind, iconv_t cd, bool asciiSame) : kind_(kind), cd_(cd), asciiSame_(asciiSame) { NoteChanged(); }
  std::string_view DecodeIconv(std::string_view bytes);
  std::string_view DecodeUtf8(std::string_view bytes);
  void NoteChanged();

  Kind kind_;
  iconv_t cd_;
  bool asciiSame_;  // the encoding keeps bytes 0x01-0x7F as they are, so ASCII text passes through
  ByteMarks changed_;
  std::string out_;
  std::string checked_;    // iconv's output after the UTF-8 check, when that replaced something
  uint64_t replaced_ = 0;  // U+FFFD put in since the last TakeReplaced
};

}  // namespace dezhost
