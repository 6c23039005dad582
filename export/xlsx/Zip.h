// Zip: the ZIP archive an XLSX workbook is: members written one after another to a file, each member's
// data handed over in pieces that a Compressor made (on any thread), the central directory at the end.
// One thread uses a ZipWriter; the Compressor is shared by the threads that compress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dezxlsx {

// Crc32: the CRC-32 of ZIP (and gzip, PNG) of `data`, continuing `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::string_view data);
// Crc32Combine: the CRC-32 of A then B from Crc32 of A, Crc32 of B and B's length, so that pieces
// checked on several threads give the member's CRC.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// Compressor: how the pieces of a member's data are compressed. Each piece is compressed on its own,
// with no history shared with the pieces before it, so that several threads may compress the pieces of
// one member at once and their outputs, joined in order, are the member's data: every piece but the
// last ends on a byte boundary in a block that is not the final one (zlib's Z_SYNC_FLUSH), the last
// one ends the stream (Z_FINISH).
class Compressor {
 public:
  virtual ~Compressor() = default;
  // method: the ZIP compression method of what Compress makes: 0 stored, 8 deflate.
  virtual uint16_t method() const = 0;
  // Compress: appends the piece `in` compressed to `*out`; `last` for the member's last piece (which
  // may be empty). Called from several threads at once. False when it cannot (out of memory).
  virtual bool Compress(std::string_view in, bool last, std::string *out) const = 0;
};

// StoredCompressor: no compression (method 0): what a build without zlib writes.
std::unique_ptr<Compressor> StoredCompressor();
// DeflateCompressor: raw deflate by zlib at `level` (1 fastest .. 9 smallest); null in a build without
// zlib.
std::unique_ptr<Compressor> DeflateCompressor(int level);
// ZlibVersion: the version of the zlib that DeflateCompressor runs with, or null without zlib.
const char *ZlibVersion();
// DefaultCompressor: DeflateCompressor(kDefaultLevel), or StoredCompressor without zlib.
inline constexpr int kDefaultLevel = 2;
std::unique_ptr<Compressor> DefaultCompressor();

// Piece: one piece of a member's data, compressed, with what the member's header needs of it.
struct Piece {
  std::string data;     // compressed
  uint32_t crc = 0;     // Crc32 of the piece before compression
  uint64_t length = 0;  // its bytes before compression
};

// MakePiece: `raw` compressed by `compressor` into `*piece` (its data replaced). False when the
// compressor failed.
bool MakePiece(const Compressor &compressor, std::string_view raw, bool last, Piece *piece);

class ZipWriter {
 public:
  // `fd`: a file open for writing at its start, which the writer owns from here (closed by Finish or
  // the destructor); it must be seekable, since each member's header is completed once its data is
  // written. `zip64`: members and the archive may pass 4 GiB (ZIP64 headers from the start; a
  // member that passes 4 GiB without it is an error).
  ZipWriter(int fd, bool zip64);
  ~ZipWriter();
  ZipWriter(const ZipWriter &) = delete;
  ZipWriter &operator=(const ZipWriter &) = delete;

  // Begin: a member named `name` (ASCII) with data compressed by `method`; the one before it ended.
  void Begin(std::string_view name, uint16_t method);
  // Append: the next piece of the member's data.
  void Append(const Piece &piece);
  // BeginRewritable: the member's first data, `raw` as it is (in a stored block under deflate), bytes
  // that Rewrite may replace before End: what a part can only say once the rest of it is written.
  void BeginRewritable(std::string_view raw);
  // Rewrite: the bytes of BeginRewritable replaced by `raw`, of the same length.
  void Rewrite(std::string_view raw);
  // End: the member's header completed.
  void End();
  // Add: a whole member of `raw` data, compressed by `compressor`.
  void Add(std::string_view name, std::string_view raw, const Compressor &compressor);
  // Finish: the central directory written and the file closed. False with `*error` (the first failure
  // of any call before, or of this one); the writer is done either way.
  bool Finish(std::string *error);
  // failed: whether a write failed already (the rest of the calls do nothing).
  bool failed() const { return !error_.empty(); }
  const std::string &error() const { return error_; }
  uint64_t offset() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t length = 0;
    uint64_t offset = 0;  // of the local header
    bool zip64 = false;   // the local header has a ZIP64 extra field
    // The bytes of BeginRewritable: where they are in the file, how many, their CRC (left out of `crc`
    // until End).
    uint64_t rewritableAt = 0;
    uint64_t rewritable = 0;
    uint32_t rewritableCrc = 0;
  };
  void Write(std::string_view bytes);
  void Flush();
  void Fail(const std::string &what);

  int fd_;
  bool zip64_;
  std::vector<Entry> entries_;
  bool open_ = false;  // a member was begun and not ended
  std::string buffer_;
  uint64_t offset_ = 0;  // the bytes of the archive so far, buffered ones included
  std::string error_;
};

}  // namespace dezxlsx
