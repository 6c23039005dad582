// DecodeCache: what the record reader decoded from the definition stream's buffer, kept with that
// stream and tagged with the buffer's fillId. The descriptors and choice lists are read again for every
// record; while the buffer holds the same fill, those reads touch no host file and find the same bytes,
// so a decoded copy, taken with the stream position the reads would leave, gives the same values and
// the same host calls. Any refill or seek outside the buffer raises fillId and so drops every entry.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "definition/FieldDesc.h"
#include "io/BufStream.h"

// One descriptor as ReadFieldDesc decoded it from the buffer, after a seek that stayed in the buffer.
struct CachedDesc {
  uint64_t fillId;  // 0: empty
  uint32_t offset;  // the descriptor's definition file offset
  FieldDesc desc;
};

// One choice text as the choice reader found it: the entry at `entryOffset`, stored value `value`.
// The whole lookup (seek, entry, seek, count, texts) stayed in the buffer.
struct CachedChoice {
  uint64_t fillId;       // 0: empty
  uint32_t entryOffset;  // choiceTablePos + 6 * subtype
  uint32_t textIndex;    // the text's first byte, as an index into the buffer
  uint32_t endIndex;     // where the lookup left the stream, as an index into the buffer
  uint16_t textLength;   // at most 254
  uint8_t value;         // the stored value, 1 to 255
};

inline constexpr uint32_t kCachedChoices = 64;  // direct-mapped by entry and value

struct DecodeCache {
  uint32_t descCapacity;  // entries of descs: the table's field count when it was made
  // The fill in which a whole walk of walkCount descriptors from walkStart found every one of them in
  // descs (0: none yet). While the buffer holds that fill, a walk reads nothing but those entries.
  uint64_t walkFill;
  uint32_t walkStart;
  int32_t walkCount;
  CachedChoice choices[kCachedChoices];
  CachedDesc descs[1];  // descCapacity of them: the allocation runs on
};
static_assert(std::is_trivially_destructible_v<DecodeCache>, "freed with std::free by StreamDestroy");

// EnsureDecodeCache: the stream's cache, made (or made larger) for `fieldCount` descriptors. When memory
// runs out the stream reads on without one, for good: null.
inline DecodeCache *EnsureDecodeCache(BufStream *stream, int fieldCount) {
  DecodeCache *cache = stream->decodeCache;
  if (cache != nullptr && cache->descCapacity >= static_cast<uint32_t>(fieldCount)) return cache;
  if (stream->decodeCacheRefused) return nullptr;
  const size_t size = sizeof(DecodeCache) + sizeof(CachedDesc) * static_cast<size_t>(fieldCount);
  auto *made = static_cast<DecodeCache *>(std::calloc(1, size));
  if (made == nullptr) {
    std::free(cache);
    stream->decodeCache = nullptr;
    stream->decodeCacheRefused = true;
    return nullptr;
  }
  std::free(cache);
  made->descCapacity = static_cast<uint32_t>(fieldCount);
  stream->decodeCache = made;
  return made;
}

// ChoiceSlot: where the choice of entry `entryOffset` and value `value` is kept.
inline CachedChoice &ChoiceSlot(DecodeCache &cache, uint32_t entryOffset, uint8_t value) {
  return cache.choices[(entryOffset / 6u * 7u + value) % kCachedChoices];
}

// StreamAtIndex: the stream positioned at buffer index `index` of the current fill, as an in-buffer
// StreamSeek and the reads after it leave it.
inline void StreamAtIndex(BufStream *stream, uint32_t index) {
  stream->readPtr = stream->buffer + index;
  stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - index);
}
