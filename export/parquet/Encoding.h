// The encoding of one column chunk: definition levels in the RLE/bit-packed hybrid, values PLAIN or
// through a dictionary (RLE_DICTIONARY) when that is smaller and the dictionary stays small, pages of
// about a megabyte, each compressed on its own, and the statistics of the chunk and of every page (the
// page index). A pure function of the column's values and the options: the bytes of a chunk never
// depend on which thread made them or on how the table was split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/parquet/Codec.h"
#include "export/parquet/Columns.h"

namespace dezparquet {

// Parquet's Encoding ids that dez writes.
enum class Encoding : int32_t { kPlain = 0, kRle = 3, kRleDictionary = 8 };

struct EncodeOptions {
  Codec codec = Codec::kZstd;
  size_t pageBytes = size_t{1} << 20;        // a data page ends once its values pass this
  uint64_t pageRows = 50000;                 // or once it holds this many records
  size_t dictionaryBytes = size_t{1} << 20;  // a dictionary that would pass this gives way to PLAIN
  bool dictionary = true;                    // false: every page PLAIN
};

// Stats: the minimum and maximum of some values, in the byte form Statistics and ColumnIndex carry
// (PLAIN without the length for byte arrays), and the nulls among them. No minimum and maximum when
// every value is null or NaN.
struct Stats {
  bool hasMinMax = false;
  std::string min;
  std::string max;
  int64_t nulls = 0;
};

// PageInfo: one data page, for the page index.
struct PageInfo {
  uint64_t offset = 0;  // from the start of the chunk
  int32_t size = 0;     // header and body, as stored
  uint64_t firstRow = 0;
  uint64_t rows = 0;
  Stats stats;
};

struct EncodedChunk {
  std::string bytes;             // the pages, each a PageHeader and its (compressed) body
  bool dictionary = false;       // a dictionary page starts `bytes`
  uint64_t dataOffset = 0;       // the first data page, from the start of the chunk
  int64_t uncompressedSize = 0;  // headers and bodies before compression
  int64_t rows = 0;
  int32_t dictionaryEntries = 0;
  Stats stats;
  std::vector<PageInfo> pages;
  bool failed = false;  // the codec failed (out of memory)
};

// ColumnParts: a column chunk as EncodeColumn reads it: the present flags of all its records in one
// block, and its PLAIN values in parts (each of whole values, one after another): the values of the
// chunks a row group was made of, read where the decoding threads left them rather than copied.
struct ColumnParts {
  const uint8_t *present = nullptr;  // `rows` bytes, 0 for a null
  uint64_t rows = 0;
  uint64_t count = 0;  // present values
  size_t bytes = 0;    // of them, in all parts
  std::vector<std::string_view> parts;
};

// EncodeSpace: the buffers of one encoding thread, kept with their room from one column chunk to the
// next: fresh ones cost a page fault every 4 KB of each, as much as the encoding itself on all cores.
struct EncodeSpace {
  std::vector<uint32_t> indices;  // dictionary indices
  std::string body;               // a page before compression
  std::string compressed;         // a page after
  std::string bytes;              // taken by the next chunk as its `bytes` (from a chunk written before)
  std::vector<uint8_t> present;   // a row group's present flags, gathered from its pieces
  ColumnParts parts;
};

// EncodeColumn: the chunk of `data`, a column of `columnSpec.kind`; with `space`, in its buffers.
EncodedChunk EncodeColumn(const ColumnSpec &columnSpec, const ColumnData &data, const EncodeOptions &options,
                          EncodeSpace *space = nullptr);
// EncodeColumn: the same of a column in parts; the same bytes as of one ColumnData of its values.
EncodedChunk EncodeColumn(const ColumnSpec &columnSpec, const ColumnParts &data, const EncodeOptions &options,
                          EncodeSpace *space);

// AppendHybrid: `values`, each below 2^bitWidth (bitWidth 1-32), in the RLE/bit-packed hybrid: runs of
// eight or more equal values as RLE runs, the rest bit-packed in groups of eight (the last group padded
// with zeros, which a reader stops before).
void AppendHybrid(const uint32_t *values, size_t n, int bitWidth, std::string *out);

// WritePageHeader: a PageHeader in Thrift's compact protocol. `dictionary` for a dictionary page
// (DictionaryPageHeader, PLAIN), else a DataPageHeader of `encoding` with RLE definition levels.
void WritePageHeader(std::string *out, bool dictionary, Encoding encoding, int32_t values, int32_t uncompressed,
                     int32_t compressed);

}  // namespace dezparquet
