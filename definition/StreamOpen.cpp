// VwStreamOpen: accepts or rejects a table. Follows the definition file's header to the descriptors,
// checks each one, sizes the record, locates the choice table, name area and text area, and makes sure
// the data file opens under the definition file's name with the extension "dbm" or "DBM".
#include <cstring>

#include "definition/DataFileName.h"
#include "definition/FieldDesc.h"
#include "filter/FilterProc.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"

namespace {

constexpr uint32_t kDescTablePos = 40;  // whatever the header blocks' lengths
constexpr int32_t kLengthWordSize = 2;  // a signed 16-bit length, low byte first

char *ExtensionDot(char *name) {
  const size_t dot = ExtensionDotIndex(name);
  return dot == std::string_view::npos ? nullptr : name + dot;
}

void FillFilterInfo(void *filterInfo) {
  auto *bytes = static_cast<uint8_t *>(filterInfo);
  const uint32_t formatNumber = VwDezId[2];
  const uint32_t formatFlags = DEZ_FORMAT_FLAGS;
  std::memcpy(bytes, &formatNumber, 4);
  std::memcpy(bytes + 4, &formatFlags, 4);
  std::memcpy(bytes + 24, VwDezId + 3, 13);
}

// Two bytes, low first, as a signed 16-bit value. Returns 0, or -1 when either byte cannot be read (a
// byte of 255 is data).
int ReadLengthWord(BufStream *stream, int32_t &value) {
  const int low = StreamReadByte(stream);
  if (low < 0) return -1;
  const int high = StreamReadByte(stream);
  if (high < 0) return -1;
  value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  return 0;
}

}  // namespace

extern "C" int32_t VwStreamOpen(BufStream *stream, int32_t, const char *name, void *filterInfo, FilterProc *proc) {
  if (filterInfo != nullptr) FillFilterInfo(filterInfo);
  if (proc == nullptr) return DEZ_STATUS_UNREADABLE;
  DezState &st = proc->state;
  std::memset(&st, 0, sizeof st);
  st.defStream = stream;
  st.dataStream = kNoStream;
  // A name that cannot take its new extension is never cut short: it finds no data file.
  const size_t nameLen = name != nullptr ? std::strlen(name) : 0;
  const bool nameFits = nameLen + 4 <= static_cast<size_t>(kFileNameCapacity);
  if (nameFits && name != nullptr) std::memcpy(st.fileName, name, nameLen + 1);
  if (IsNoStream(stream)) return DEZ_STATUS_UNREADABLE;

  // The length words of the header blocks, the descriptor table, the choice table, the name area and
  // the text area, each read where the one before it says its block ends.
  int32_t firstBlockLen = 0, secondBlockLen = 0, descTableLen = 0, choiceTableLen = 0, nameAreaLen = 0;
  int32_t textAreaLen = 0;
  if (StreamSeek(stream, 0) != 0 || ReadLengthWord(stream, firstBlockLen) != 0) return DEZ_STATUS_UNREADABLE;
  int32_t pos = firstBlockLen + kLengthWordSize;
  if (StreamSeek(stream, static_cast<uint32_t>(pos)) != 0 || ReadLengthWord(stream, secondBlockLen) != 0) {
    return DEZ_STATUS_DAMAGED;
  }
  pos = pos + secondBlockLen + kLengthWordSize;
  if (StreamSeek(stream, static_cast<uint32_t>(pos)) != 0 || ReadLengthWord(stream, descTableLen) != 0) {
    return DEZ_STATUS_DAMAGED;
  }
  st.descTablePos = kDescTablePos;
  st.fieldCount = static_cast<int16_t>(descTableLen / static_cast<int32_t>(kFieldDescSize));
  if (StreamSeek(stream, kDescTablePos) != 0) return DEZ_STATUS_DAMAGED;
  st.recordDataLen = 0;
  if (st.fieldCount <= 0) return DEZ_STATUS_DAMAGED;

  {
    FieldDesc desc{};
    uint32_t position = kDescTablePos;
    for (int i = 0; i < st.fieldCount; ++i) {
      const int result =
          ReadFieldDesc(stream, kDescTablePos + kFieldDescSize * static_cast<uint32_t>(i), position, desc);
      if (result != 0 || desc.fieldType > kMaxFieldType) return DEZ_STATUS_DAMAGED;
      st.recordDataLen = static_cast<uint16_t>(st.recordDataLen + desc.dataLength);
    }
  }

  // The choice table's length word follows the last whole descriptor; the offsets after it count from
  // the end of the descriptor table as its length word gives it.
  if (ReadLengthWord(stream, choiceTableLen) != 0) return DEZ_STATUS_DAMAGED;
  st.choiceTablePos = static_cast<uint32_t>(static_cast<int32_t>(kDescTablePos) + descTableLen + kLengthWordSize);
  pos = static_cast<int32_t>(st.choiceTablePos) + choiceTableLen;
  if (StreamSeek(stream, static_cast<uint32_t>(pos)) != 0 || ReadLengthWord(stream, nameAreaLen) != 0) {
    return DEZ_STATUS_DAMAGED;
  }
  st.nameAreaPos = static_cast<uint32_t>(pos + kLengthWordSize);
  pos = pos + kLengthWordSize + nameAreaLen;
  // The text area's length is read, so that a file ending before it is damaged, but not used.
  if (StreamSeek(stream, static_cast<uint32_t>(pos)) != 0 || ReadLengthWord(stream, textAreaLen) != 0) {
    return DEZ_STATUS_DAMAGED;
  }
  st.textAreaPos = static_cast<uint32_t>(pos + kLengthWordSize);

  char *dot = ExtensionDot(st.fileName);
  if (dot == nullptr) return DEZ_STATUS_NO_DATA;
  for (const char *extension : kDataExtensions) {
    std::memcpy(dot + 1, extension, 4);
    st.dataStream = OpenDataFile(st.fileName, st);
    if (!IsNoStream(st.dataStream)) break;
  }
  const bool opened = !IsNoStream(st.dataStream);
  CloseDataFile(st);
  if (!opened) return DEZ_STATUS_NO_DATA;

  st.recordPos = 0;
  st.recordCount = 0;
  st.nextField = 0;
  st.readingAll = 0;
  return DEZ_STATUS_OK;
}
