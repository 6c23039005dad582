// The text formats: CSV, TSV, JSON Lines and a JSON array.
#include "export/text/TextSink.h"

#include <algorithm>

#include "export/Interrupt.h"
#include "export/Numeric.h"

namespace dez {

namespace {

ByteMarks FormatMarks(const TextStyle &style) {
  switch (style.format) {
    case Format::kTsv:
      return TsvMarks();
    case Format::kJsonl:
    case Format::kJson:
      return JsonMarks();
    default:
      return CsvMarks(style.delimiter);
  }
}

}  // namespace

// Members are initialized in the order of their declaration, so formatMarks_ must stay declared
// before slowMarks_, which starts as its copy.
TextSink::TextSink(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names, TextCodec &codec,
                   OutBuffer &out, const TextStyle &style, ProgressTap *tap, const std::atomic<bool> *stop)
    : fields_(fields),
      names_(names),
      codec_(codec),
      out_(&out),
      style_(style),
      tap_(tap),
      stop_(stop),
      json_(style.format == Format::kJsonl || style.format == Format::kJson),
      quoteAll_(style.format == Format::kCsv && style.quoteAll),
      separator_(style.format == Format::kCsv ? style.delimiter : '\t'),
      formatMarks_(FormatMarks(style)),
      slowMarks_(formatMarks_) {
  // Asked once, so the fast path in Text relies on the codec changing the same bytes for the
  // sink's whole life.
  slowMarks_.Add(codec.Changed());
  // Without style.numeric places_ stays empty, which is why OnValue tests for that before it
  // indexes by field.
  if (style.numeric) {
    for (const dezhost::Field &field : fields) places_.push_back(NumericPlaces(field));
  }
  if (json_) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Two bytes beyond the string's room: one for the brace or comma, one for the colon. Names
      // ID and NAME give {"ID": and ,"NAME": so a record's opening brace comes with its first key.
      std::string key(JsonRoom(names[i].size()) + 2, '\0');
      key[0] = i == 0 ? '{' : ',';
      char *end = RenderJsonString(key.data() + 1, names[i]);
      *end++ = ':';
      key.resize(static_cast<size_t>(end - key.data()));
      jsonKeys_.push_back(std::move(key));
    }
  }
}

void TextSink::WriteHeader() {
  if (style_.format == Format::kCsv && style_.bom) {
    out_->Append("\xEF\xBB\xBF", 3);
    // Complete on its own: the chunks of a split table are written after what is complete, and a
    // table without a header line or records still begins with it.
    out_->EndRecord();
  }
  if (style_.format == Format::kJson) {
    out_->Append("[\n", 2);
    out_->EndRecord();
    return;
  }
  if (json_ || !style_.header) return;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out_->Put(style_.format == Format::kCsv ? style_.delimiter : '\t');
    Name(names_[i]);
  }
  LineEnd();
  out_->EndRecord();
}

void TextSink::LineEnd() {
  if (style_.crlf && style_.format == Format::kCsv) out_->Put('\r');
  out_->Put('\n');
}

void TextSink::WriteFooter(bool any) {
  if (style_.format != Format::kJson) return;
  // OnRecordEnd leaves the last record's line open, and this ends it. Without records the output
  // is "[" and "]" on two lines, with no blank one between.
  if (any) out_->Put('\n');
  out_->Append("]\n", 2);
  out_->EndRecord();
}

void TextSink::JsonKey(size_t field) {
  // Field 0 opens a record, so the separator from the record before has to go in here, ahead of
  // the key that holds the brace.
  if (field == 0 && style_.format == Format::kJson && !firstInOutput_) out_->Append(kJsonSeparator);
  out_->Append(jsonKeys_[field]);
}

void TextSink::Null() {
  if (json_) {
    out_->Append("null", 4);
  } else {
    out_->Append(style_.nullText);
  }
}

void TextSink::Name(std::string_view name) {
  if (quoteAll_) {
    // A name made only of quotes takes 2n + 2 bytes, the least that CsvRoom has to give here; a"b
    // becomes "a""b", three bytes to six.
    char *o = out_->Room(CsvRoom(name.size()));
    *o = '"';
    char *end = o + 1;
    for (const char c : name) {
      *end++ = c;
      if (c == '"') *end++ = '"';
    }
    *end++ = '"';
    out_->Advance(static_cast<size_t>(end - o));
    return;
  }
  // Room for whichever of the two renderers runs. JSON names do not come this way: WriteHeader
  // returns before it, and the constructor has rendered them as keys.
  char *o = out_->Room(std::max(CsvRoom(name.size()), TsvRoom(name.size())));
  char *end = style_.format == Format::kCsv ? RenderCsvText(o, name, formatMarks_) : RenderTsvText(o, name);
  out_->Advance(static_cast<size_t>(end - o));
}

void TextSink::QuotedText(std::string_view stored) {
  // Decoded before the quotes are looked for: in UTF-8 the byte of a quote is never part of
  // another character, which stored text need not promise.
  const std::string_view text = codec_.Decode(stored);
  char *o = out_->Room(CsvRoom(text.size()));
  *o = '"';
  char *end = o + 1;
  for (const char c : text) {
    *end++ = c;
    if (c == '"') *end++ = '"';
  }
  *end++ = '"';
  out_->Advance(static_cast<size_t>(end - o));
}

void TextSink::Text(std::string_view stored) {
  if (quoteAll_) return QuotedText(stored);
  const bool json = json_;
  // The fast path: two spare bytes for JSON's quotes, with the text copied one byte in so that
  // they can be set around it afterwards. CopyUnmarked gives null when it meets a marked byte.
  // Nothing counts as written until Advance, so the slow path simply asks for room again and
  // writes over the abandoned copy.
  char *o = out_->Room(stored.size() + 2);
  char *start = json ? o + 1 : o;
  if (char *end = CopyUnmarked(start, stored, slowMarks_)) {
    if (json) {
      *o = '"';
      *end++ = '"';
    }
    out_->Advance(static_cast<size_t>(end - o));
    return;
  }
  const std::string_view text = codec_.Decode(stored);
  char *end = nullptr;
  switch (style_.format) {
    case Format::kCsv:
      o = out_->Room(CsvRoom(text.size()));
      end = RenderCsvText(o, text, formatMarks_);
      break;
    case Format::kTsv:
      o = out_->Room(TsvRoom(text.size()));
      end = RenderTsvText(o, text);
      break;
    default:
      o = out_->Room(JsonRoom(text.size()));
      end = RenderJsonString(o, text);
      break;
  }
  out_->Advance(static_cast<size_t>(end - o));
}

template <typename T>
void TextSink::Decimal(T value, int places) {
  char *o = out_->Room(kDecimalRoom);
  char *end = RoundedDecimal(o, value, places);
  // The room was asked for but not advanced over, so Null starts at the same place and no
  // half-written number remains.
  if (end == nullptr) return Null();
  out_->Advance(static_cast<size_t>(end - o));
}

template <typename T>
void TextSink::Real(T value) {
  char *o = out_->Room(kNumberRoom);
  out_->Advance(static_cast<size_t>(RenderReal(o, value, json_) - o));
}

void TextSink::OnValue(size_t field, const dezhost::Value &value) {
  // Fields that were given no value are filled in as missing: with next_ at 1, a value for field 3
  // first writes fields 1 and 2 as nulls. Values must come in rising field order within a record,
  // because the loop only fills forward. Fields past the last one are ignored.
  if (field != next_ || field >= fields_.size()) {
    if (field >= fields_.size()) return;
    while (next_ < field) {
      Separator(next_++);
      Null();
    }
  }
  Separator(field);
  next_ = field + 1;
  // --quote all: numbers, dates and times too; their texts hold nothing to double.
  const bool quoteBare =
      quoteAll_ && value.type != dezhost::ValueType::kText && value.type != dezhost::ValueType::kNull;
  if (quoteBare) out_->Put('"');
  switch (value.type) {
    case dezhost::ValueType::kText:
      Text(value.text);
      break;
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64: {
      char *o = out_->Room(kNumberRoom);
      out_->Advance(static_cast<size_t>(RenderInteger(o, value.integer) - o));
      break;
    }
    case dezhost::ValueType::kFloat32:
      if (!places_.empty() && places_[field] >= 0) {
        Decimal(value.real32, places_[field]);
      } else {
        Real(value.real32);
      }
      break;
    case dezhost::ValueType::kFloat64:
      if (!places_.empty() && places_[field] >= 0) {
        Decimal(value.real, places_[field]);
      } else {
        Real(value.real);
      }
      break;
    case dezhost::ValueType::kDate:
    case dezhost::ValueType::kTime: {
      // Digits and separators only: nothing to quote, a JSON string as it is.
      char *o = out_->Room(kDateTimeRoom + 2);
      char *end = o;
      if (json_) *end++ = '"';
      end = value.type == dezhost::ValueType::kDate ? RenderIsoDate(end, value.date) : RenderIsoTime(end, value.time);
      if (json_) *end++ = '"';
      out_->Advance(static_cast<size_t>(end - o));
      break;
    }
    default:
      Null();
      break;
  }
  if (quoteBare) out_->Put('"');
}

bool TextSink::OnRecordEnd() {
  // Fills the fields after the last value: with five fields and values up to the third, two nulls
  // follow, so each record has its full count of columns.
  while (next_ < fields_.size()) {
    Separator(next_++);
    Null();
  }
  // With no fields no key was written, and with it neither the separator nor the opening brace;
  // the record comes out as {}.
  if (json_ && fields_.empty()) {
    if (style_.format == Format::kJson && !firstInOutput_) out_->Append(kJsonSeparator);
    out_->Put('{');
  }
  next_ = 0;
  if (json_) out_->Put('}');
  // A JSON array's records are separated, not ended: the next one (or the footer) ends the line.
  if (style_.format != Format::kJson) LineEnd();
  const bool ok = out_->EndRecord();
  // Taken record by record, so that OnRecordDropped can discard the replacements of a dropped
  // record without touching those of the records before it.
  replaced_ += codec_.TakeReplaced();
  firstInOutput_ = false;
  ++written_;
  if (tap_ != nullptr) tap_->Record(written_);
  // The counts are already up to date here, so they include the record at which a stop was
  // noticed.
  return ok && !Stopped(stop_);
}

}  // namespace dez
