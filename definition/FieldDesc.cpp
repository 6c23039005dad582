// Reading and decoding one field descriptor.
#include "definition/FieldDesc.h"

#include "io/BufStream.h"

int ReadFieldDesc(BufStream *stream, uint32_t offset, uint32_t &position, FieldDesc &out) {
  if (position != offset && StreamSeek(stream, offset) != 0) return -1;
  uint8_t b[kFieldDescSize];
  position = offset + kFieldDescSize;
  if (StreamReadBytes(stream, b, kFieldDescSize) != kFieldDescSize) return -1;
  // Decoded only once all 16 bytes are in: a failed read never leaves a half-written descriptor.
  out.nameOffset = static_cast<uint16_t>(b[0] | (b[1] << 8));
  out.fieldType = b[2];
  out.displayWidth = b[3];
  out.numberKind = b[4];
  out.digitCount = b[5];
  out.subtype = b[6];
  out.dataLength = b[7];
  out.byte8 = b[8];
  out.dataOffset = static_cast<uint16_t>(b[9] | (b[10] << 8));
  out.byte11 = b[11];
  out.byte12 = b[12];
  out.byte13 = b[13] < 5 ? b[13] : 0;
  out.word14 = static_cast<uint16_t>(b[14] | (b[15] << 8));
  return 0;
}
