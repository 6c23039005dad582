/*
 * Turns the bytes of one compact-protocol struct into a tree of CompactValue nodes.
 * ReadCompactStruct starts a Reader at the first byte; Struct reads field headers and hands each
 * value but a bool to Value, which calls Struct for nested structs and itself for list elements.
 * They share one position that only moves forward, and the first failure ends the whole read.
 * Binary values are views into the input, so that memory must outlive the tree.
 */
#include "export/parquet/Thrift.h"

namespace dezparquet {

// A linear search: of fields with the same id, the first one read wins. The pointer leads into
// `children` and holds only until that vector changes.
const CompactValue *CompactValue::Child(int16_t fieldId) const {
  for (const CompactValue &c : children) {
    if (c.id == fieldId) return &c;
  }
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  size_t position() const { return pos_; }

  bool Varint(uint64_t *v) {
    *v = 0;
    // Seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The bound of 70
    // allows ten bytes, enough for 64 bits.
    for (int shift = 0; shift < 70; shift += 7) {
      if (pos_ >= data_.size()) return false;
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      *v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // Undoes the zigzag form, which keeps small negative numbers short: 3 gives 1 ^ -1 = -2, 4 gives
  // 2.
  bool Signed(int64_t *v) {
    uint64_t u = 0;
    if (!Varint(&u)) return false;
    *v = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    return true;
  }
  bool Byte(uint8_t *b) {
    if (pos_ >= data_.size()) return false;
    *b = static_cast<uint8_t>(data_[pos_++]);
    return true;
  }

  // Value: one value of `type` (not a field header).
  bool Value(CompactType type, CompactValue *out, int depth) {
    out->type = type;
    switch (type) {
      case CompactType::kTrue:
      case CompactType::kFalse: {
        // In a list, a bool is a byte of its own; a field's bool is in its header (handled by Struct).
        uint8_t b = 0;
        if (!Byte(&b)) return false;
        out->integer = b == 1 ? 1 : 0;
        return b == 1 || b == 2;
      }
      case CompactType::kByte: {
        uint8_t b = 0;
        if (!Byte(&b)) return false;
        out->integer = static_cast<int8_t>(b);
        return true;
      }
      case CompactType::kI16:
      case CompactType::kI32:
      case CompactType::kI64:
        return Signed(&out->integer);
      case CompactType::kDouble:
        if (data_.size() - pos_ < 8) return false;
        pos_ += 8;
        return true;
      case CompactType::kBinary: {
        uint64_t n = 0;
        // Compared with what is left, not as pos_ + n, which a huge length could wrap around.
        if (!Varint(&n) || n > data_.size() - pos_) return false;
        out->bytes = data_.substr(pos_, n);
        pos_ += n;
        return true;
      }
      case CompactType::kList:
      case CompactType::kSet: {
        if (depth > 64) return false;
        uint8_t header = 0;
        if (!Byte(&header)) return false;
        uint64_t count = header >> 4;
        if (count == 15 && !Varint(&count)) return false;
        const auto element = static_cast<CompactType>(header & 0x0F);
        if (element == CompactType::kStop || static_cast<uint8_t>(element) > 12 || element == CompactType::kMap) {
          return false;
        }
        // Every element takes at least one byte: a count past the end is a lie, whatever it claims.
        if (count > data_.size() - pos_) return false;
        out->children.resize(count);
        for (CompactValue &c : out->children) {
          if (!Value(element, &c, depth + 1)) return false;
        }
        return true;
      }
      case CompactType::kStruct:
        return depth <= 64 && Struct(out, depth + 1);
      default:
        return false;
    }
  }

  bool Struct(CompactValue *out, int depth) {
    out->type = CompactType::kStruct;
    int16_t last = 0;
    for (;;) {
      uint8_t header = 0;
      if (!Byte(&header)) return false;
      if (header == 0) return true;
      const auto type = static_cast<CompactType>(header & 0x0F);
      // The high four bits are the step from the previous id: after field 3, 0x25 is field 5 of
      // type kI32. A step of 0 means that the id itself follows.
      int64_t id = last + (header >> 4);
      if ((header >> 4) == 0 && !Signed(&id)) return false;
      if (id < INT16_MIN || id > INT16_MAX) return false;
      CompactValue field;
      field.id = static_cast<int16_t>(id);
      last = field.id;
      // The header already holds the bool; Value would take the next field's header for it.
      if (type == CompactType::kTrue || type == CompactType::kFalse) {
        field.type = type;
        field.integer = type == CompactType::kTrue ? 1 : 0;
      } else if (!Value(type, &field, depth)) {
        return false;
      }
      out->children.push_back(std::move(field));
    }
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

bool ReadCompactStruct(std::string_view data, CompactValue *out, size_t *used) {
  Reader reader(data);
  *out = CompactValue{};
  // On failure `*out` may hold the fields read so far, and `*used` is left as it was.
  if (!reader.Struct(out, 0)) return false;
  *used = reader.position();
  return true;
}

}  // namespace dezparquet
