// The three text formats.
#include "tools/dez/TextSink.h"

#include <charconv>
#include <cmath>

namespace dez {

namespace {

// Indexed by the two halves of a byte, so a control byte such as 0x1b becomes 1 and b in its
// escape.
constexpr char kHex[] = "0123456789abcdef";

// WriteJsonString: `text` as a JSON string at `o` (room for 6 bytes per byte plus 2); returns the end.
char *WriteJsonString(char *o, std::string_view text) {
  *o++ = '"';
  for (const char c : text) {
    // Compared unsigned, because char may be signed: the UTF-8 byte 0xC3 would be negative there
    // and would be escaped as a control character.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && c != '"' && c != '\\') {
      *o++ = c;
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"':
        *o++ = '"';
        break;
      case '\\':
        *o++ = '\\';
        break;
      case '\b':
        *o++ = 'b';
        break;
      case '\f':
        *o++ = 'f';
        break;
      case '\n':
        *o++ = 'n';
        break;
      case '\r':
        *o++ = 'r';
        break;
      case '\t':
        *o++ = 't';
        break;
      default:
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = kHex[b >> 4];
        *o++ = kHex[b & 15];
    }
  }
  *o++ = '"';
  return o;
}

}  // namespace

TextSink::TextSink(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names,
                   TextCodec &codec, OutBuffer &out, const TextStyle &style, ProgressTap *tap)
    : fields_(fields), names_(names), codec_(codec), out_(out), style_(style), tap_(tap) {
  // One lookup per byte tells CsvText whether a text needs quotes; the delimiter is part of the
  // table because it can be chosen.
  for (const char c : {style.delimiter, '"', '\r', '\n'}) csvSpecial_[static_cast<unsigned char>(c)] = true;
  if (style.format == Format::kJsonl) {
    // The keys are escaped once here rather than for each record. Fields ID and NAME give {"ID":
    // and ,"NAME": so that a key also brings the opening brace or the comma before it.
    for (size_t i = 0; i < names.size(); ++i) {
      // The worst case is six bytes per byte of the name, plus four for the brace or comma, two
      // quotes and the colon; the resize below cuts it to what was written.
      std::string key(names[i].size() * 6 + 4, '\0');
      key[0] = i == 0 ? '{' : ',';
      char *end = WriteJsonString(key.data() + 1, names[i]);
      *end++ = ':';
      key.resize(static_cast<size_t>(end - key.data()));
      jsonKeys_.push_back(std::move(key));
    }
  }
}

void TextSink::WriteHeader() {
  if (style_.format == Format::kJsonl || !style_.header) return;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out_.Put(style_.format == Format::kCsv ? style_.delimiter : '\t');
    if (style_.format == Format::kCsv) {
      CsvText(names_[i]);
    } else {
      TsvText(names_[i]);
    }
  }
  out_.Put('\n');
  out_.EndRecord();
}

// Must be called exactly once per field and in field order. For JSON Lines it writes the prepared
// key, for the others a delimiter before every field but the first.
void TextSink::Separator(size_t field) {
  switch (style_.format) {
    case Format::kCsv:
      if (field > 0) out_.Put(style_.delimiter);
      break;
    case Format::kTsv:
      if (field > 0) out_.Put('\t');
      break;
    default:
      out_.Append(jsonKeys_[field]);
      break;
  }
}

void TextSink::Null() {
  if (style_.format == Format::kJsonl) {
    out_.Append("null", 4);
  } else {
    out_.Append(style_.nullText);
  }
}

void TextSink::CsvText(std::string_view text) {
  bool quote = false;
  for (const char c : text) {
    if (csvSpecial_[static_cast<unsigned char>(c)]) {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out_.Append(text);
    return;
  }
  // Room for the case that every byte is a quote and doubles, plus the two outer quotes: a"b takes
  // 6 of its 8 bytes. Advance then counts only the bytes used.
  char *o = out_.Room(text.size() * 2 + 2);
  char *const start = o;
  *o++ = '"';
  for (const char c : text) {
    *o++ = c;
    if (c == '"') *o++ = '"';
  }
  *o++ = '"';
  out_.Advance(static_cast<size_t>(o - start));
}

// Backslash is escaped too, so a stored \N comes out as \\N and stays distinct from a missing
// value written as \N.
void TextSink::TsvText(std::string_view text) {
  char *o = out_.Room(text.size() * 2);
  char *const start = o;
  for (const char c : text) {
    switch (c) {
      case '\\':
        *o++ = '\\';
        *o++ = '\\';
        break;
      case '\t':
        *o++ = '\\';
        *o++ = 't';
        break;
      case '\n':
        *o++ = '\\';
        *o++ = 'n';
        break;
      case '\r':
        *o++ = '\\';
        *o++ = 'r';
        break;
      default:
        *o++ = c;
    }
  }
  out_.Advance(static_cast<size_t>(o - start));
}

void TextSink::JsonText(std::string_view text) {
  char *o = out_.Room(text.size() * 6 + 2);
  out_.Advance(static_cast<size_t>(WriteJsonString(o, text) - o));
}

// Decoding comes first, so that the escapes are chosen from the characters that are written and
// not from the stored bytes.
void TextSink::Text(std::string_view stored) {
  const std::string_view text = codec_.Decode(stored);
  switch (style_.format) {
    case Format::kCsv:
      CsvText(text);
      break;
    case Format::kTsv:
      TsvText(text);
      break;
    default:
      JsonText(text);
      break;
  }
}

template <typename T>
void TextSink::Real(T value) {
  // JSON has no NaN or infinity, so both become null there. The other formats get a fixed nan,
  // since to_chars may add a sign to it, while infinity goes through to_chars as inf or -inf.
  if (std::isnan(value)) {
    if (style_.format == Format::kJsonl) {
      out_.Append("null", 4);
    } else {
      out_.Append("nan", 3);
    }
    return;
  }
  if (std::isinf(value) && style_.format == Format::kJsonl) {
    out_.Append("null", 4);
    return;
  }
  // The shortest text that reads back to the same value in the value's own width.
  char *o = out_.Room(32);
  // The longest shortest form of a double has 24 characters, so 32 cannot run out and the error
  // code needs no check. A float 0.1 prints as 0.1, not as the digits of its double.
  const auto r = std::to_chars(o, o + 32, value);
  out_.Advance(static_cast<size_t>(r.ptr - o));
}

// Values must come in ascending field order within a record. Fields passed over are filled with
// nulls: after field 0, a value for field 3 first writes nulls for 1 and 2. A field past the list
// is dropped.
void TextSink::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  while (next_ < field) {
    Separator(next_++);
    Null();
  }
  Separator(field);
  next_ = field + 1;
  switch (value.type) {
    case dezhost::ValueType::kText:
      Text(value.text);
      break;
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64: {
      // The longest 64-bit integer, -9223372036854775808, has 20 characters.
      char *o = out_.Room(24);
      const auto r = std::to_chars(o, o + 24, value.integer);
      out_.Advance(static_cast<size_t>(r.ptr - o));
      break;
    }
    case dezhost::ValueType::kFloat32:
      Real(value.real32);
      break;
    case dezhost::ValueType::kFloat64:
      Real(value.real);
      break;
    default:
      Null();
      break;
  }
}

// Fills the fields after the last value with nulls and resets next_ for the next record. False
// asks the reader to stop, after a failed write or an interrupt; the record is counted either way.
bool TextSink::OnRecordEnd() {
  while (next_ < fields_.size()) {
    Separator(next_++);
    Null();
  }
  next_ = 0;
  if (style_.format == Format::kJsonl) out_.Put('}');
  out_.Put('\n');
  const bool ok = out_.EndRecord();
  ++written_;
  if (tap_ != nullptr) tap_->Record(written_);
  return ok && !gInterrupted.load(std::memory_order_relaxed);
}

}  // namespace dez
