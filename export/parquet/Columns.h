// The columns of a Parquet file as dez writes them: what each column is (ColumnSpec), and the values
// of a run of records, column by column (ColumnData), as the decoding threads make them and the row
// groups take them. Values are kept in Parquet's PLAIN form, only the present ones, so that a plain
// page is a copy and a row group is a concatenation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dezparquet {

// Kind: a column's Parquet type and logical type.
enum class Kind : uint8_t {
  kInt32,   // INT32
  kInt64,   // INT64
  kFloat,   // FLOAT
  kDouble,  // DOUBLE
  kString,  // BYTE_ARRAY, STRING (UTF-8)
  kBytes,   // BYTE_ARRAY without a logical type (--encoding raw)
  kDate,    // INT32 DATE: days from 1970-01-01
  kTime,    // INT64 TIME(MICROS, not adjusted to UTC): microseconds from midnight
};

// Width: the bytes of one PLAIN value of a fixed-width kind; 0 for byte arrays (a 4-byte length, then
// the bytes).
inline size_t Width(Kind kind) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kFloat:
    case Kind::kDate:
      return 4;
    case Kind::kInt64:
    case Kind::kDouble:
    case Kind::kTime:
      return 8;
    default:
      return 0;
  }
}

// KindName: the type as `dez schema --format parquet` shows it: "INT32", "BYTE_ARRAY STRING",
// "INT64 TIME(MICROS,false)", ...
const char *KindName(Kind kind);

struct ColumnSpec {
  std::string name;  // UTF-8, as dez schema prints it
  Kind kind = Kind::kString;
};

// PlainBytes: a growing block of bytes whose room is not cleared: a value is appended by a check and
// a copy, which std::string spends a call on (and resize, a clearing of what is written anyway).
class PlainBytes {
 public:
  PlainBytes() = default;
  PlainBytes(const PlainBytes &other) { append(other.data(), other.size()); }
  PlainBytes &operator=(const PlainBytes &other) {
    if (this != &other) {
      clear();
      append(other.data(), other.size());
    }
    return *this;
  }
  PlainBytes(PlainBytes &&) noexcept = default;
  PlainBytes &operator=(PlainBytes &&) noexcept = default;

  const char *data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  operator std::string_view() const { return {bytes_.get(), size_}; }
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  // resize: to `n` bytes; bytes past the old size are not set.
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }
  void append(const char *p, size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    if (n > 0) std::memcpy(bytes_.get() + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // Room: `n` bytes past the end, written before Advance(at most n) makes them part of the block.
  char *Room(size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    return bytes_.get() + size_;
  }
  void Advance(size_t n) { size_ += n; }

 private:
  void Grow(size_t n) {
    const size_t capacity = std::max(n, 2 * capacity_);
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// ColumnData: the values of one column for `rows` records: `present[r]` says whether record r has a
// value (0: null), and `values` holds the present values one after another in PLAIN form.
struct ColumnData {
  std::vector<uint8_t> present;
  PlainBytes values;
  uint64_t count = 0;  // present values

  uint64_t rows() const { return present.size(); }
  void Clear() {
    present.clear();
    values.clear();
    count = 0;
  }
  void Null() { present.push_back(0); }
  template <typename T>
  void Fixed(T value) {
    present.push_back(1);
    values.append(reinterpret_cast<const char *>(&value), sizeof value);
    ++count;
  }
  void Bytes(std::string_view bytes) {
    present.push_back(1);
    const auto length = static_cast<uint32_t>(bytes.size());
    values.append(reinterpret_cast<const char *>(&length), 4);
    values.append(bytes);
    ++count;
  }
};

// PlainEnd: where the `n` PLAIN values of `kind` that start at `at` in `values` end.
size_t PlainEnd(std::string_view values, size_t at, uint64_t n, Kind kind);

// ColumnPiece: records [from, to) of a set of columns (one ColumnData per column) held elsewhere and
// shared: the columns of a chunk that one decoding thread made, or the part of them that falls in one
// row group (a chunk may fall in two, or in more when row groups are small).
struct ColumnPiece {
  std::shared_ptr<const std::vector<ColumnData>> columns;
  uint64_t from = 0;
  uint64_t to = 0;
};

}  // namespace dezparquet
