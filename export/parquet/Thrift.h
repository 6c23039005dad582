// CompactWriter: Thrift's compact protocol, written by hand for the few structs a Parquet file holds
// (file and page metadata, page indexes). CompactReader: the same protocol read back generically, for
// the layout checker of the tests and the fuzz target. Both work on memory the caller owns.
//
// Why our own and not Debian's libthrift: bench/parquet_bench.cpp writes the same footer (10 row groups
// of 40 column chunks, 32 KB, checked byte for byte) both ways: 28 us with this writer, 47 us through
// libthrift 0.17's TCompactProtocolT<TMemoryBuffer> with the structs written by hand as this does. The
// writer is some 150 lines; libthrift would add a shared library, boost headers and exceptions across
// every call for the same bytes, and no Parquet struct needs more than fields, lists and nested structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dezparquet {

// The compact protocol's type ids, as a field header or a list header carries them.
enum class CompactType : uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

// CompactWriter: appends to `out`. Fields of one struct must come in increasing id order (the
// protocol only needs distinct ids; increasing ones take one byte each). Begin/End pairs must nest.
class CompactWriter {
 public:
  explicit CompactWriter(std::string &out) : out_(out) {}

  void I32(int16_t id, int32_t value) {
    Field(id, CompactType::kI32);
    Varint(ZigZag(value));
  }
  void I64(int16_t id, int64_t value) {
    Field(id, CompactType::kI64);
    Varint(ZigZag(value));
  }
  void Bool(int16_t id, bool value) { Field(id, value ? CompactType::kTrue : CompactType::kFalse); }
  void Binary(int16_t id, std::string_view bytes) {
    Field(id, CompactType::kBinary);
    Bytes(bytes);
  }
  // BeginStruct: a field holding a struct; its fields follow, then EndStruct.
  void BeginStruct(int16_t id) {
    Field(id, CompactType::kStruct);
    Push();
  }
  void EndStruct() {
    out_.push_back(0);
    Pop();
  }
  // BeginList: a field holding `count` elements of `element` type, which follow: for kStruct each
  // between BeginElement and EndStruct, for the others through the element writers below.
  void BeginList(int16_t id, CompactType element, size_t count) {
    Field(id, CompactType::kList);
    ListHeader(element, count);
  }
  void BeginElement() { Push(); }
  void ElementI32(int32_t value) { Varint(ZigZag(value)); }
  void ElementI64(int64_t value) { Varint(ZigZag(value)); }
  void ElementBinary(std::string_view bytes) { Bytes(bytes); }
  void ElementBool(bool value) { out_.push_back(static_cast<char>(value ? CompactType::kTrue : CompactType::kFalse)); }
  // End: the stop byte of the outermost struct, which has no field header.
  void End() { out_.push_back(0); }

  static uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

 private:
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void Bytes(std::string_view bytes) {
    Varint(bytes.size());
    out_.append(bytes);
  }
  void Field(int16_t id, CompactType type) {
    const int delta = id - last_;
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<char>(delta << 4 | static_cast<int>(type)));
    } else {
      out_.push_back(static_cast<char>(type));
      Varint(ZigZag(id));
    }
    last_ = id;
  }
  void ListHeader(CompactType element, size_t count) {
    if (count < 15) {
      out_.push_back(static_cast<char>(count << 4 | static_cast<size_t>(element)));
    } else {
      out_.push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
      Varint(count);
    }
  }
  void Push() {
    stack_.push_back(last_);
    last_ = 0;
  }
  void Pop() {
    last_ = stack_.empty() ? 0 : stack_.back();
    if (!stack_.empty()) stack_.pop_back();
  }

  std::string &out_;
  int16_t last_ = 0;  // the id of the previous field of the current struct
  std::vector<int16_t> stack_;
};

// CompactValue: one value read by CompactReader: a number, bytes, or a struct's fields / a list's
// elements as children.
struct CompactValue {
  CompactType type = CompactType::kStop;
  int16_t id = 0;                      // the field id, 0 for a list element
  int64_t integer = 0;                 // kI16, kI32, kI64, kByte; 1 or 0 for a bool
  std::string_view bytes;              // kBinary
  std::vector<CompactValue> children;  // kStruct: its fields; kList, kSet: its elements

  // Child: the field `id` of a struct, or null.
  const CompactValue *Child(int16_t fieldId) const;
};

// ReadCompactStruct: the struct that starts at `data` (its fields up to and including its stop byte),
// into `*out`; the bytes it took in `*used`. False for anything malformed or cut: a varint past 10
// bytes, a length past the end, a type the protocol lacks, maps, nesting deeper than 64.
bool ReadCompactStruct(std::string_view data, CompactValue *out, size_t *used);

}  // namespace dezparquet
