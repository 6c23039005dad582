/*
 * Builds one binary COPY tuple per record, piece by piece in an OutBuffer. OnValue takes a
 * record's values in rising field order; NullsUpTo writes the field count before the first and a
 * null for each field skipped, and OnRecordEnd fills up the rest, so that a tuple has exactly one
 * entry per column. next_ and started_ follow the current tuple and are reset when it ends or is
 * dropped. The encoder does not write the header and trailer itself: its user puts them around the
 * tuples.
 */
#include "export/postgres/CopyEncoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "export/Numeric.h"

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

// The length is given because the header contains zero bytes; the 1 taken off is the literal's own
// terminator.
std::string_view CopyHeader() { return std::string_view(kHeader, sizeof kHeader - 1); }

// A field count of -1, where the next tuple's count would stand, ends the data.
std::string_view CopyTrailer() { return std::string_view("\377\377", 2); }

int32_t PgDate(int year, int month, int day) {
  return static_cast<int32_t>(dezhost::DaysFromCivil(year, month, day) - dezhost::DaysFromCivil(2000, 1, 1));
}

// 01:02:03 is 3723 seconds, so 3723000000: past 32 bits, hence the int64_t from the first product
// on.
int64_t PgTime(int hour, int minute, int second) { return ((int64_t{hour} * 60 + minute) * 60 + second) * 1000000; }

// Takes digits with an optional leading minus and point, no exponent or plus sign. "-12.30" is
// padded to "0012" "3000": groups 12 and 3000, weight 0, scale 2.
std::string PgNumeric(std::string_view decimal) {
  const bool negative = !decimal.empty() && decimal[0] == '-';
  if (negative) decimal.remove_prefix(1);
  const size_t point = std::min(decimal.find('.'), decimal.size());
  const std::string_view whole = decimal.substr(0, point);
  const std::string_view fraction = point < decimal.size() ? decimal.substr(point + 1) : std::string_view();
  // The digits in groups of four from the point outwards: the whole part padded on the left, the
  // fraction on the right.
  const size_t wholeGroups = (whole.size() + 3) / 4;
  std::string padded(wholeGroups * 4 - whole.size(), '0');
  padded += whole;
  padded += fraction;
  padded.append((4 - fraction.size() % 4) % 4, '0');
  std::vector<uint16_t> groups;
  for (size_t i = 0; i < padded.size(); i += 4) {
    groups.push_back(static_cast<uint16_t>((padded[i] - '0') * 1000 + (padded[i + 1] - '0') * 100 +
                                           (padded[i + 2] - '0') * 10 + (padded[i + 3] - '0')));
  }
  // Zero groups at either end are left out; the weight counts from the first one kept.
  size_t first = 0;
  while (first < groups.size() && groups[first] == 0) ++first;
  size_t last = groups.size();
  while (last > first && groups[last - 1] == 0) --last;
  // The power of 10000 of the first group kept: "0.05" gives groups 0 and 500, the 0 is dropped
  // and the weight is 1 - 1 - 1 = -1.
  const int weight = first == last ? 0 : static_cast<int>(wholeGroups) - 1 - static_cast<int>(first);
  std::string out;
  const auto put16 = [&](uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  };
  put16(static_cast<uint32_t>(last - first));
  put16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(weight))));
  // Zero goes out without a sign, so "-0.00" equals "0.00".
  put16(negative && first != last ? 0x4000u : 0u);
  // The scale counts the places as written, so zeros dropped with their group still show.
  put16(static_cast<uint32_t>(fraction.size()));
  for (size_t i = first; i < last; ++i) put16(groups[i]);
  return out;
}

CopyEncoder::CopyEncoder(const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, dez::OutBuffer &out,
                         bool numeric, const std::atomic<bool> *stop)
    : fields_(fields), codec_(codec), out_(&out), stop_(stop) {
  if (!numeric) return;
  for (const dezhost::Field &field : fields) places_.push_back(dez::NumericPlaces(field));
  // With no numeric column the list is emptied, which lets OnValue skip the lookup.
  if (std::all_of(places_.begin(), places_.end(), [](int p) { return p < 0; })) places_.clear();
}

void CopyEncoder::PutNumeric(const char *decimal, const char *end) {
  const std::string bytes = PgNumeric(std::string_view(decimal, static_cast<size_t>(end - decimal)));
  char *o = out_->Room(4 + bytes.size());
  PutBig(o, bytes.size(), 4);
  std::memcpy(o + 4, bytes.data(), bytes.size());
  out_->Advance(4 + bytes.size());
}

void CopyEncoder::Start() {
  PutBig(out_->Room(2), fields_.size(), 2);
  out_->Advance(2);
  started_ = true;
}

// With next_ at 1, a value for field 3 first puts nulls for 1 and 2. Start is called even if there
// is nothing to skip, as the count must come before any value.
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
  // The tuple is only appended to, so a second value for a field, or one that comes late, is
  // ignored.
  if (field >= fields_.size() || field < next_) return;
  NullsUpTo(field);
  // Moved on before the value is written: each path below must write exactly one entry, a null if
  // need be, or the later columns would shift.
  next_ = field + 1;
  const dezhost::ValueType column = fields_[field].type;
  // A value of another type than its column's could not be read back as what it is.
  if (value.type != column) return PutNull();
  if (!places_.empty() && places_[field] >= 0) {
    char decimal[dez::kDecimalRoom];
    char *end = column == dezhost::ValueType::kFloat32 ? dez::RoundedDecimal(decimal, value.real32, places_[field])
                                                       : dez::RoundedDecimal(decimal, value.real, places_[field]);
    return end != nullptr ? PutNumeric(decimal, end) : PutNull();
  }
  switch (column) {
    case dezhost::ValueType::kText: {
      // Decoded first, because the length prefix counts the UTF-8 bytes, not the source's.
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
      // Copies the bit pattern; a cast would convert the number instead (1.0 must go out as 3F 80
      // 00 00).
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
  // Also gives a record without any values its field count and a full row of nulls.
  NullsUpTo(fields_.size());
  next_ = 0;
  started_ = false;
  out_->EndRecord();
  replaced_ += codec_.TakeReplaced();
  // Asked only after the tuple is closed, so a stop leaves no partial record behind.
  return !dez::Stopped(stop_);
}

void CopyEncoder::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  out_->DropPartial();
  // The dropped bytes include the field count, so the next record must write its own.
  next_ = 0;
  started_ = false;
}

}  // namespace dezpg
