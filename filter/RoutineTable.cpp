// Module identity and the routine table: VwGetRtns, VwGetInfo, VwDezId, the version marker, the
// record cursor copies and the entry points that have no work of their own.
#include <cstring>

#include "filter/FilterProc.h"

namespace {

// One NUL, then the marker: read as a string, `version` is empty.
constexpr char kVersionBytes[] = "\0ZEB_VER=8.5.4.7.1808200001";
static_assert(sizeof(kVersionBytes) == 28);

constexpr uint16_t kFilterId = 1205;
constexpr char kBuildDate[12] = "Aug 20 2018";
constexpr char kBuildTime[9] = "15:52:34";

void Put16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void Put32(void *answer, uint32_t value) { std::memcpy(answer, &value, sizeof value); }

using EntryPoint = void *;

}  // namespace

extern "C" {

const uint8_t VwDezId[360] = {
    kFilterId & 0xFF, kFilterId >> 8,                                // filter id
    122,                                                             // format number
    'D', 'a', 't', 'a', 'E', 'a', 's', 'e', ' ', '4', '.', 'x', 0,  // format name
};

const char *const version = kVersionBytes;

void VwGetRtns(void **table, uint32_t tableVersion) {
  if (table == nullptr) return;
  const uint32_t v = tableVersion & 0xFFFFu;
  table[34] = nullptr;
  table[35] = nullptr;
  if (v == 0) return;
  // Entries 0 to 14 in order, then the record reader at 17; 15 and 16 are empty.
  const EntryPoint kEntries[15] = {
      reinterpret_cast<EntryPoint>(&VwStreamOpen),  reinterpret_cast<EntryPoint>(&VwStreamSection),
      reinterpret_cast<EntryPoint>(&VwStreamRead),  reinterpret_cast<EntryPoint>(&VwStreamTell),
      reinterpret_cast<EntryPoint>(&VwStreamSeek),  reinterpret_cast<EntryPoint>(&VwGetInfo),
      reinterpret_cast<EntryPoint>(&VwGetData),     reinterpret_cast<EntryPoint>(&VwSetData),
      reinterpret_cast<EntryPoint>(&VwLocalUp),     reinterpret_cast<EntryPoint>(&VwLocalDown),
      reinterpret_cast<EntryPoint>(&VwAllocProc),   reinterpret_cast<EntryPoint>(&VwFreeProc),
      reinterpret_cast<EntryPoint>(&VwSetUser),     reinterpret_cast<EntryPoint>(&VwSetSoRtn),
      reinterpret_cast<EntryPoint>(&VwStreamClose),
  };
  table[15] = nullptr;
  table[16] = nullptr;
  for (int n = 0; n < 15; ++n) table[n] = kEntries[n];
  table[17] = reinterpret_cast<EntryPoint>(&VwStreamReadRecord);
  if (v <= 18) return;
  table[18] = reinterpret_cast<EntryPoint>(&VwDoSpecial);
  if (v <= 22) return;
  for (int n = 19; n <= 22; ++n) table[n] = nullptr;
  if (v <= 29) return;
  for (int n = 23; n <= 33; ++n) table[n] = nullptr;
}

int32_t VwGetInfo(void *answer, uint32_t id) {
  const uint32_t low = id & 0xFFFFu;
  if (low == 0 || low > 13 || answer == nullptr) return 0;
  switch (low) {
    case 1: Put16(answer, 8); break;  // size of the VwGetData save area
    case 2: Put16(answer, kDezStateSize); break;
    case 3: Put16(answer, 0); break;
    case 4: Put16(answer, 400); break;
    case 5: Put16(answer, 440); break;
    case 6: Put16(answer, 1); break;
    case 7: Put16(answer, static_cast<uint16_t>(VwDezId[0] | (VwDezId[1] << 8))); break;
    case 8: std::memcpy(answer, kBuildDate, sizeof kBuildDate); break;
    case 9: std::memcpy(answer, kBuildTime, sizeof kBuildTime); break;
    case 10: Put16(answer, 0); break;
    case 11: Put16(answer, 0); break;
    case 12: Put32(answer, 0x12345678u); break;
    case 13: Put32(answer, 0); break;
  }
  return 1;
}

void VwGetData(void *save8, FilterProc *proc) {
  if (save8 == nullptr || proc == nullptr) return;
  std::memcpy(save8, proc, 8);
}

void VwSetData(const void *save8, FilterProc *proc) {
  if (save8 == nullptr || proc == nullptr) return;
  std::memcpy(proc, save8, 8);
}

int32_t VwStreamTell(BufStream *, FilterProc *) { return 0; }
int32_t VwStreamSeek(BufStream *, FilterProc *) { return 0; }
int32_t VwDoSpecial(BufStream *, FilterProc *) { return 0; }
void VwStreamClose(BufStream *, FilterProc *) {}
void VwGetSectionData(void *, FilterProc *) {}
void VwSetSectionData(const void *, FilterProc *) {}

}  // extern "C"
