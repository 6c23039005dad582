// Numeric strings store their digits without the separators in which they are shown; the subtype says
// how to lay them out. A field whose digits end early (a NUL) is filled to its width with spaces, the
// separators kept, except in the plain layout, where it has no value.
#include "records/NumericString.h"

#include "filter/OutputCalls.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "records/DeliverField.h"

namespace {

constexpr uint8_t kSubtypePlain = 0;
constexpr uint8_t kSubtypeDashed = 3;
constexpr uint8_t kSubtypeParenthesised = 4;
constexpr uint8_t kSubtypePicture = 127;

// The stored characters, taken one at a time from the field's first byte on, past its data length
// too; bytes past the window's valid ones read as NUL.
struct StoredChars {
  WindowSpan field;
  int32_t next;
  char Take() { return static_cast<char>(field.At(next++)); }
};

// Returns false when the text has no value.
bool FormatPlain(StoredChars chars, int width, char *text) {
  for (int i = 0; i < width; ++i) {
    text[i] = chars.Take();
    if (text[i] == '\0') return false;
  }
  text[width] = '\0';
  return true;
}

void FormatDashed(StoredChars chars, int width, char *text) {
  int i = 0;
  if (width > 0) {
    for (;;) {
      const char c = chars.Take();
      if (c == '\0') {
        for (; i < width; ++i) text[i] = (i == 3 || i == 6) ? '-' : ' ';
        break;
      }
      text[i++] = c;
      if (i >= width) break;
      if (i == 3 || i == 6) text[i++] = '-';
    }
  }
  text[i] = '\0';
}

void FormatParenthesised(StoredChars chars, int width, char *text) {
  text[0] = '(';
  int i = 1;
  while (i < width) {
    if (i == 4) {
      text[4] = ')';
      text[5] = '-';
      i = 6;
    } else if (i == 9) {
      text[9] = '-';
      i = 10;
    }
    const char c = chars.Take();
    if (c != '\0') {
      text[i++] = c;
      continue;
    }
    while (i < width) {
      if (i == 4) {
        text[4] = ')';
        text[5] = '-';
        text[6] = ' ';
        i = 7;
      } else if (i == 9) {
        text[9] = '-';
        text[10] = ' ';
        i = 11;
      } else {
        text[i++] = ' ';
      }
    }
    break;
  }
  text[i] = '\0';
}

// Each "0" of the picture is a place for the next stored character; every other byte stands for itself.
int FormatPicture(StoredChars chars, int width, BufStream *stream, char *text) {
  int o = 0;
  for (;;) {
    const int p = StreamReadByte(stream);
    if (p < 0) return kFieldFailed;
    if (p != '0') {
      text[o] = static_cast<char>(p);
    } else {
      const char c = chars.Take();
      if (c != '\0') {
        text[o] = c;
      } else {
        text[o] = ' ';
        for (int q = o + 1; q < width; ++q) {
          const int f = StreamReadByte(stream);
          if (f < 0) return kFieldFailed;
          text[q] = f == '0' ? ' ' : static_cast<char>(f);
          // The NUL ends the fill: bytes behind it never show, and reading them fails at the file's end (#17).
          if (f == 0) return kDelivered;
        }
        text[width] = '\0';
        return kDelivered;
      }
    }
    ++o;
    if (o == width || p == 0) break;
  }
  text[o] = '\0';
  return kDelivered;
}

}  // namespace

int FormatNumericString(FilterProc *proc, const FieldDesc &desc) {
  DezState &st = proc->state;
  WindowSpan field;
  if (!FetchField(st, desc, field)) return kFieldFailed;
  StoredChars chars{field, 0};
  const int width = desc.displayWidth;
  char *text = st.valueText;
  switch (desc.subtype) {
    case kSubtypePlain:
      CallOutCell(proc, FormatPlain(chars, width, text) ? text : nullptr);
      return kDelivered;
    case kSubtypeDashed:
      FormatDashed(chars, width, text);
      break;
    case kSubtypeParenthesised:
      FormatParenthesised(chars, width, text);
      break;
    case kSubtypePicture: {
      BufStream *stream = st.defStream;
      if (IsNoStream(stream) || StreamSeek(stream, st.textAreaPos + desc.numberKind) != 0) return kFieldFailed;
      if (width == 0) return kFieldFailed;
      if (FormatPicture(chars, width, stream, text) != kDelivered) return kFieldFailed;
      break;
    }
    default:
      CallOutCell(proc, nullptr);
      return kDelivered;
  }
  CallOutCell(proc, text);
  return kDelivered;
}
