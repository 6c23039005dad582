// The compression codecs of Parquet pages that dez writes, over Debian's libzstd, libsnappy and zlib.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dezparquet {

// Codec: the values are Parquet's CompressionCodec ids.
enum class Codec : int { kNone = 0, kSnappy = 1, kGzip = 2, kZstd = 6 };

// CodecNamed: "none", "snappy", "gzip" or "zstd" (ASCII case ignored), else nothing.
std::optional<Codec> CodecNamed(std::string_view name);
const char *CodecName(Codec codec);

// Compress: `in` compressed with `codec` (gzip: a gzip member, as Parquet's GZIP is), appended to
// `*out`. False only when the library fails (out of memory); `*out` then holds what it held.
bool Compress(Codec codec, std::string_view in, std::string *out);

// ZstdVersion: the version of the libzstd this process runs with, as it reports it ("1.5.4").
const char *ZstdVersion();

}  // namespace dezparquet
