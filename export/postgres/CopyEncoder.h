// CopyEncoder: the records of one table as the tuples of PostgreSQL's binary COPY format, so that every
// value reaches the server exactly as decoded (no text round trip): integers and reals in network byte
// order, text as UTF-8, dates as days since 2000-01-01 and times as microseconds since midnight.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/Interrupt.h"
#include "export/OutBuffer.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dezpg {

// The bytes before the first tuple and after the last one.
std::string_view CopyHeader();
std::string_view CopyTrailer();

// PgDate: the server's form of a calendar date, days from 2000-01-01 (proleptic Gregorian).
int32_t PgDate(int year, int month, int day);
// PgTime: the server's form of a time of day, microseconds from midnight.
int64_t PgTime(int hour, int minute, int second);

// PgNumeric: the server's binary form of a numeric value (a count of base-10000 digits, the weight of
// the first, the sign, the display scale, then the digits), from plain decimal text ("-12.30") whose
// places are the scale.
std::string PgNumeric(std::string_view decimal);

class CopyEncoder final : public dezhost::RecordSink {
 public:
  // Each field's column takes the field's value type; `out` receives whole tuples, one per record end.
  // With `numeric` (--numeric), a real field with decimal places goes to a numeric column: its value
  // as dez::RoundedDecimal's text in the server's binary numeric form (a non-finite one as null).
  // `stop`, when set, ends the reading.
  CopyEncoder(const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, dez::OutBuffer &out,
              bool numeric = false, const std::atomic<bool> *stop = nullptr);
  void SetOutput(dez::OutBuffer &out) { out_ = &out; }

  void OnValue(size_t field, const dezhost::Value &value) override;
  // OnRecordEnd: the tuple is complete (missing values as nulls); false once stopped.
  bool OnRecordEnd() override;
  void OnRecordDropped() override;
  // replaced: the characters the codec replaced in the records ended so far.
  uint64_t replaced() const { return replaced_; }

 private:
  void Start();
  void NullsUpTo(size_t field);
  void PutNull();
  // Put: one value of `bytes` (4 or 8) bytes, in network byte order after its length.
  void Put(uint64_t bits, size_t bytes);

  void PutNumeric(const char *decimal, const char *end);

  const std::vector<dezhost::Field> &fields_;
  std::vector<int> places_;  // per field: the decimal places of a numeric column, else -1; empty: none
  dezhost::TextCodec &codec_;
  dez::OutBuffer *out_;
  const std::atomic<bool> *stop_;
  size_t next_ = 0;       // the field whose value comes next
  bool started_ = false;  // the current tuple's field count is written
  uint64_t replaced_ = 0;
};

}  // namespace dezpg
