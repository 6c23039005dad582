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
    uint64_t acc = 0;
    int bits = 0;
    for (size_t i = from; i < from + groups * 8; ++i) {
      const uint64_t v = i < to ? static_cast<uint64_t>(values[i]) : 0;
      acc |= v << bits;
      bits += bitWidth;
      while (bits >= 8) {
        out->push_back(static_cast<char>(acc & 0xFF));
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
bool Less(Kind kind, const std::string &a, const std::string &b) {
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

uint64_t HashBytes(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) h = Mix(h ^ Load<uint64_t>(s.data() + i)) * 0x9E3779B97F4A7C15ULL;
  uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  return Mix(h ^ tail);
}

// Dictionary: the distinct values of a column in order of first appearance, and each value's index.
class Dictionary {
 public:
  Dictionary(Kind kind, size_t limit) : kind_(kind), width_(Width(kind)), limit_(limit) { Resize(1024); }

  // Build: false when the dictionary would pass the limit, or when the values are mostly distinct.
  bool Build(const ColumnData &data, std::vector<uint32_t> *indices) {
    indices->reserve(data.count);
    const std::string_view all = data.values;
    size_t at = 0;
    for (uint64_t i = 0; i < data.count; ++i) {
      std::string_view v;
      if (width_ != 0) {
        v = all.substr(at, width_);
        at += width_;
      } else {
        const auto length = Load<uint32_t>(all.data() + at);
        v = all.substr(at + 4, length);
        at += 4 + length;
      }
      indices->push_back(Find(v));
      if (plain_.size() > limit_) return false;
      // A column of distinct values (codes, names) is not worth the table.
      if (i == 16383 && entries_.size() > 8192) return false;
    }
    return true;
  }
  const std::string &plain() const { return plain_; }
  uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  struct Entry {
    size_t at;  // in plain_, after the length for byte arrays
    uint32_t length;
  };
  uint32_t Find(std::string_view v) {
    const uint64_t h = width_ != 0 && width_ <= 8 ? Mix(Load64(v)) : HashBytes(v);
    for (size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
      const uint32_t e = slots_[slot];
      if (e == kEmpty) {
        const auto index = static_cast<uint32_t>(entries_.size());
        slots_[slot] = index;
        Add(v);
        if (entries_.size() * 2 > slots_.size()) Resize(slots_.size() * 2);
        return index;
      }
      const Entry &entry = entries_[e];
      if (entry.length == v.size() && std::memcmp(plain_.data() + entry.at, v.data(), v.size()) == 0) return e;
    }
  }
  static uint64_t Load64(std::string_view v) {
    uint64_t x = 0;
    std::memcpy(&x, v.data(), v.size());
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
    slots_.assign(n, kEmpty);
    mask_ = n - 1;
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      const std::string_view v(plain_.data() + entries_[i].at, entries_[i].length);
      const uint64_t h = width_ != 0 && width_ <= 8 ? Mix(Load64(v)) : HashBytes(v);
      size_t slot = h & mask_;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
      slots_[slot] = i;
    }
  }

  static constexpr uint32_t kEmpty = UINT32_MAX;
  Kind kind_;
  size_t width_;
  size_t limit_;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;
  std::string plain_;  // the dictionary page's values
};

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

EncodedChunk EncodeColumn(const ColumnSpec &spec, const ColumnData &data, const EncodeOptions &options) {
  EncodedChunk chunk;
  const Kind kind = spec.kind;
  const size_t width = Width(kind);
  const uint64_t rows = data.rows();
  chunk.rows = static_cast<int64_t>(rows);

  std::vector<uint32_t> indices;
  Dictionary dictionary(kind, options.dictionaryBytes);
  bool useDictionary = options.dictionary && data.count > 0 && dictionary.Build(data, &indices);
  int bitWidth = 0;
  if (useDictionary) {
    bitWidth = BitWidth(dictionary.size());
    const size_t encoded = dictionary.plain().size() + (data.count * static_cast<size_t>(bitWidth) + 7) / 8;
    useDictionary = encoded < data.values.size();
  }
  std::string scratch;
  if (useDictionary) {
    chunk.dictionary = true;
    chunk.dictionaryEntries = static_cast<int32_t>(dictionary.size());
    if (!AppendPage(options, true, Encoding::kPlain, chunk.dictionaryEntries, dictionary.plain(), &scratch, &chunk)) {
      chunk.failed = true;
      return chunk;
    }
    indices.shrink_to_fit();
  }
  chunk.dataOffset = chunk.bytes.size();
  const Encoding encoding = useDictionary ? Encoding::kRleDictionary : Encoding::kPlain;
  const std::string_view values = data.values;
  std::string body;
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
    while (row < rows && row - firstRow < options.pageRows && size < options.pageBytes) {
      if (data.present[row] != 0) {
        ++valueAt;
        if (useDictionary) {
          size += perIndex;
        } else if (width != 0) {
          size += width;
        } else {
          const auto length = Load<uint32_t>(values.data() + byteAt);
          size += 4 + length;
        }
        if (width == 0) byteAt += 4 + Load<uint32_t>(values.data() + byteAt);
      }
      ++row;
    }
    if (width != 0) byteAt = valueAt * width;
    body.clear();
    body.resize(4);
    Hybrid(data.present.data() + firstRow, row - firstRow, 1, &body);
    const auto levels = static_cast<uint32_t>(body.size() - 4);
    std::memcpy(body.data(), &levels, 4);
    if (useDictionary) {
      body.push_back(static_cast<char>(bitWidth));
      Hybrid(indices.data() + firstValue, valueAt - firstValue, bitWidth, &body);
    } else {
      body.append(values.substr(firstByte, byteAt - firstByte));
    }
    PageInfo page;
    page.offset = chunk.bytes.size();
    page.firstRow = firstRow;
    page.rows = row - firstRow;
    page.stats.nulls = static_cast<int64_t>((row - firstRow) - (valueAt - firstValue));
    PlainStats(kind, values.substr(firstByte, byteAt - firstByte), &page.stats);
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
