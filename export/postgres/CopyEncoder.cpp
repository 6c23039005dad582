#include "export/postgres/CopyEncoder.h"

#include <cstring>

namespace dezpg {

namespace {

constexpr char kHeader[] =
    "PGCOPY\n\377\r\n\0"  // signature
    "\0\0\0\0"            // flags: no OIDs
    "\0\0\0\0";           // no header extension

void PutBig(char *o, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) o[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::string_view CopyHeader() { return std::string_view(kHeader, sizeof kHeader - 1); }

std::string_view CopyTrailer() { return std::string_view("\377\377", 2); }

int32_t PgDate(int year, int month, int day) {
  return static_cast<int32_t>(dezhost::DaysFromCivil(year, month, day) - dezhost::DaysFromCivil(2000, 1, 1));
}

int64_t PgTime(int hour, int minute, int second) { return ((int64_t{hour} * 60 + minute) * 60 + second) * 1000000; }

void CopyEncoder::Start() {
  PutBig(out_->Room(2), fields_.size(), 2);
  out_->Advance(2);
  started_ = true;
}

void CopyEncoder::NullsUpTo(size_t field) {
  if (!started_) Start();
  for (; next_ < field; ++next_) PutNull();
}

void CopyEncoder::PutNull() {
  PutBig(out_->Room(4), 0xFFFFFFFFu, 4);
  out_->Advance(4);
}

void CopyEncoder::Put(uint64_t bits, size_t bytes) {
  char *o = out_->Room(4 + bytes);
  PutBig(o, bytes, 4);
  PutBig(o + 4, bits, bytes);
  out_->Advance(4 + bytes);
}

void CopyEncoder::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size() || field < next_) return;
  NullsUpTo(field);
  next_ = field + 1;
  const dezhost::ValueType column = fields_[field].type;
  // A value of another type than its column's could not be read back as what it is.
  if (value.type != column) return PutNull();
  switch (column) {
    case dezhost::ValueType::kText: {
      const std::string_view text = codec_.Decode(value.text);
      char *o = out_->Room(4 + text.size());
      PutBig(o, text.size(), 4);
      std::memcpy(o + 4, text.data(), text.size());
      out_->Advance(4 + text.size());
      return;
    }
    case dezhost::ValueType::kInt32:
      return Put(static_cast<uint32_t>(static_cast<int32_t>(value.integer)), 4);
    case dezhost::ValueType::kInt64:
      return Put(static_cast<uint64_t>(value.integer), 8);
    case dezhost::ValueType::kFloat32: {
      uint32_t bits;
      std::memcpy(&bits, &value.real32, sizeof bits);
      return Put(bits, 4);
    }
    case dezhost::ValueType::kFloat64: {
      uint64_t bits;
      std::memcpy(&bits, &value.real, sizeof bits);
      return Put(bits, 8);
    }
    case dezhost::ValueType::kDate:
      return Put(static_cast<uint32_t>(PgDate(value.date.year, value.date.month, value.date.day)), 4);
    case dezhost::ValueType::kTime:
      return Put(static_cast<uint64_t>(PgTime(value.time.hour, value.time.minute, value.time.second)), 8);
    default:
      return PutNull();
  }
}

bool CopyEncoder::OnRecordEnd() {
  NullsUpTo(fields_.size());
  next_ = 0;
  started_ = false;
  out_->EndRecord();
  replaced_ += codec_.TakeReplaced();
  return !dez::gInterrupted.load(std::memory_order_relaxed);
}

void CopyEncoder::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  out_->DropPartial();
  next_ = 0;
  started_ = false;
}

}  // namespace dezpg
