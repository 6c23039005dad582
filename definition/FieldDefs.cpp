// VwStreamSection: the field definitions section. One FieldInfo serves every field; the members that a
// field's type does not set keep what the previous field left (StreamSection.FieldInfoMembersByType).
#include <cstring>

#include "definition/FieldDesc.h"
#include "filter/OutputCalls.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"

namespace {

// Reads a name of at most 40 bytes at the stream's position. The definition file may end inside the
// name: the name ends there too, with a NUL, and never takes the -1 for a byte.
void ReadFieldName(BufStream *stream, char (&name)[40]) {
  for (int k = 0; k < 40; ++k) {
    int c = StreamReadByte(stream);
    if (c < 0) c = 0;
    name[k] = static_cast<char>(c);
    if (c == 0) {
      if (k <= 38) name[k + 1] = '\0';
      return;
    }
  }
}

// Sets fieldWidth and the members that the descriptor's type decides; every other member keeps what
// the previous field left. The name is read separately.
void FillFieldInfo(const FieldDesc &desc, FieldInfo &info) {
  info.fieldWidth = desc.displayWidth;
  switch (desc.fieldType) {
    case 2:
      info.valueForm = DEZ_FORM_TEXT;
      info.displayCode = 1;
      switch (desc.subtype) {
        case 3:
          info.precision = desc.displayWidth + 2u;
          break;
        case 4:
          info.precision = desc.displayWidth + 4u;
          break;
        case 127:
          info.precision = desc.dataLength;
          break;
        default:
          info.precision = desc.displayWidth;
          break;
      }
      break;
    case 3:
      info.numberMark = DEZ_NUMBER_MARK;
      if (desc.numberKind == 0) {
        if (desc.dataLength == 1 || desc.dataLength == 2 || desc.dataLength == 4)
          info.valueForm = DEZ_FORM_INT32;
        else if (desc.dataLength == 8)
          info.valueForm = DEZ_FORM_EIGHT_BYTES;
        info.numberMode = DEZ_NUMBER_MODE_INTEGER;
        info.precision = 0;
        info.displayCode = 2;
      } else if (desc.numberKind <= 2) {
        info.valueForm = desc.dataLength == 8 ? DEZ_FORM_EIGHT_BYTES : DEZ_FORM_FOUR_BYTES;
        info.numberMode = DEZ_NUMBER_MODE_REAL;
        const int32_t precision = int32_t{desc.displayWidth} - desc.digitCount - 1;
        info.precision = precision > 0 ? static_cast<uint32_t>(precision) : 0;
        info.displayCode = desc.numberKind == 1 ? 2 : 1;
      } else {
        // The value is a single NUL: only text describes it truthfully.
        info.valueForm = DEZ_FORM_TEXT;
        info.displayCode = 2;
      }
      break;
    case 4:
    case 5:
      // The formatted value is eight characters, and only a display width of 8 formats at all.
      info.valueForm = DEZ_FORM_TEXT;
      info.precision = desc.displayWidth;
      info.displayCode = 1;
      break;
    case 8:
      info.valueForm = DEZ_FORM_TEXT;
      info.precision = desc.displayWidth;
      info.displayCode = 1;
      break;
    default:  // 0, 1, 6, 7
      info.valueForm = DEZ_FORM_TEXT;
      info.precision = desc.dataLength;
      info.displayCode = 1;
      break;
  }
}

}  // namespace

extern "C" int32_t VwStreamSection(BufStream *stream, FilterProc *proc) {
  if (proc == nullptr) return 0;
  DezState &st = proc->state;
  st.defStream = stream;
  CallOutSectionKind(proc, DEZ_SECTION_KIND, 0, 0);
  FieldInfo info;
  std::memset(&info, 0, sizeof info);
  const bool haveStream = !IsNoStream(stream);
  const uint32_t noted = haveStream ? static_cast<uint32_t>(StreamOffset(stream)) : 0;
  CallOutFieldDefsBegin(proc);
  info.infoSize = sizeof(FieldInfo);
  uint32_t position = st.descTablePos;
  FieldDesc desc{};

  bool endDefinitions = true;  // false: a seek failed, and the section ends at once
  if (haveStream && st.fieldCount > 0) {
    if (StreamSeek(stream, st.descTablePos) != 0) {
      endDefinitions = false;
    } else {
      for (int i = 0; i < st.fieldCount; ++i) {
        if (ReadFieldDesc(stream, position, position, desc) != 0 || desc.fieldType > kMaxFieldType) break;
        if (StreamSeek(stream, st.nameAreaPos + desc.nameOffset) != 0) {
          endDefinitions = false;
          break;
        }
        ReadFieldName(stream, info.fieldName);
        FillFieldInfo(desc, info);
        CallOutFieldDef(proc, &info);
        if (i == st.fieldCount - 1) break;
        if (StreamSeek(stream, position) != 0) {
          endDefinitions = false;
          break;
        }
      }
    }
  }
  if (endDefinitions) {
    CallOutFieldDefsEnd(proc);
    if (haveStream) StreamSeek(stream, noted);
  }
  CallOutSectionParam(proc, DEZ_SECTION_PARAM_A, DEZ_SECTION_PARAM_B, 0, 0);
  return 0;
}
