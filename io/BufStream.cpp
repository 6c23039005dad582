// The buffered input stream and the VwLocalUp / VwLocalDown entry points that wrap the host's file.
#include "io/BufStream.h"

#include <cstdlib>
#include <cstring>

#include "filter/FilterProc.h"

namespace {

// Falls back to 2048 bytes only when the option query fails; an answer of 0 KiB is kept and gives
// a buffer of size 0.
uint32_t BufferSizeFromOption() {
  uint8_t value[16] = {};
  uint32_t size = sizeof value;
  if (UTGetGlobalOption(DEZ_OPTION_BUFFER_KIB, value, &size) != 0) return kDefaultBufferSize;
  uint32_t kib = 0;
  std::memcpy(&kib, value, sizeof kib);
  return kib * 1024u;  // a 32-bit product: an answer of 4 GiB or more wraps (BufStream.BufferSizeFromOption112)
}

}  // namespace

BufStream *StreamCreate(HostFile *file) {
  // A null spare matches no size, so this path always allocates a fresh stream.
  BufStream *none = nullptr;
  return StreamCreateFrom(file, none);
}

BufStream *StreamCreateFrom(HostFile *file, BufStream *&spare) {
  if (file == nullptr) return nullptr;
  const uint32_t size = BufferSizeFromOption();
  // Sizes must match exactly, because the buffer is reused as it is and never resized.
  if (spare != nullptr && spare->bufferSize == size) {
    BufStream *stream = spare;
    spare = nullptr;
    // The reset below zeroes every field, so the buffer pointer is held aside or its memory would
    // be lost.
    uint8_t *buffer = stream->buffer;
    *stream = BufStream{};
    stream->buffer = buffer;
    stream->hostFile = file;
    stream->bufferSize = size;
    stream->readPtr = stream->buffer;
    // Numbering restarts here, which is sound because StreamRetire has freed the decode cache that
    // held the earlier ids.
    stream->fillId = 1;
    return stream;
  }
  StreamDestroy(spare);
  spare = nullptr;
  // Zeroed memory leaves bytesLeft at 0, so the first read takes it to -1 and calls StreamFill at
  // offset 0.
  auto *stream = static_cast<BufStream *>(std::calloc(1, sizeof(BufStream)));
  if (stream == nullptr) return nullptr;
  // malloc(0) may answer null; a buffer of size 0 is still a valid, always-empty stream.
  stream->buffer = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  if (stream->buffer == nullptr) {
    std::free(stream);
    return nullptr;
  }
  stream->hostFile = file;
  stream->bufferSize = size;
  stream->readPtr = stream->buffer;
  stream->fillId = 1;  // 0 marks an empty cache entry
  return stream;
}

HostFile *StreamDestroy(BufStream *stream) {
  if (stream == nullptr) return nullptr;
  HostFile *file = stream->hostFile;
  StreamDestroy(stream->spare);
  std::free(stream->decodeCache);
  std::free(stream->buffer);
  std::free(stream);
  return file;
}

HostFile *StreamRetire(BufStream *stream, BufStream *&spare) {
  if (stream == nullptr) return nullptr;
  HostFile *file = stream->hostFile;
  StreamDestroy(spare);
  // What the stream holds beyond its buffer goes now: a spare is only memory.
  StreamDestroy(stream->spare);
  std::free(stream->decodeCache);
  // Both pointers must be null before the stream is parked, or a later StreamDestroy of the spare
  // would free them a second time.
  stream->spare = nullptr;
  stream->decodeCache = nullptr;
  spare = stream;
  return file;
}

int StreamFill(BufStream *stream) {
  HostFile *file = stream->hostFile;
  // The 64-bit calls are used only if the host answers 0 to the query and supplies both functions.
  const bool wide = file->getInfo != nullptr && file->getInfo(file, DEZ_INFO_SEEK64, nullptr) == 0 &&
                    file->seek64 != nullptr && file->tell64 != nullptr;
  // Steps past the bytes just consumed: after a full first fill of 2048, the next starts at 2048.
  // After StreamSeekFar the count is 0, so the target stands.
  stream->bufferPos += stream->bytesInBuffer;
  ++stream->fillId;
  int32_t result = 0;
  if (wide) {
    int64_t where = 0;
    file->tell64(file, &where);
    // The host file may have been moved by other code since the last fill, so its position is
    // checked and a seek made only if it differs.
    if (where != stream->bufferPos) result = file->seek64(file, 0, stream->bufferPos);
  } else {
    uint32_t where = 0;
    file->tell(file, &where);
    if (where != stream->bufferPos) result = file->seek(file, 0, static_cast<uint32_t>(stream->bufferPos));
  }
  if (result == 0) {
    stream->bytesInBuffer = 0;
    result = file->read(file, stream->buffer, stream->bufferSize, &stream->bytesInBuffer);
  }
  // A host that claims more than it was asked for is not believed beyond the buffer.
  if (result != 0 || stream->bytesInBuffer > stream->bufferSize) {
    stream->bytesInBuffer = 0;
    stream->bytesLeft = 0;
    return -1;
  }
  if (stream->bytesInBuffer == 0) {
    // Going back from -1 to 0 makes the next read decrement to -1 and ask the host again.
    stream->bytesLeft = 0;
    return -1;
  }
  // The first byte is returned directly, so a fill of 2048 leaves 2047 unread, starting at buffer
  // + 1.
  stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - 1);
  stream->readPtr = stream->buffer + 1;
  return stream->buffer[0];
}

int StreamSeekFar(BufStream *stream, uint32_t offset) {
  const int64_t target = offset;
  // With the count at 0, the next StreamFill adds nothing to bufferPos and reads exactly at the
  // target.
  stream->bytesInBuffer = 0;
  stream->bytesLeft = 0;
  ++stream->fillId;
  HostFile *file = stream->hostFile;
  const int32_t result = file->seek(file, 0, offset);
  // Recorded even when the seek fails; the next fill compares it with the host's position and
  // seeks again if they differ.
  stream->bufferPos = target;
  return result == 0 ? 0 : -1;
}

extern "C" {

// When memory runs out `*out` receives null, and the slots of `proc` are reset all the same.
void VwLocalUp(HostFile *file, BufStream **out, FilterProc *proc) {
  BufStream *stream = StreamCreate(file);
  if (out != nullptr)
    *out = stream;
  else
    StreamDestroy(stream);
  if (proc != nullptr) ResetRoutineSlots(proc);
}

// Frees the stream but leaves the host file open, handing it back through `out`; a null stream
// gives a null file.
void VwLocalDown(BufStream *stream, HostFile **out) {
  HostFile *file = stream != nullptr ? StreamDestroy(stream) : nullptr;
  if (out != nullptr) *out = file;
}

}  // extern "C"
