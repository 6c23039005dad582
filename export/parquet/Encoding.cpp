#include "export/parquet/Encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "export/parquet/Thrift.h"

namespace dezparquet {

namespace {

void Varint(uint64_t v, std::string *out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

template <typename T>
void Hybrid(const T *values, size_t n, int bitWidth, std::string *out) {
  const size_t valueBytes = static_cast<size_t>(bitWidth + 7) / 8;
  // BitPack: values [from, to), a multiple of 8 of them unless `to` is the end, packed LSB first.
  auto bitPack = [&](size_t from, size_t to) {
    if (from >= to) return;
    const size_t groups = (to - from + 7) / 8;
    Varint(groups << 1 | 1, out);
    // A group of eight values is exactly bitWidth bytes: the room is known, and written in place.
    const size_t at = out->size();
    out->resize(at + groups * static_cast<size_t>(bitWidth));
    auto *o = reinterpret_cast<uint8_t *>(out->data() + at);
    uint64_t acc = 0;
    int bits = 0;
    for (size_t i = from; i < from + groups * 8; ++i) {
      const uint64_t v = i < to ? static_cast<uint64_t>(values[i]) : 0;
      acc |= v << bits;
      bits += bitWidth;
      while (bits >= 8) {
        *o++ = static_cast<uint8_t>(acc & 0xFF);
        acc >>= 8;
        bits -= 8;
      }
    }
  };
  size_t literal = 0;  // the first value not yet written
  size_t pos = 0;
  while (pos < n) {
    size_t run = 1;
    while (pos + run < n && values[pos + run] == values[pos]) ++run;
    if (run >= 8) {
      // A bit-packed run holds whole groups of eight: the run lends the literals what they lack.
      const size_t pad = (8 - (pos - literal) % 8) % 8;
      if (run - pad >= 8) {
        bitPack(literal, pos + pad);
        pos += pad;
        const size_t count = run - pad;
        Varint(uint64_t{count} << 1, out);
        const auto v = static_cast<uint64_t>(values[pos]);
        for (size_t b = 0; b < valueBytes; ++b) out->push_back(static_cast<char>(v >> (8 * b) & 0xFF));
        pos += count;
        literal = pos;
        continue;
      }
    }
    pos += run;
  }
  bitPack(literal, n);
}

// Fold: `*stats` widened by the value `v` (Compare orders the decoded values).
template <typename T>
struct Extremes {
  bool any = false;
  T min{};
  T max{};
  void Add(T v) {
    if (!any) {
      min = max = v;
      any = true;
      return;
    }
    if (v < min) min = v;
    if (max < v) max = v;
  }
};

template <typename T>
std::string BytesOf(T v) {
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

template <typename T>
T Load(const char *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void FixedStats(std::string_view plain, Stats *stats) {
  Extremes<T> e;
  const size_t n = plain.size() / sizeof(T);
  for (size_t i = 0; i < n; ++i) {
    const T v = Load<T>(plain.data() + i * sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(v)) continue;
    }
    e.Add(v);
  }
  if (!e.any) return;
  if constexpr (std::is_floating_point_v<T>) {
    // Readers cannot tell which zero a page holds: the minimum is -0 and the maximum +0.
    if (e.min == 0) e.min = -T{0};
    if (e.max == 0) e.max = T{0};
  }
  stats->hasMinMax = true;
  stats->min = BytesOf(e.min);
  stats->max = BytesOf(e.max);
}

void ByteArrayStats(std::string_view plain, Stats *stats) {
  std::string_view min;
  std::string_view max;
  bool any = false;
  for (size_t at = 0; at < plain.size();) {
    const auto length = Load<uint32_t>(plain.data() + at);
    const std::string_view v = plain.substr(at + 4, length);
    at += 4 + length;
    if (!any) {
      min = max = v;
      any = true;
    } else if (v < min) {
      min = v;
    } else if (max < v) {
      max = v;
    }
  }
  if (!any) return;
  stats->hasMinMax = true;
  stats->min = std::string(min);
  stats->max = std::string(max);
}

// PlainStats: the statistics of PLAIN values of `kind`.
void PlainStats(Kind kind, std::string_view plain, Stats *stats) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kDate:
      return FixedStats<int32_t>(plain, stats);
    case Kind::kInt64:
    case Kind::kTime:
      return FixedStats<int64_t>(plain, stats);
    case Kind::kFloat:
      return FixedStats<float>(plain, stats);
    case Kind::kDouble:
      return FixedStats<double>(plain, stats);
    default:
      return ByteArrayStats(plain, stats);
  }
}

// Less: a < b for two statistics values of `kind`.
bool Less(Kind kind, std::string_view a, std::string_view b) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kDate:
      return Load<int32_t>(a.data()) < Load<int32_t>(b.data());
    case Kind::kInt64:
    case Kind::kTime:
      return Load<int64_t>(a.data()) < Load<int64_t>(b.data());
    case Kind::kFloat:
      return Load<float>(a.data()) < Load<float>(b.data());
    case Kind::kDouble:
      return Load<double>(a.data()) < Load<double>(b.data());
    default:
      return a < b;
  }
}

void Merge(Kind kind, const Stats &page, Stats *chunk) {
  chunk->nulls += page.nulls;
  if (!page.hasMinMax) return;
  if (!chunk->hasMinMax) {
    chunk->hasMinMax = true;
    chunk->min = page.min;
    chunk->max = page.max;
    return;
  }
  if (Less(kind, page.min, chunk->min)) chunk->min = page.min;
  if (Less(kind, chunk->max, page.max)) chunk->max = page.max;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Tail: the last bytes of `s` (all of them below 8) as one word, by loads that stay within it: a
// copy of a variable length into a word costs a call and a stall on every value.
uint64_t Tail(std::string_view s) {
  const size_t n = s.size();
  if (n >= 8) return Load<uint64_t>(s.data() + n - 8);
  if (n >= 4) return Load<uint32_t>(s.data()) | uint64_t{Load<uint32_t>(s.data() + n - 4)} << 32;
  if (n == 0) return 0;
  const auto byte = [&](size_t i) { return uint64_t{static_cast<uint8_t>(s[i])}; };
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

uint64_t HashBytes(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) h = (h ^ Load<uint64_t>(s.data() + i)) * 0x9E3779B97F4A7C15ULL;
  return Mix(h ^ Tail(s));
}

// SameBytes: a == b for texts of the same length, short ones by two overlapping loads each.
bool SameBytes(const char *a, const char *b, size_t n) {
  if (n >= 8 && n <= 16) {
    return Load<uint64_t>(a) == Load<uint64_t>(b) && Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
  }
  if (n >= 4 && n < 8) {
    return Load<uint32_t>(a) == Load<uint32_t>(b) && Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
  }
  return std::memcmp(a, b, n) == 0;
}

// PartsReader: bytes of the concatenation of a column's parts, at offsets that never go back.
class PartsReader {
 public:
  explicit PartsReader(const std::vector<std::string_view> &parts) : parts_(parts) {}
  // Append: bytes [from, to) to `*out`.
  void Append(size_t from, size_t to, std::string *out) {
    while (from < to) {
      Seek(from);
      const std::string_view part = parts_[part_];
      const size_t n = std::min(to - from, start_ + part.size() - from);
      out->append(part.data() + (from - start_), n);
      from += n;
    }
  }
  // Length: the byte array length at `at` (never across two parts: they hold whole values).
  uint32_t Length(size_t at) {
    Seek(at);
    return Load<uint32_t>(parts_[part_].data() + (at - start_));
  }

 private:
  void Seek(size_t at) {
    while (at >= start_ + parts_[part_].size()) start_ += parts_[part_++].size();
  }
  const std::vector<std::string_view> &parts_;
  size_t part_ = 0;
  size_t start_ = 0;  // of part_
};

// Dictionary: the distinct values of a column in order of first appearance, and each value's index.
class Dictionary {
 public:
  Dictionary(Kind kind, size_t limit) : width_(Width(kind)), limit_(limit) { Resize(1024); }

  // Build: false when the dictionary would pass the limit, or when the values are mostly distinct.
  bool Build(const ColumnParts &data, std::vector<uint32_t> *indices) {
    indices->resize(data.count);
    uint32_t *out = indices->data();
    uint64_t i = 0;
    for (const std::string_view part : data.parts) {
      const bool ok = width_ != 0 ? BuildValues<true>(part, &i, out) : BuildValues<false>(part, &i, out);
      if (!ok) return false;
    }
    return true;
  }
  const std::string &plain() const { return plain_; }
  // Value: entry `i`, without the length of a byte array.
  std::string_view Value(uint32_t i) const { return {plain_.data() + entries_[i].at, entries_[i].length}; }
  uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  struct Entry {
    size_t at;  // in plain_, after the length for byte arrays
    uint32_t length;
  };
  // Slot: a fixed-width value's bits themselves, a byte array's hash; `index` kEmpty when free.
  struct Slot {
    uint64_t key;
    uint32_t index;
  };

  // BuildValues: the values of `part`, the `*i`th of the column first, which moves on past them.
  template <bool kFixed>
  bool BuildValues(std::string_view part, uint64_t *at, uint32_t *indices) {
    const char *p = part.data();
    const char *const end = p + part.size();
    for (uint64_t &i = *at; p < end; ++i) {
      std::string_view v;
      uint64_t key;
      if constexpr (kFixed) {
        v = std::string_view(p, width_);
        key = Load64(v);
        p += width_;
      } else {
        const auto length = Load<uint32_t>(p);
        v = std::string_view(p + 4, length);
        key = HashBytes(v);
        p += 4 + length;
      }
      indices[i] = Find<kFixed>(v, key);
      if (plain_.size() > limit_) return false;
      // A column of distinct values (codes, names) is not worth the table.
      if (i == 4095 && entries_.size() > 2048) return false;
    }
    return true;
  }
  template <bool kFixed>
  uint32_t Find(std::string_view v, uint64_t key) {
    for (size_t slot = (kFixed ? Mix(key) : key) & mask_;; slot = (slot + 1) & mask_) {
      Slot &s = slots_[slot];
      if (s.index == kEmpty) {
        const auto index = static_cast<uint32_t>(entries_.size());
        s = {key, index};
        Add(v);
        if (entries_.size() * 2 > slots_.size()) Resize(slots_.size() * 2);
        return index;
      }
      if (s.key != key) continue;
      if constexpr (kFixed) {
        return s.index;
      } else {
        const Entry &entry = entries_[s.index];
        if (entry.length == v.size() && SameBytes(plain_.data() + entry.at, v.data(), v.size())) return s.index;
      }
    }
  }
  static uint64_t Load64(std::string_view v) {
    uint64_t x = 0;
    if (!v.empty()) std::memcpy(&x, v.data(), v.size());  // an empty view's data() may be null
    return x;
  }
  void Add(std::string_view v) {
    if (width_ == 0) {
      const auto length = static_cast<uint32_t>(v.size());
      plain_.append(reinterpret_cast<const char *>(&length), 4);
    }
    entries_.push_back({plain_.size(), static_cast<uint32_t>(v.size())});
    plain_.append(v);
  }
  void Resize(size_t n) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{0, kEmpty});
    mask_ = n - 1;
    for (const Slot &s : old) {
      if (s.index == kEmpty) continue;
      size_t slot = (width_ != 0 ? Mix(s.key) : s.key) & mask_;
      while (slots_[slot].index != kEmpty) slot = (slot + 1) & mask_;
      slots_[slot] = s;
    }
  }

  static constexpr uint32_t kEmpty = UINT32_MAX;
  size_t width_;
  size_t limit_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;
  std::string plain_;  // the dictionary page's values
};

// Ranks: each dictionary entry's place in the order of statistics, or kUnbounded for NaN, which is
// no bound; so that the bounds of a page are the entries of its least and greatest rank, found by
// comparing integers rather than values.
constexpr uint32_t kUnbounded = UINT32_MAX;
std::vector<uint32_t> Ranks(Kind kind, const Dictionary &dictionary) {
  std::vector<uint32_t> order(dictionary.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto value = [&](uint32_t i) { return dictionary.Value(i); };
  auto isNan = [&](uint32_t i) {
    const std::string_view v = dictionary.Value(i);
    if (kind == Kind::kFloat) return std::isnan(Load<float>(v.data()));
    if (kind == Kind::kDouble) return std::isnan(Load<double>(v.data()));
    return false;
  };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (isNan(a) != isNan(b)) return isNan(b);
    return Less(kind, value(a), value(b));
  });
  std::vector<uint32_t> rank(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = isNan(order[r]) ? kUnbounded : r;
  return rank;
}

// DictionaryStats: the bounds of the values `indices` picks, from their ranks.
void DictionaryStats(Kind kind, const Dictionary &dictionary, const std::vector<uint32_t> &rank,
                     const std::vector<uint32_t> &byRank, const uint32_t *indices, size_t n, Stats *stats) {
  uint32_t lo = kUnbounded;
  uint32_t hi = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rank[indices[i]];
    if (r == kUnbounded) continue;
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    any = true;
  }
  if (!any) return;
  std::string plain;
  for (const uint32_t r : {lo, hi}) {
    const std::string_view v = dictionary.Value(byRank[r]);
    if (Width(kind) == 0) {
      const auto length = static_cast<uint32_t>(v.size());
      plain.append(reinterpret_cast<const char *>(&length), 4);
    }
    plain.append(v);
  }
  PlainStats(kind, plain, stats);
}

int BitWidth(uint32_t entries) { return std::max(1, static_cast<int>(std::bit_width(entries - 1))); }

// AppendPage: a page of `body` compressed with the header that describes it; false when the codec
// failed.
bool AppendPage(const EncodeOptions &options, bool dictionary, Encoding encoding, int32_t values, std::string_view body,
                std::string *scratch, EncodedChunk *chunk) {
  scratch->clear();
  if (!Compress(options.codec, body, scratch)) return false;
  std::string header;
  WritePageHeader(&header, dictionary, encoding, values, static_cast<int32_t>(body.size()),
                  static_cast<int32_t>(scratch->size()));
  chunk->bytes += header;
  chunk->bytes += *scratch;
  chunk->uncompressedSize += static_cast<int64_t>(header.size() + body.size());
  return true;
}

}  // namespace

void AppendHybrid(const uint32_t *values, size_t n, int bitWidth, std::string *out) {
  Hybrid(values, n, bitWidth, out);
}

void WritePageHeader(std::string *out, bool dictionary, Encoding encoding, int32_t values, int32_t uncompressed,
                     int32_t compressed) {
  CompactWriter w(*out);
  w.I32(1, dictionary ? 2 : 0);  // DICTIONARY_PAGE, DATA_PAGE
  w.I32(2, uncompressed);
  w.I32(3, compressed);
  if (dictionary) {
    w.BeginStruct(7);
    w.I32(1, values);
    w.I32(2, static_cast<int32_t>(Encoding::kPlain));
    w.EndStruct();
  } else {
    w.BeginStruct(5);
    w.I32(1, values);
    w.I32(2, static_cast<int32_t>(encoding));
    w.I32(3, static_cast<int32_t>(Encoding::kRle));
    w.I32(4, static_cast<int32_t>(Encoding::kRle));
    w.EndStruct();
  }
  w.End();
}

EncodedChunk EncodeColumn(const ColumnSpec &columnSpec, const ColumnData &column, const EncodeOptions &options,
                          EncodeSpace *space) {
  EncodeSpace own;
  if (space == nullptr) space = &own;
  ColumnParts &data = space->parts;
  data.present = column.present.data();
  data.rows = column.rows();
  data.count = column.count;
  data.bytes = column.values.size();
  data.parts.assign(1, column.values);
  return EncodeColumn(columnSpec, data, options, space);
}

EncodedChunk EncodeColumn(const ColumnSpec &columnSpec, const ColumnParts &data, const EncodeOptions &options,
                          EncodeSpace *space) {
  EncodedChunk chunk;
  chunk.bytes = std::move(space->bytes);
  chunk.bytes.clear();
  space->bytes = std::string();
  const Kind kind = columnSpec.kind;
  const size_t width = Width(kind);
  const uint64_t rows = data.rows;
  chunk.rows = static_cast<int64_t>(rows);

  std::vector<uint32_t> &indices = space->indices;
  Dictionary dictionary(kind, options.dictionaryBytes);
  bool useDictionary = options.dictionary && data.count > 0 && dictionary.Build(data, &indices);
  int bitWidth = 0;
  if (useDictionary) {
    bitWidth = BitWidth(dictionary.size());
    const size_t encoded = dictionary.plain().size() + (data.count * static_cast<size_t>(bitWidth) + 7) / 8;
    useDictionary = encoded < data.bytes;
  }
  std::string &scratch = space->compressed;
  if (useDictionary) {
    chunk.dictionary = true;
    chunk.dictionaryEntries = static_cast<int32_t>(dictionary.size());
    if (!AppendPage(options, true, Encoding::kPlain, chunk.dictionaryEntries, dictionary.plain(), &scratch, &chunk)) {
      chunk.failed = true;
      return chunk;
    }
  }
  chunk.dataOffset = chunk.bytes.size();
  const Encoding encoding = useDictionary ? Encoding::kRleDictionary : Encoding::kPlain;
  std::vector<uint32_t> rank;
  std::vector<uint32_t> byRank;
  if (useDictionary) {
    rank = Ranks(kind, dictionary);
    byRank.resize(rank.size());
    for (uint32_t i = 0; i < rank.size(); ++i) {
      if (rank[i] != kUnbounded) byRank[rank[i]] = i;
    }
  }
  PartsReader lengths(data.parts);
  PartsReader plain(data.parts);
  std::string &body = space->body;
  uint64_t row = 0;
  uint64_t valueAt = 0;
  size_t byteAt = 0;
  // A table of no records still has one page of none, so that every chunk has a data page.
  do {
    const uint64_t firstRow = row;
    const uint64_t firstValue = valueAt;
    const size_t firstByte = byteAt;
    size_t size = 0;
    const size_t perIndex = static_cast<size_t>(bitWidth + 7) / 8;
    if (useDictionary || width != 0) {
      // Values of one size: the page ends after pageRows records, or right after the value that brings
      // it to pageBytes, found by counting the present flags (which vectorises) rather than by a walk.
      const size_t per = useDictionary ? perIndex : width;
      const uint64_t most = (options.pageBytes + per - 1) / per;
      uint64_t end = std::min<uint64_t>(rows, firstRow + options.pageRows);
      uint64_t n = 0;
      for (uint64_t r = firstRow; r < end; ++r) n += data.present[r];
      if (n >= most) {
        n = 0;
        for (end = firstRow; n < most; ++end) n += data.present[end];
      }
      row = end;
      valueAt += n;
    }
    while (!useDictionary && width == 0 && row < rows && row - firstRow < options.pageRows &&
           size < options.pageBytes) {
      if (data.present[row] != 0) {
        ++valueAt;
        if (useDictionary) {
          size += perIndex;
        } else if (width != 0) {
          size += width;
        } else {
          const uint32_t length = lengths.Length(byteAt);
          size += 4 + length;
          byteAt += 4 + length;
        }
      }
      ++row;
    }
    if (width != 0) byteAt = valueAt * width;
    body.clear();
    body.resize(4);
    if (row > firstRow && valueAt - firstValue == row - firstRow) {
      // Every record has its value, as in most columns: one run of ones, no byte looked at.
      Varint(uint64_t{row - firstRow} << 1, &body);
      body.push_back(1);
    } else {
      Hybrid(data.present + firstRow, row - firstRow, 1, &body);
    }
    const auto levels = static_cast<uint32_t>(body.size() - 4);
    std::memcpy(body.data(), &levels, 4);
    const size_t valuesAt = body.size();
    if (useDictionary) {
      body.push_back(static_cast<char>(bitWidth));
      Hybrid(indices.data() + firstValue, valueAt - firstValue, bitWidth, &body);
    } else {
      plain.Append(firstByte, byteAt, &body);
    }
    PageInfo page;
    page.offset = chunk.bytes.size();
    page.firstRow = firstRow;
    page.rows = row - firstRow;
    page.stats.nulls = static_cast<int64_t>((row - firstRow) - (valueAt - firstValue));
    if (useDictionary) {
      DictionaryStats(kind, dictionary, rank, byRank, indices.data() + firstValue, valueAt - firstValue, &page.stats);
    } else {
      PlainStats(kind, std::string_view(body).substr(valuesAt), &page.stats);
    }
    if (!AppendPage(options, false, encoding, static_cast<int32_t>(row - firstRow), body, &scratch, &chunk)) {
      chunk.failed = true;
      return chunk;
    }
    page.size = static_cast<int32_t>(chunk.bytes.size() - page.offset);
    Merge(kind, page.stats, &chunk.stats);
    chunk.pages.push_back(std::move(page));
  } while (row < rows);
  return chunk;
}

}  // namespace dezparquet
