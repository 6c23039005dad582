// TextCodec: turns the 8-bit text of a table into UTF-8 for output: code page 437 (the default, built
// in), raw (bytes unchanged) or any encoding iconv knows. One codec per table being converted: it holds
// a reusable output buffer and, for iconv, its own conversion descriptor.
#pragma once

#include <iconv.h>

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
  // in the codec until the next call. Bytes the encoding does not define become U+FFFD. Allocates only
  // while its buffer grows to the longest text seen.
  std::string_view Decode(std::string_view bytes);

  // Changed: the bytes that Decode may change; a text without any of them decodes to itself. None for
  // raw, 0x80-0xFF for encodings that keep ASCII, every byte for the others.
  const ByteMarks &Changed() const { return changed_; }

 private:
  enum class Kind { kCp437, kRaw, kIconv };
  TextCodec(Kind kind, iconv_t cd, bool asciiSame) : kind_(kind), cd_(cd), asciiSame_(asciiSame) { NoteChanged(); }
  std::string_view DecodeIconv(std::string_view bytes);
  void NoteChanged();

  Kind kind_;
  iconv_t cd_;
  bool asciiSame_;  // the encoding keeps bytes 0x01-0x7F as they are, so ASCII text passes through
  ByteMarks changed_;
  std::string out_;
};

}  // namespace dezhost
