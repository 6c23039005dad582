#include "export/parquet/Codec.h"

#include <snappy-c.h>
#include <strings.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace dezparquet {

namespace {

// zstd's level 1: on the benchmark table (bench/run-e2e, 1M records) level 3 writes a file 4% smaller
// for 15% more CPU time of the whole export.
constexpr int kZstdLevel = 1;
// zlib's level 6, its default: gzip is the codec of readers that know no other, not of speed.
constexpr int kGzipLevel = 6;

struct CodecRow {
  Codec codec;
  const char *name;
};
constexpr CodecRow kNames[] = {
    {Codec::kNone, "none"}, {Codec::kSnappy, "snappy"}, {Codec::kGzip, "gzip"}, {Codec::kZstd, "zstd"}};

bool Gzip(std::string_view in, std::string *out) {
  z_stream z{};
  // 16 + 15: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const size_t start = out->size();
  out->resize(start + deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out->data() + start);
  z.avail_out = static_cast<uInt>(out->size() - start);
  const int rc = deflate(&z, Z_FINISH);
  const size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out->resize(start);
    return false;
  }
  out->resize(start + written);
  return true;
}

}  // namespace

std::optional<Codec> CodecNamed(std::string_view name) {
  for (const CodecRow &row : kNames) {
    if (name.size() == std::string_view(row.name).size() && strncasecmp(name.data(), row.name, name.size()) == 0) {
      return row.codec;
    }
  }
  return std::nullopt;
}

const char *ZstdVersion() { return ZSTD_versionString(); }

const char *CodecName(Codec codec) {
  for (const CodecRow &row : kNames) {
    if (row.codec == codec) return row.name;
  }
  return "none";
}

bool Compress(Codec codec, std::string_view in, std::string *out) {
  const size_t start = out->size();
  switch (codec) {
    case Codec::kNone:
      out->append(in);
      return true;
    case Codec::kSnappy: {
      size_t n = snappy_max_compressed_length(in.size());
      out->resize(start + n);
      if (snappy_compress(in.data(), in.size(), out->data() + start, &n) != SNAPPY_OK) {
        out->resize(start);
        return false;
      }
      out->resize(start + n);
      return true;
    }
    case Codec::kGzip:
      return Gzip(in, out);
    case Codec::kZstd: {
      const size_t bound = ZSTD_compressBound(in.size());
      out->resize(start + bound);
      // One context per thread, kept: a fresh one for every page costs its tables' set-up each time.
      thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
      if (context == nullptr) {
        out->resize(start);
        return false;
      }
      const size_t n = ZSTD_compressCCtx(context.get(), out->data() + start, bound, in.data(), in.size(), kZstdLevel);
      if (ZSTD_isError(n)) {
        out->resize(start);
        return false;
      }
      out->resize(start + n);
      return true;
    }
  }
  return false;
}

}  // namespace dezparquet
