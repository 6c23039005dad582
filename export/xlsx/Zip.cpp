/*
 * Writes a ZIP archive front to back through one buffer, going back with pwrite only for what is
 * known late: a member's CRC and sizes, and its rewritable first bytes. MakePiece compresses and
 * checks a piece without touching the writer; Append then joins the pieces' CRCs in order with
 * Crc32Combine. A member runs from Begin through its data to End, and Finish writes the directory
 * from entries_, which collects what each member turned out to be. offset_ gives the positions,
 * and the first failure, kept in error_, turns later writes into no-ops.
 */
#include "export/xlsx/Zip.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#ifdef DEZ_XLSX_ZLIB
#include <zlib.h>
#endif

namespace dezxlsx {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

// Tables for slicing by eight bytes: table[k][b] is the CRC of byte b followed by k zero bytes.
struct CrcTables {
  uint32_t table[8][256];
  constexpr CrcTables() : table() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
      table[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
      // One more zero byte after b is one more step of the bytewise CRC, so each table follows
      // from the one before it.
      for (int k = 1; k < 8; ++k) table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFF];
    }
  }
};
constexpr CrcTables kCrc;

// The CRC as a linear map over GF(2): a 32x32 matrix as 32 columns.
using Gf2Matrix = std::array<uint32_t, 32>;

// Multiplies over GF(2): the columns picked by the set bits are XORed. A vector of 5 (bits 0 and
// 2) gives matrix[0] ^ matrix[2].
uint32_t Times(const Gf2Matrix &matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if ((vector & 1) != 0) sum ^= matrix[static_cast<size_t>(i)];
  }
  return sum;
}

// The matrix applied to its own columns: an operator for n zero bits becomes the one for 2n.
Gf2Matrix Square(const Gf2Matrix &matrix) {
  Gf2Matrix square{};
  for (size_t i = 0; i < 32; ++i) square[i] = Times(matrix, matrix[i]);
  return square;
}

// Low byte first, as ZIP wants regardless of the host's byte order; Put32 and Put64 build on it,
// so 0x04034b50 goes out as 50 4B 03 04.
void Put16(std::string &out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string &out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// In a 32-bit size or offset field this value means "see the ZIP64 field", so the checks use >=: a
// size of exactly 0xFFFFFFFF cannot be stored plainly either.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kVersion20 = 20;  // what a reader needs: deflate
constexpr uint16_t kVersion45 = 45;  // ZIP64
// 1980-01-01 00:00, the earliest a ZIP says: the same workbook from the same tables is the same file.
constexpr uint16_t kDosTime = 0;
// Years since 1980 from bit 9, the month from bit 5, then the day: 0, 1, 1 gives 0x0021.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

class Stored final : public Compressor {
 public:
  uint16_t method() const override { return 0; }
  // `last` plays no part: stored data has no end mark, so joined pieces are simply the bytes.
  bool Compress(std::string_view in, bool, std::string *out) const override {
    out->append(in);
    return true;
  }
};

#ifdef DEZ_XLSX_ZLIB
class Deflate final : public Compressor {
 public:
  explicit Deflate(int level) : level_(level) {}
  uint16_t method() const override { return 8; }
  bool Compress(std::string_view in, bool last, std::string *out) const override {
    // A fresh stream for each call keeps the object unchanged and the piece free of earlier
    // history, which lets threads share one Deflate.
    z_stream z{};
    // Raw deflate (negative window bits), the window and memory zlib uses by default.
    if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const size_t start = out->size();
    // The bound of one deflate call, and the sync flush's empty stored block.
    out->resize(start + deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out->data() + start);
    z.avail_out = static_cast<uInt>(out->size() - start);
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Z_FINISH succeeded only if the stream ended; a sync flush only if it took all the input.
    const bool ok = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
    // Cuts off the unused room: with 100 bytes of room and avail_out at 40, 60 stay after `start`.
    out->resize(out->size() - z.avail_out);
    deflateEnd(&z);
    return ok;
  }

 private:
  int level_;
};
#endif

}  // namespace

uint32_t Crc32(uint32_t crc, std::string_view data) {
  const auto *p = reinterpret_cast<const unsigned char *>(data.data());
  size_t n = data.size();
  // Undoes the inversion of the previous call's result, so a CRC can be continued: Crc32(Crc32(0,
  // "ab"), "c") equals Crc32(0, "abc").
  uint32_t c = ~crc;
  while (n >= 8) {
    // The running CRC affects only the first four of the eight bytes. Shifts assemble them, so
    // neither alignment nor the host's byte order matters.
    const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    // Each byte uses the table for the number of bytes behind it in the group: p[0] has seven,
    // p[7] none.
    c = kCrc.table[7][lo & 0xFF] ^ kCrc.table[6][(lo >> 8) & 0xFF] ^ kCrc.table[5][(lo >> 16) & 0xFF] ^
        kCrc.table[4][lo >> 24] ^ kCrc.table[3][p[4]] ^ kCrc.table[2][p[5]] ^ kCrc.table[1][p[6]] ^ kCrc.table[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ kCrc.table[0][(c ^ *p++) & 0xFF];
  return ~c;
}

// As zlib's crc32_combine: B's length of zero bytes applied to A's CRC, by squaring the operator of
// one zero bit, then B's CRC added.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  if (lengthB == 0) return crcA;
  Gf2Matrix odd{};
  // The operator of one zero bit: bit 0 falls out and brings in the polynomial, and every other
  // bit i moves to i - 1.
  odd[0] = kPolynomial;
  for (size_t i = 1; i < 32; ++i) odd[i] = uint32_t{1} << (i - 1);
  Gf2Matrix even = Square(odd);  // two zero bits
  odd = Square(even);            // four
  // Each squaring doubles the zero bytes covered, and the bits of lengthB choose which operators
  // apply. For 5 bytes, the one-byte operator is applied, the two-byte one skipped and the
  // four-byte one applied.
  do {
    even = Square(odd);  // the first pass: one zero byte
    if ((lengthB & 1) != 0) crcA = Times(even, crcA);
    lengthB >>= 1;
    if (lengthB == 0) break;
    odd = Square(even);
    if ((lengthB & 1) != 0) crcA = Times(odd, crcA);
    lengthB >>= 1;
  } while (lengthB != 0);
  return crcA ^ crcB;
}

std::unique_ptr<Compressor> StoredCompressor() { return std::make_unique<Stored>(); }

std::unique_ptr<Compressor> DeflateCompressor([[maybe_unused]] int level) {
#ifdef DEZ_XLSX_ZLIB
  return std::make_unique<Deflate>(level);
#else
  return nullptr;
#endif
}

const char *ZlibVersion() {
#ifdef DEZ_XLSX_ZLIB
  return zlibVersion();
#else
  return nullptr;
#endif
}

std::unique_ptr<Compressor> DefaultCompressor() {
  std::unique_ptr<Compressor> deflate = DeflateCompressor(kDefaultLevel);
  return deflate ? std::move(deflate) : StoredCompressor();
}

bool MakePiece(const Compressor &compressor, std::string_view raw, bool last, Piece *piece) {
  // The CRC and length are of the raw bytes, as the ZIP headers want, whatever the compressor
  // makes of them.
  piece->crc = Crc32(0, raw);
  piece->length = raw.size();
  // A compressor takes room for the worst case, about the piece's own size; the piece waiting to be
  // written keeps only what it needs.
  thread_local std::string made;
  made.clear();
  if (!compressor.Compress(raw, last, &made)) return false;
  piece->data.assign(made);
  return true;
}

ZipWriter::ZipWriter(int fd, bool zip64) : fd_(fd), zip64_(zip64) { buffer_.reserve(1 << 20); }

// Closes without flushing: without Finish the file has no directory and may lack buffered bytes.
ZipWriter::~ZipWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void ZipWriter::Fail(const std::string &what) {
  if (error_.empty()) error_ = what;
}

// A short write goes on from where it stopped, and a write of 0 bytes counts as EIO rather than
// looping forever. The buffer is emptied even on failure; error_ keeps more from being written.
void ZipWriter::Flush() {
  size_t done = 0;
  while (error_.empty() && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(std::strerror(n < 0 ? errno : EIO));
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void ZipWriter::Write(std::string_view bytes) {
  if (!error_.empty()) return;
  // Counted before the bytes reach the file, so offset_ is where the next byte will land even
  // while earlier ones wait in the buffer.
  offset_ += bytes.size();
  // Flushing first keeps the buffer within its capacity: with 1,000,000 of 1,048,576 bytes used,
  // 100,000 more do not fit, so the old ones go out and the new ones are buffered.
  if (buffer_.size() + bytes.size() > buffer_.capacity()) Flush();
  if (bytes.size() >= buffer_.capacity()) {
    buffer_.assign(bytes);  // a piece larger than the buffer goes out as it is
    Flush();
    return;
  }
  buffer_.append(bytes);
}

void ZipWriter::Begin(std::string_view name, uint16_t method) {
  if (open_) End();
  Entry entry;
  entry.name = std::string(name);
  entry.method = method;
  entry.offset = offset_;
  entry.zip64 = zip64_;
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, entry.zip64 ? kVersion45 : kVersion20);
  Put16(header, 0);  // flags
  Put16(header, method);
  Put16(header, kDosTime);
  Put16(header, kDosDate);
  // The CRC and the sizes, completed by End.
  Put32(header, 0);
  Put32(header, entry.zip64 ? kMax32 : 0);
  Put32(header, entry.zip64 ? kMax32 : 0);
  Put16(header, static_cast<uint32_t>(name.size()));
  // The ZIP64 field reserved below: 2 bytes of id, 2 of size and two 8-byte sizes, 20 in all.
  Put16(header, entry.zip64 ? 20 : 0);
  header.append(name);
  if (entry.zip64) {
    Put16(header, 0x0001);
    Put16(header, 16);
    Put64(header, 0);
    Put64(header, 0);
  }
  Write(header);
  entries_.push_back(std::move(entry));
  open_ = true;
}

void ZipWriter::Append(const Piece &piece) {
  if (!open_) return;
  Entry &entry = entries_.back();
  // Pieces must arrive in the order of the data, as the combination depends on it. The first one
  // meets a CRC of 0, which leaves its own CRC unchanged.
  entry.crc = Crc32Combine(entry.crc, piece.crc, piece.length);
  entry.length += piece.length;
  entry.compressed += piece.data.size();
  Write(piece.data);
}

void ZipWriter::BeginRewritable(std::string_view raw) {
  if (!open_) return;
  Entry &entry = entries_.back();
  // A stored block's LEN has 16 bits, hence the limit of 0xFFFF bytes.
  if (entry.length != 0 || raw.size() > 0xFFFF)
    return Fail("rewritable data of " + entry.name + " not first or too long");
  std::string data;
  if (entry.method == 8) {
    // A stored block that is not the last one: a header byte (BFINAL 0, BTYPE 00) and LEN, NLEN.
    data += '\0';
    Put16(data, static_cast<uint32_t>(raw.size()));
    Put16(data, static_cast<uint32_t>(~raw.size() & 0xFFFF));
  }
  // Past the block's header: five bytes further on under deflate, none for a stored member.
  entry.rewritableAt = offset_ + data.size();
  entry.rewritable = raw.size();
  entry.rewritableCrc = Crc32(0, raw);
  entry.length = raw.size();
  data.append(raw);
  entry.compressed = data.size();
  Write(data);
}

void ZipWriter::Rewrite(std::string_view raw) {
  if (!open_ || !error_.empty()) return;
  Entry &entry = entries_.back();
  // An equal length keeps the block's LEN, the member's sizes and all later offsets true.
  if (raw.size() != entry.rewritable) return Fail("rewritten data of " + entry.name + " of another length");
  // The old bytes may still be in the buffer, and a later flush would overwrite the new ones.
  // pwrite leaves the file position alone, so appending goes on at the end.
  Flush();
  if (!error_.empty()) return;
  if (::pwrite(fd_, raw.data(), raw.size(), static_cast<off_t>(entry.rewritableAt)) !=
      static_cast<ssize_t>(raw.size())) {
    return Fail(std::strerror(errno));
  }
  entry.rewritableCrc = Crc32(0, raw);
}

void ZipWriter::End() {
  if (!open_) return;
  open_ = false;
  Entry &entry = entries_.back();
  // The pieces after the rewritable bytes were checked as if they began the member.
  if (entry.rewritable > 0) {
    // entry.crc covers only the bytes after the rewritable ones: with 200 rewritable of 1200 in
    // total, it is the CRC of the last 1000, and that is the length to combine with.
    entry.crc = Crc32Combine(entry.rewritableCrc, entry.crc, entry.length - entry.rewritable);
  }
  if (!entry.zip64 && (entry.length >= kMax32 || entry.compressed >= kMax32)) {
    return Fail(entry.name + " passes 4 GiB, and the archive was begun without ZIP64");
  }
  // The header to complete may still be in the buffer; it must be in the file before pwrite
  // changes it.
  Flush();
  if (!error_.empty()) return;
  std::string fields;
  Put32(fields, entry.crc);
  // The CRC follows 14 bytes: the signature (4), then version, flags, method, time and date (2
  // each).
  off_t at = static_cast<off_t>(entry.offset + 14);
  if (entry.zip64) {
    if (::pwrite(fd_, fields.data(), fields.size(), at) != static_cast<ssize_t>(fields.size())) {
      return Fail(std::strerror(errno));
    }
    fields.clear();
    Put64(fields, entry.length);
    Put64(fields, entry.compressed);
    // Past the 30 fixed bytes, the name, and the id and size of the extra field: for a name of 5
    // bytes, 39 after the header's start.
    at = static_cast<off_t>(entry.offset + 30 + entry.name.size() + 4);
  } else {
    // Compressed size first here, but raw length first in the ZIP64 field above.
    Put32(fields, static_cast<uint32_t>(entry.compressed));
    Put32(fields, static_cast<uint32_t>(entry.length));
  }
  if (::pwrite(fd_, fields.data(), fields.size(), at) != static_cast<ssize_t>(fields.size())) {
    Fail(std::strerror(errno));
  }
}

void ZipWriter::Add(std::string_view name, std::string_view raw, const Compressor &compressor) {
  Piece piece;
  // Compressed before Begin, so a failure leaves no half-made member in entries_.
  if (!MakePiece(compressor, raw, true, &piece)) return Fail("cannot compress " + std::string(name));
  Begin(name, compressor.method());
  Append(piece);
  End();
}

bool ZipWriter::Finish(std::string *error) {
  End();
  const uint64_t directory = offset_;
  for (const Entry &entry : entries_) {
    // The ZIP64 field holds, in this order, the values whose 32-bit fields say 0xFFFFFFFF.
    std::string extra;
    // An entry with a ZIP64 local header keeps the 64-bit form here even when its sizes are small.
    const bool bigSizes = entry.zip64 || entry.length >= kMax32 || entry.compressed >= kMax32;
    // Independent of the sizes: many small members can push a later one past 4 GiB in an archive
    // begun without ZIP64, and then only the offset goes into the field.
    const bool bigOffset = entry.offset >= kMax32;
    if (bigSizes) {
      Put64(extra, entry.length);
      Put64(extra, entry.compressed);
    }
    if (bigOffset) Put64(extra, entry.offset);
    std::string header;
    Put32(header, 0x02014b50);
    const uint16_t version = extra.empty() && !entry.zip64 ? kVersion20 : kVersion45;
    Put16(header, version);  // made by: MS-DOS attributes
    Put16(header, version);
    Put16(header, 0);
    Put16(header, entry.method);
    Put16(header, kDosTime);
    Put16(header, kDosDate);
    Put32(header, entry.crc);
    Put32(header, bigSizes ? kMax32 : static_cast<uint32_t>(entry.compressed));
    Put32(header, bigSizes ? kMax32 : static_cast<uint32_t>(entry.length));
    Put16(header, static_cast<uint32_t>(entry.name.size()));
    Put16(header, extra.empty() ? 0 : static_cast<uint32_t>(4 + extra.size()));
    Put16(header, 0);  // comment
    Put16(header, 0);  // disk
    Put16(header, 0);  // internal attributes
    Put32(header, 0);  // external attributes
    Put32(header, bigOffset ? kMax32 : static_cast<uint32_t>(entry.offset));
    header.append(entry.name);
    if (!extra.empty()) {
      Put16(header, 0x0001);
      Put16(header, static_cast<uint32_t>(extra.size()));
      header.append(extra);
    }
    Write(header);
  }
  // offset_ includes buffered bytes, so the directory's size is right before any flush.
  const uint64_t size = offset_ - directory;
  const uint64_t count = entries_.size();
  std::string end;
  // The ZIP64 end record and its locator come before the classic end record, which is written in
  // either case, with its fields at their maximum where a value does not fit.
  if (zip64_ || directory >= kMax32 || size >= kMax32 || count >= 0xFFFF) {
    const uint64_t record = offset_;
    Put32(end, 0x06064b50);
    Put64(end, 44);  // the record's size after this field
    Put16(end, kVersion45);
    Put16(end, kVersion45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, size);
    Put64(end, directory);
    Put32(end, 0x07064b50);  // the locator
    Put32(end, 0);
    Put64(end, record);
    Put32(end, 1);
  }
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(end, size >= kMax32 ? kMax32 : static_cast<uint32_t>(size));
  Put32(end, directory >= kMax32 ? kMax32 : static_cast<uint32_t>(directory));
  Put16(end, 0);
  Write(end);
  Flush();
  // Closed even after an earlier failure, and a failing close counts as one, since it can report a
  // late write error. fd_ is then -1, so the destructor does not close it again.
  if (fd_ >= 0 && ::close(fd_) != 0) Fail(std::strerror(errno));
  fd_ = -1;
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  return true;
}

}  // namespace dezxlsx
