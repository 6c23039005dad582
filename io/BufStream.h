// BufStream: a buffered reader over a HostFile. The definition file is read only through it, byte by
// byte with StreamReadByte and with absolute StreamSeek; the data file is wrapped in one while it is open.
// The stream owns its buffer and borrows its HostFile, which it never closes.
#pragma once

#include <cstdint>

#include "filter/DezFilter.h"

struct DecodeCache;

struct BufStream {
  int32_t bytesLeft;       // unread bytes after readPtr; a read that finds 0 takes it to -1 and refills
  uint32_t bytesInBuffer;  // bytes the last fill delivered
  int64_t bufferPos;       // file offset of buffer[0]
  const uint8_t *readPtr;  // next byte to deliver
  HostFile *hostFile;      // borrowed
  uint8_t *buffer;         // bufferSize bytes, owned
  uint32_t bufferSize;     // from option 112 (KiB), or 2048
  // Names the buffer's contents: raised by every fill and every seek outside the buffer, never reused.
  // While it is unchanged the buffer holds the same bytes of the same offsets, so what was decoded from
  // them may be taken again without reading them (records/DecodeCache.h).
  uint64_t fillId;
  DecodeCache *decodeCache;  // owned, freed with the stream; null until the record reader makes it
  bool decodeCacheRefused;   // making the cache ran out of memory: reading goes on without it
  BufStream *spare;          // owned: a closed data file's stream, kept for the next (StreamCreateFrom)
};

inline constexpr uint32_t kDefaultBufferSize = 2048;

// StreamCreate: a new stream over `file`, reading from offset 0 on its first read; null when memory
// runs out. The buffer size is option 112 in KiB (32-bit product), or 2048 bytes without the option.
BufStream *StreamCreate(HostFile *file);

// StreamDestroy: frees the stream and its buffer (and its spare); returns its HostFile, neither closed
// nor moved.
HostFile *StreamDestroy(BufStream *stream);

// StreamCreateFrom: StreamCreate, taking the memory of `*spare` (and leaving it null) when its buffer
// has the size that option 112 gives now; the option is asked all the same. A spare of another size
// is freed.
BufStream *StreamCreateFrom(HostFile *file, BufStream *&spare);

// StreamRetire: StreamDestroy, keeping the stream's memory in `spare` for StreamCreateFrom (a spare
// already there is freed). Returns the HostFile, neither closed nor moved.
HostFile *StreamRetire(BufStream *stream, BufStream *&spare);

// StreamFill: refills the buffer after the bytes it held and returns the first new byte, or -1 at the
// end of the file or on a host failure (the buffer is then empty). Only StreamReadByte calls it.
int StreamFill(BufStream *stream);

// StreamReadByte: the next byte, 0 to 255, or -1 at the end of the file or on a host failure. After -1
// the stream stays usable and the next read asks the host again.
inline int StreamReadByte(BufStream *stream) {
  if (--stream->bytesLeft < 0) return StreamFill(stream);
  return *stream->readPtr++;
}

// StreamCursor: the read position of a stream held in locals, for loops that read many bytes: each
// Read is a StreamReadByte, without a store to the stream per byte. Nothing else may use the stream
// until Sync has written the position back.
struct StreamCursor {
  BufStream *stream;
  const uint8_t *readPtr;
  int32_t bytesLeft;

  explicit StreamCursor(BufStream *s) : stream(s), readPtr(s->readPtr), bytesLeft(s->bytesLeft) {}
  int Read() {
    if (--bytesLeft < 0) {
      const int c = StreamFill(stream);
      readPtr = stream->readPtr;
      bytesLeft = stream->bytesLeft;
      return c;
    }
    return *readPtr++;
  }
  void Sync() {
    stream->readPtr = readPtr;
    stream->bytesLeft = bytesLeft;
  }
};

// StreamReadBytes: reads `count` bytes as `count` StreamReadByte calls would, stopping at the first -1.
// Returns the number of bytes stored. While the buffer holds them all, one copy serves.
inline uint32_t StreamReadBytes(BufStream *stream, uint8_t *out, uint32_t count) {
  if (stream->bytesLeft >= static_cast<int64_t>(count)) {
    __builtin_memcpy(out, stream->readPtr, count);
    stream->readPtr += count;
    stream->bytesLeft -= static_cast<int32_t>(count);
    return count;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const int c = StreamReadByte(stream);
    if (c < 0) return k;
    out[k] = static_cast<uint8_t>(c);
  }
  return count;
}

// StreamSeekFar: StreamSeek to a target outside the buffer: empties it and seeks the host file. Only
// StreamSeek calls it.
int StreamSeekFar(BufStream *stream, uint32_t offset);

// StreamSeek: positions the stream at an absolute offset. A buffered target costs no host call.
// Returns 0, or -1 when the host seek fails; the target is recorded either way.
inline int StreamSeek(BufStream *stream, uint32_t offset) {
  const int64_t inBuffer = int64_t{offset} - stream->bufferPos;
  if (inBuffer >= 0 && inBuffer < int64_t{stream->bytesInBuffer}) {
    stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - inBuffer);
    stream->readPtr = stream->buffer + inBuffer;
    return 0;
  }
  return StreamSeekFar(stream, offset);
}

// StreamOffset: the file offset of the byte the next read delivers.
inline int64_t StreamOffset(const BufStream *stream) {
  return stream->bufferPos + stream->bytesInBuffer - (stream->bytesLeft < 0 ? 0 : stream->bytesLeft);
}
