// TypicalFloor: a decoder that knows the typical table's layout (bench/TypicalTable.h) and nothing
// else: no filter, no host, no descriptors read per record. It is the yardstick of the end-to-end
// benchmark, the least work that turns the table's records into values; dez never uses it.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/TypicalTable.h"

namespace dezbench {

// FloorRecord: one record's values, views into the record or into `phone` / `date`.
struct FloorRecord {
  bool hasId, hasQty, hasFlags, hasDate;
  int32_t id;
  int16_t qty;
  int8_t flags;
  double price;
  std::string_view name, city, note, tier;
  char phone[11];  // 123-45-6789
  char date[10];   // YYYY-MM-DD
};

// FloorLayout: where the typical table's fields lie in a record, from the builder's own layout.
struct FloorLayout {
  uint32_t recordLength = 0;
  uint16_t at[10] = {};

  FloorLayout() {
    const deztest::Layout layout = TypicalSchema().ComputeLayout();
    recordLength = layout.recordLength;
    for (int k = 0; k < 10; ++k) at[k] = layout.dataOffsets[static_cast<size_t>(k)];
  }
};

inline std::string_view FloorText(const uint8_t *p, size_t n) {
  size_t end = 0;
  while (end < n && p[end] != 0) ++end;
  while (end > 0 && p[end - 1] == ' ') --end;
  size_t begin = 0;
  while (begin < end && p[begin] == ' ') ++begin;
  return {reinterpret_cast<const char *>(p) + begin, end - begin};
}

// FloorDecode: the values of a record to deliver (status byte even and below 16).
inline void FloorDecode(const FloorLayout &l, const uint8_t *r, FloorRecord &v) {
  int32_t id;
  std::memcpy(&id, r + l.at[0], 4);
  v.hasId = id != INT32_MIN;
  v.id = id;
  v.name = FloorText(r + l.at[1], 30);
  v.city = FloorText(r + l.at[2], 20);
  const uint8_t *digits = r + l.at[3];
  for (int i = 0, d = 0; i < 11; ++i) v.phone[i] = (i == 3 || i == 6) ? '-' : static_cast<char>(digits[d++]);
  int16_t qty;
  std::memcpy(&qty, r + l.at[4], 2);
  v.hasQty = qty != INT16_MIN;
  v.qty = qty;
  std::memcpy(&v.price, r + l.at[5], 8);
  const uint8_t *d = r + l.at[6];
  v.hasDate = d[0] != 0;
  if (v.hasDate) {
    // MMDDYY, two-digit years 30-99 in the 1900s and 00-29 in the 2000s (dez's default century).
    const int year = (d[4] - '0') * 10 + (d[5] - '0');
    const char *century = year >= 30 ? "19" : "20";
    const char iso[10] = {century[0],
                          century[1],
                          static_cast<char>(d[4]),
                          static_cast<char>(d[5]),
                          '-',
                          static_cast<char>(d[0]),
                          static_cast<char>(d[1]),
                          '-',
                          static_cast<char>(d[2]),
                          static_cast<char>(d[3])};
    std::memcpy(v.date, iso, sizeof iso);
  }
  const uint8_t tier = r[l.at[7]];
  v.tier = tier == 0 ? std::string_view() : std::string_view(kTiers[tier - 1]);
  v.note = FloorText(r + l.at[8], 40);
  v.flags = static_cast<int8_t>(r[l.at[9]]);
  v.hasFlags = r[l.at[9]] != 0x80;
}

// FloorRead: calls `each(record bytes)` for every record to deliver of the data file, read in 1 MiB
// blocks; stops at the first end mark.
template <typename Each>
void FloorRead(const char *path, const FloorLayout &l, Each each) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  const size_t block = (size_t{1} << 20) / l.recordLength * l.recordLength;
  auto *buffer = static_cast<uint8_t *>(std::malloc(block));
  size_t n;
  while ((n = std::fread(buffer, 1, block, f)) > 0) {
    for (size_t at = 0; at + l.recordLength <= n; at += l.recordLength) {
      const uint8_t status = buffer[at];
      if (status >= 16) {
        std::free(buffer);
        std::fclose(f);
        return;
      }
      if ((status & 1) == 0) each(buffer + at);
    }
  }
  std::free(buffer);
  std::fclose(f);
}

}  // namespace dezbench
