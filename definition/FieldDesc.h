// FieldDesc: one decoded 16-byte field descriptor of the definition file. Each walk over the
// descriptor table owns one FieldDesc and overwrites it for every descriptor it reads; nothing keeps
// decoded descriptors beyond one operation.
#pragma once

#include <cstdint>

struct BufStream;

struct FieldDesc {
  uint16_t nameOffset;   // from the start of the name area
  uint8_t fieldType;     // 0 to 8 are valid
  uint8_t displayWidth;  // characters
  uint8_t numberKind;    // numbers: 0 integer, 1-2 real, 3+ empty; numeric strings of subtype 127: picture offset
  uint8_t digitCount;
  uint8_t subtype;     // numeric string layout, or choice table index
  uint8_t dataLength;  // bytes in every record
  uint8_t byte8;
  uint16_t dataOffset;  // from the start of the record
  uint8_t byte11;
  uint8_t byte12;
  uint8_t byte13;  // 0 to 4; stored values of 5 and above read as 0
  uint16_t word14;
};

inline constexpr uint8_t kMaxFieldType = 8;
inline constexpr uint32_t kFieldDescSize = 16;

// ReadFieldDesc: reads the descriptor at `offset` of the definition stream into `out`.
// When `position` equals `offset` the stream is read where it stands, without a seek; the caller keeps
// `position` in step with the stream. Returns 0, or -1 when the seek fails (position and out unchanged)
// or a byte cannot be read (position = offset + 16, out unchanged). An invalid type is not a failure.
int ReadFieldDesc(BufStream *stream, uint32_t offset, uint32_t &position, FieldDesc &out);
