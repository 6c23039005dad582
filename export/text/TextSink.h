// TextSink: writes the records of one table as CSV, TSV, JSON Lines or one JSON array into an
// OutBuffer. Each value is rendered straight into the buffer: no allocation per value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/Format.h"
#include "export/OutBuffer.h"
#include "export/Progress.h"
#include "host/DezHost.h"
#include "host/Render.h"
#include "host/TextCodec.h"

namespace dez {

// The encodings and the value texts are the host's (host/TextCodec.h, host/Render.h), so that embedders
// print what dez prints.
using namespace dezhost;

struct TextStyle {
  Format format = Format::kCsv;
  char delimiter = ',';   // csv
  std::string nullText;   // csv and tsv: the text of a missing value
  bool header = true;     // csv and tsv: a first line of field names
  bool crlf = false;      // csv: lines end with CR LF (RFC 4180) instead of LF
  bool bom = false;       // csv: the output opens with a UTF-8 byte order mark (for Excel)
  bool numeric = false;   // real fields with decimal places as RoundedDecimal's text (--numeric), a
                          // non-finite one missing
  bool quoteAll = false;  // csv: every value and name in quotes, a missing value excepted (--null's
                          // text stays bare, so that it differs from an empty text); else only those
                          // that hold the delimiter, a quote, CR or LF
};

// The values are rendered with the functions of Render.h; a text that neither the encoding nor the
// format changes (most of them) is copied in one pass.
class TextSink final : public dezhost::RecordSink {
 public:
  // `names` are the unique output names, one per field; everything given must outlive the sink.
  // `tap`, when set, counts the records written (progress); `stop`, when set, ends the reading.
  TextSink(const std::vector<dezhost::Field> &fields, const std::vector<std::string> &names, TextCodec &codec,
           OutBuffer &out, const TextStyle &style, ProgressTap *tap, const std::atomic<bool> *stop = nullptr);

  // WriteHeader: the header line (csv, tsv, unless style.header is false); the opening "[" of a JSON
  // array; nothing for JSON Lines.
  void WriteHeader();
  // WriteFooter: the closing "]" of a JSON array, after the last record when `any` were written;
  // nothing for the other formats.
  void WriteFooter(bool any);
  void OnValue(size_t field, const dezhost::Value &value) override;
  // OnRecordEnd: false once the output failed or the export was stopped.
  bool OnRecordEnd() override;
  void OnRecordDropped() override {
    codec_.TakeReplaced();  // the record is not written: neither are its replacements
    out_->DropPartial();
  }
  // SetOutput: the buffer the next records go to (one per chunk of a table split across threads). In a
  // JSON array the first record of each buffer has no "," before it: whoever joins the buffers puts
  // the separator (kJsonSeparator) between them.
  void SetOutput(OutBuffer &out) {
    out_ = &out;
    firstInOutput_ = true;
  }
  static constexpr std::string_view kJsonSeparator = ",\n";
  // written: the records this sink has ended.
  uint64_t written() const { return written_; }
  // replaced: the characters the codec replaced in the records ended so far.
  uint64_t replaced() const { return replaced_; }

 private:
  // Separator: what goes before a value: the delimiter but before the first, or the JSON key.
  void Separator(size_t field) {
    if (!json_) {
      if (field > 0) out_->Put(separator_);
    } else {
      JsonKey(field);
    }
  }
  void JsonKey(size_t field);
  void Null();
  void Text(std::string_view stored);
  // QuotedText: a CSV text in quotes, inner quotes doubled, whatever it holds (--quote all).
  void QuotedText(std::string_view stored);
  void LineEnd();
  // Name: a header name, already UTF-8.
  void Name(std::string_view name);
  template <typename T>
  void Real(T value);
  template <typename T>
  void Decimal(T value, int places);

  const std::vector<dezhost::Field> &fields_;
  const std::vector<std::string> &names_;
  TextCodec &codec_;
  OutBuffer *out_;
  const TextStyle style_;
  std::vector<int> places_;  // --numeric: per field, the decimal places of a numeric one, else -1
  ProgressTap *tap_;
  const std::atomic<bool> *stop_;
  uint64_t written_ = 0;
  uint64_t replaced_ = 0;
  const bool json_;                    // JSON Lines or a JSON array
  const bool quoteAll_;                // csv with --quote all
  const char separator_;               // csv and tsv: between values
  bool firstInOutput_ = true;          // no record ended yet in out_
  size_t next_ = 0;                    // the field the next value is for
  std::vector<std::string> jsonKeys_;  // {"NAME": for the first field, ,"NAME": for the others
  ByteMarks formatMarks_;              // the bytes the format quotes or escapes
  ByteMarks slowMarks_;                // those and the bytes the encoding changes
};

}  // namespace dez
