/*
 * Gives the display name of a column kind and finds where a run of PLAIN values ends, which takes
 * a walk only for byte arrays.
 */
#include "export/parquet/Columns.h"

namespace dezparquet {

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::kInt32:
      return "INT32";
    case Kind::kInt64:
      return "INT64";
    case Kind::kFloat:
      return "FLOAT";
    case Kind::kDouble:
      return "DOUBLE";
    case Kind::kString:
      return "BYTE_ARRAY STRING";
    case Kind::kBytes:
      return "BYTE_ARRAY";
    case Kind::kDate:
      return "INT32 DATE";
    case Kind::kTime:
      return "INT64 TIME(MICROS,false)";
  }
  return "BYTE_ARRAY";
}

size_t PlainEnd(std::string_view values, size_t at, uint64_t n, Kind kind) {
  if (const size_t width = Width(kind); width != 0) return at + n * width;
  // From 0, "ab" then "c" end at 6, then 11.
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t length;
    // Copied out because a length can start at an unaligned offset.
    std::memcpy(&length, values.data() + at, 4);
    at += 4 + length;
  }
  return at;
}

}  // namespace dezparquet
