// Module identity and the routine table: VwGetRtns, VwGetInfo, VwDezId, the version marker, the
// record cursor copies and the entry points that have no work of their own.
#include <cstring>

#include "filter/FilterProc.h"

namespace {

// One NUL, then the marker: read as a string, `version` is empty.
constexpr char kVersionBytes[] = "\0ZEB_VER=8.5.4.7.1808200001";
// The 28 bytes are the leading NUL, the 26 characters of the marker and the closing NUL.
static_assert(sizeof(kVersionBytes) == 28);

// The text and its NUL fill the 12 bytes exactly, so a longer date would not compile.
constexpr char kBuildDate[DEZ_INFO_ANSWER_MAX] = "Aug 20 2018";
constexpr char kBuildTime[9] = "15:52:34";

// Copying bytewise lets the host's answer buffer have any alignment; bytes past the value stay
// untouched.
void Put16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void Put32(void *answer, uint32_t value) { std::memcpy(answer, &value, sizeof value); }

using EntryPoint = void *;

}  // namespace

extern "C" {

// Sixteen bytes are listed and the other 344 are zero. The id is stored low byte first: 1205 is
// 0x04B5, giving 0xB5, 0x04.
const uint8_t VwDezId[360] = {
    DEZ_FILTER_ID & 0xFF,
    DEZ_FILTER_ID >> 8,  // filter id
    DEZ_FORMAT_NUMBER,   // format number
    'D',
    'a',
    't',
    'a',
    'E',
    'a',
    's',
    'e',
    ' ',
    '4',
    '.',
    'x',
    0,  // format name
};

// Points at the leading NUL, so the marker's text starts at version + 1.
const char *const version = kVersionBytes;

void VwGetRtns(void **table, uint32_t tableVersion) {
  if (table == nullptr) return;
  // A version of 0x10000 therefore counts as 0.
  const uint32_t v = tableVersion & 0xFFFFu;
  // These two are written before the version is looked at, so even a version 0 caller needs room
  // for 36 entries.
  table[DEZ_RTN_ENTRIES - 2] = nullptr;
  table[DEZ_RTN_ENTRIES - 1] = nullptr;
  if (v == 0) return;
  // Entries 0 to 14 in order, then the record reader at 17; 15 and 16 are empty.
  const EntryPoint kEntries[DEZ_RTN_STREAM_CLOSE + 1] = {
      reinterpret_cast<EntryPoint>(&VwStreamOpen),  reinterpret_cast<EntryPoint>(&VwStreamSection),
      reinterpret_cast<EntryPoint>(&VwStreamRead),  reinterpret_cast<EntryPoint>(&VwStreamTell),
      reinterpret_cast<EntryPoint>(&VwStreamSeek),  reinterpret_cast<EntryPoint>(&VwGetInfo),
      reinterpret_cast<EntryPoint>(&VwGetData),     reinterpret_cast<EntryPoint>(&VwSetData),
      reinterpret_cast<EntryPoint>(&VwLocalUp),     reinterpret_cast<EntryPoint>(&VwLocalDown),
      reinterpret_cast<EntryPoint>(&VwAllocProc),   reinterpret_cast<EntryPoint>(&VwFreeProc),
      reinterpret_cast<EntryPoint>(&VwSetUser),     reinterpret_cast<EntryPoint>(&VwSetSoRtn),
      reinterpret_cast<EntryPoint>(&VwStreamClose),
  };
  table[DEZ_RTN_STREAM_CLOSE + 1] = nullptr;
  table[DEZ_RTN_STREAM_CLOSE + 2] = nullptr;
  for (int n = 0; n <= DEZ_RTN_STREAM_CLOSE; ++n) table[n] = kEntries[n];
  table[DEZ_RTN_STREAM_READ_RECORD] = reinterpret_cast<EntryPoint>(&VwStreamReadRecord);
  // Below version 19, entries 18 to 33 keep whatever the host had in them; each later return
  // likewise leaves the rest of the table alone.
  if (v < DEZ_RTN_VERSION_DO_SPECIAL) return;
  table[DEZ_RTN_DO_SPECIAL] = reinterpret_cast<EntryPoint>(&VwDoSpecial);
  if (v < DEZ_RTN_VERSION_NULL_19) return;
  for (int n = DEZ_RTN_DO_SPECIAL + 1; n <= 22; ++n) table[n] = nullptr;
  if (v < DEZ_RTN_VERSION_NULL_23) return;
  for (int n = 23; n < DEZ_RTN_ENTRIES - 2; ++n) table[n] = nullptr;
}

int32_t VwGetInfo(void *answer, uint32_t id) {
  const uint32_t low = id & 0xFFFFu;
  // A result of 0 means nothing was written. Only the low half of the id counts, so 0x10007 is
  // answered as 7.
  if (low == 0 || low > DEZ_INFO_LAST || answer == nullptr) return 0;
  switch (low) {
    case DEZ_INFO_SAVE_AREA_SIZE:
      Put16(answer, kSaveAreaSize);
      break;
    case DEZ_INFO_STATE_SIZE:
      Put16(answer, kDezStateSize);
      break;
    case 3:
      Put16(answer, 0);
      break;
    case 4:
      Put16(answer, 400);
      break;
    case 5:
      Put16(answer, 440);
      break;
    case 6:
      Put16(answer, 1);
      break;
    case DEZ_INFO_FILTER_ID:
      Put16(answer, static_cast<uint16_t>(VwDezId[0] | (VwDezId[1] << 8)));
      break;
    case DEZ_INFO_BUILD_DATE:
      std::memcpy(answer, kBuildDate, sizeof kBuildDate);
      break;
    case DEZ_INFO_BUILD_TIME:
      std::memcpy(answer, kBuildTime, sizeof kBuildTime);
      break;
    case 10:
      Put16(answer, 0);
      break;
    case 11:
      Put16(answer, 0);
      break;
    case DEZ_INFO_BYTE_ORDER:
      Put32(answer, DEZ_BYTE_ORDER_MARK);
      break;
    case 13:
      Put32(answer, 0);
      break;
  }
  // Ids 1 to 13 each have a case above, so 1 always means the answer was filled in.
  return 1;
}

void VwGetData(void *save8, FilterProc *proc) {
  if (save8 == nullptr || proc == nullptr) return;
  // Relies on recordPos and recordCount being the first eight bytes of DezState, and DezState the
  // first member of FilterProc.
  std::memcpy(save8, proc, kSaveAreaSize);
}

void VwSetData(const void *save8, FilterProc *proc) {
  if (save8 == nullptr || proc == nullptr) return;
  // Only the record cursor changes; the window, nextField and the other state keep their values.
  std::memcpy(proc, save8, kSaveAreaSize);
}

int32_t VwStreamTell(BufStream *, FilterProc *) { return 0; }
int32_t VwStreamSeek(BufStream *, FilterProc *) { return 0; }
int32_t VwDoSpecial(BufStream *, FilterProc *) { return 0; }
// Releases nothing: the block stays allocated until VwFreeProc.
void VwStreamClose(BufStream *, FilterProc *) {}
void VwGetSectionData(void *, FilterProc *) {}
void VwSetSectionData(const void *, FilterProc *) {}

}  // extern "C"
