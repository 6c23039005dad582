// Field values of every type but numeric strings: trimmed text, integers with their missing-value
// markers, reals passed on as stored, dates and times with separators, and choice texts.
#include "records/DeliverField.h"

#include <cstring>

#include "definition/FieldDesc.h"
#include "filter/OutputCalls.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "records/DecodeCache.h"
#include "records/NumericString.h"

namespace {

// The value of number kinds 3 and above: a NUL, and zeros enough for a host that reads 8 bytes.
constexpr uint8_t kEmptyValue[8] = {};

// The longest choice text kept; the byte after it is read and dropped.
constexpr int kChoiceTextMax = 254;

// Text fields are short and mostly padded with spaces: eight bytes at a time beats a call per scan.
constexpr uint64_t kEightSpaces = 0x2020202020202020ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t LoadEight(const uint8_t *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes of `word` that are 0 have their high bit set; the lowest set bit marks the first of them
// (little-endian: the lowest byte comes first).
uint64_t ZeroBytes(uint64_t word) { return (word - kLowBits) & ~word & kHighBits; }

// CopyText: n bytes, most often a short text: overlapping words instead of a call to memcpy.
void CopyText(char *to, const uint8_t *from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 16) {
    std::memcpy(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<char>(from[i]);
  }
}

// The length of the text before its first NUL, at most `n`.
size_t TextEnd(const uint8_t *bytes, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t zeros = ZeroBytes(LoadEight(bytes + i));
    if (zeros != 0) return i + static_cast<size_t>(__builtin_ctzll(zeros) >> 3);
  }
  if (i == n) return n;
  if (n >= 8) {
    // The last eight bytes, overlapping bytes already known not to be NUL.
    const uint64_t zeros = ZeroBytes(LoadEight(bytes + n - 8));
    return zeros != 0 ? n - 8 + static_cast<size_t>(__builtin_ctzll(zeros) >> 3) : n;
  }
  for (; i < n; ++i) {
    if (bytes[i] == 0) return i;
  }
  return n;
}

int DeliverText(FilterProc *proc, const FieldDesc &desc) {
  DezState &st = proc->state;
  WindowSpan field;
  if (!FetchField(st, desc, field)) return kFieldFailed;
  const uint8_t *bytes = field.bytes;
  // The text ends before a NUL or after dataLength bytes; only spaces count as blank at either end.
  size_t end = TextEnd(bytes, desc.dataLength);
  size_t begin = 0;
  while (end >= 8 && LoadEight(bytes + end - 8) == kEightSpaces) end -= 8;
  if (end >= 8) {
    // The spaces that end the last eight bytes are their highest bytes equal to a space.
    end -= static_cast<size_t>(__builtin_clzll(LoadEight(bytes + end - 8) ^ kEightSpaces) >> 3);
  } else {
    while (end > 0 && bytes[end - 1] == ' ') --end;
  }
  while (begin + 8 <= end && LoadEight(bytes + begin) == kEightSpaces) begin += 8;
  if (begin + 8 <= end) {
    begin += static_cast<size_t>(__builtin_ctzll(LoadEight(bytes + begin) ^ kEightSpaces) >> 3);
  } else {
    while (begin < end && bytes[begin] == ' ') ++begin;
  }
  CopyText(st.valueText, bytes + begin, end - begin);
  st.valueText[end - begin] = '\0';
  CallOutCell(proc, st.valueText);
  return kDelivered;
}

int DeliverInteger(FilterProc *proc, const FieldDesc &desc) {
  DezState &st = proc->state;
  const int length = desc.dataLength;
  if (length != 1 && length != 2 && length != 4 && length != 8) return kFieldFailed;
  WindowSpan field;
  const bool fetched = FetchField(st, desc, field);
  if (length == 8) {
    if (!fetched) {
      CallOutCell(proc, nullptr);
      return kDelivered;
    }
    field.Copy(st.numberValue, 8);
    CallOutCell(proc, st.numberValue);
    return kDelivered;
  }
  if (!fetched) return kFieldFailed;
  const uint8_t *b = field.bytes;
  int32_t value = 0;
  bool missing = false;
  if (length == 1) {
    value = static_cast<int8_t>(b[0]);
    missing = b[0] == 0x80;
  } else if (length == 2) {
    const auto raw = static_cast<uint16_t>(b[0] | (b[1] << 8));
    value = static_cast<int16_t>(raw);
    missing = raw == 0x8000;
  } else {
    const uint32_t raw = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    value = static_cast<int32_t>(raw);
    missing = raw == 0x80000000u;
  }
  if (missing) {
    CallOutCell(proc, nullptr);
    return kDelivered;
  }
  std::memcpy(st.numberValue, &value, sizeof value);
  CallOutCell(proc, st.numberValue);
  return kDelivered;
}

// Reals are passed as stored: 8 bytes when stored in 8, else the 4 bytes from the field's first byte.
int DeliverReal(FilterProc *proc, const FieldDesc &desc) {
  DezState &st = proc->state;
  WindowSpan field;
  if (!FetchField(st, desc, field)) {
    CallOutCell(proc, nullptr);
    return kDelivered;
  }
  field.Copy(st.numberValue, desc.dataLength == 8 ? 8 : 4);
  CallOutCell(proc, st.numberValue);
  return kDelivered;
}

int DeliverNumber(FilterProc *proc, const FieldDesc &desc) {
  if (desc.numberKind == 0) return DeliverInteger(proc, desc);
  if (desc.numberKind <= 2) return DeliverReal(proc, desc);
  CallOutCell(proc, kEmptyValue);
  return kDelivered;
}

// Dates and times are six digits stored without separators: "123199" shows as "12/31/99".
int FormatDateTime(FilterProc *proc, const FieldDesc &desc, char separator) {
  DezState &st = proc->state;
  if (desc.displayWidth != 8) return kFieldFailed;
  WindowSpan field;
  if (!FetchField(st, desc, field)) return kFieldFailed;
  int n = 0;
  for (int k = 0; k < 6; ++k) {
    const uint8_t c = field.At(k);
    if (c == 0) {
      CallOutCell(proc, nullptr);
      return kDelivered;
    }
    st.valueText[n++] = static_cast<char>(c);
    if (k == 1 || k == 3) st.valueText[n++] = separator;
  }
  st.valueText[n] = '\0';
  CallOutCell(proc, st.valueText);
  return kDelivered;
}

// A choice stores the number of its text in a list kept in the definition file's text area.
int DeliverChoice(FilterProc *proc, const FieldDesc &desc) {
  DezState &st = proc->state;
  WindowSpan field;
  if (!FetchField(st, desc, field)) return kFieldFailed;
  const uint8_t v = field.At(0);
  if (v == 0) {
    CallOutCell(proc, nullptr);
    return kDelivered;
  }
  BufStream *stream = st.defStream;
  if (IsNoStream(stream)) return kFieldFailed;
  const uint32_t entryOffset = st.choiceTablePos + 6u * desc.subtype;
  CachedChoice *cached = stream->decodeCache != nullptr ? &ChoiceSlot(*stream->decodeCache, entryOffset, v) : nullptr;
  if (cached != nullptr && cached->fillId == stream->fillId && cached->entryOffset == entryOffset &&
      cached->value == v) {
    CopyText(st.valueText, stream->buffer + cached->textIndex, cached->textLength);
    st.valueText[cached->textLength] = '\0';
    StreamAtIndex(stream, cached->endIndex);
    CallOutCell(proc, st.valueText);
    return kDelivered;
  }
  const uint64_t fill = stream->fillId;
  if (StreamSeek(stream, entryOffset) != 0) return kFieldFailed;
  uint8_t entry[6];
  if (StreamReadBytes(stream, entry, sizeof entry) != sizeof entry) return kFieldFailed;
  const auto listOffset = static_cast<int16_t>(static_cast<uint16_t>(entry[4] | (entry[5] << 8)));
  if (StreamSeek(stream, st.textAreaPos + static_cast<uint32_t>(int32_t{listOffset})) != 0) return kFieldFailed;
  StreamCursor cursor(stream);
  const int count = cursor.Read();
  if (count < 0 || count < v) {
    cursor.Sync();
    return kFieldFailed;
  }
  // Collected on the stack: stores into valueText could alias the stream and slow every byte read.
  char text[kChoiceTextMax];
  const uint8_t *textStart = cursor.readPtr;
  int n = 0;
  for (int k = 0; k < v; ++k) {
    textStart = cursor.readPtr;
    n = 0;
    int c = cursor.Read();
    while (n < kChoiceTextMax && c > 0) {
      text[n++] = static_cast<char>(c);
      c = cursor.Read();
    }
    if (c < 0) {
      cursor.Sync();
      return kFieldFailed;
    }
  }
  cursor.Sync();
  // Kept when no byte of the lookup needed a fill: the same fill gives the same text and end.
  if (cached != nullptr && stream->fillId == fill) {
    *cached = CachedChoice{fill,
                           entryOffset,
                           static_cast<uint32_t>(textStart - stream->buffer),
                           static_cast<uint32_t>(stream->readPtr - stream->buffer),
                           static_cast<uint16_t>(n),
                           v};
  }
  std::memcpy(st.valueText, text, static_cast<size_t>(n));
  st.valueText[n] = '\0';
  CallOutCell(proc, st.valueText);
  return kDelivered;
}

}  // namespace

int DeliverField(FilterProc *proc, const FieldDesc &desc) {
  switch (desc.fieldType) {
    case 1:
      return DeliverText(proc, desc);
    case 2:
      return FormatNumericString(proc, desc);
    case 3:
      return DeliverNumber(proc, desc);
    case 4:
      return FormatDateTime(proc, desc, '/');
    case 5:
      return FormatDateTime(proc, desc, ':');
    case 8:
      return DeliverChoice(proc, desc);
    default:
      CallOutCell(proc, nullptr);
      return kDelivered;
  }
}
