// Reading the definition file's length words and the field definitions section.
#pragma once

#include <cstdint>

#include "filter/FilterProc.h"

// ReadLengthWord: two bytes, low first, as a signed 16-bit value. Returns 0, or -1 when either byte
// cannot be read (a byte of 255 is data).
int ReadLengthWord(BufStream *stream, int32_t &value);

// FillFieldInfo: sets fieldWidth and the members that the descriptor's type decides; every other member
// keeps what the previous field left. The name is read separately.
void FillFieldInfo(const FieldDesc &desc, FieldInfo &info);
