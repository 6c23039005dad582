// FilterProc: the per-file block, 4448 bytes of host native memory that the filter owns from
// VwAllocProc to VwFreeProc. It holds the filter's private state (DezState), the host's output routines
// by slot, the two user words passed back with every output call, and the native handle of the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/DezFilter.h"

struct FieldDesc;

inline constexpr uint32_t kDezStateSize = 3232;
inline constexpr uint32_t kFilterProcSize = 4448;
inline constexpr uint32_t kSaveAreaSize = 8;  // recordPos and recordCount, copied by VwGetData / VwSetData
inline constexpr int kWindowSize = 2048;
inline constexpr int kValueTextSize = 256;
// The host's name plus the three letters of the new extension and the NUL; longer names are refused.
inline constexpr int kFileNameCapacity = 800;

// The reference stored for a missing stream or file.
inline BufStream *const kNoStream = reinterpret_cast<BufStream *>(~uintptr_t{0});

struct DezState {
  uint32_t recordPos;       // data file offset of the current record; with recordCount, the record cursor
  int32_t recordCount;      // records completed since VwStreamOpen
  uint32_t descTablePos;    // definition file offset of the descriptor table, always 40
  uint32_t choiceTablePos;  // definition file offsets of the three areas after the descriptors
  uint32_t nameAreaPos;
  uint32_t textAreaPos;
  BufStream *defStream;              // stored again by every entry point that receives it
  BufStream *dataStream;             // result of the last OpenDataFile, or kNoStream
  FieldDesc *curDesc;                // always null: each walk passes its descriptor on as an argument
  int16_t fieldCount;                // L3 / 16
  uint16_t recordDataLen;            // sum of the data lengths, modulo 65536
  int16_t nextField;                 // index of the next field to deliver within the current record
  int16_t stopRequest;               // low 16 bits of the last OutBreak result
  int16_t readingAll;                // 1 while VwStreamRead runs
  int16_t windowLen;                 // valid bytes in window, 0 to 2048
  uint32_t windowStart;              // data file offset of window[0]
  uint8_t numberValue[8];            // the integer, four or eight bytes passed to OutCell
  char fileName[kFileNameCapacity];  // the definition file's name, then the data file's
  char valueText[kValueTextSize];    // the formatted value of one field
  uint8_t window[kWindowSize + 1];   // data file bytes; the byte after the valid ones is always NUL
  uint8_t spare[kDezStateSize - 64 - 8 - kFileNameCapacity - kValueTextSize - (kWindowSize + 1)];
};

inline constexpr int kRoutineSlotCount = 148;

struct FilterProc {
  DezState state;
  OutRoutine routineSlots[kRoutineSlotCount];
  void *userWord1;
  void *userWord2;
  void *reserved;      // zero from allocation, never used
  void *nativeHandle;  // what SYSNativeAlloc returned for this block
};

// The block's layout is that of the 64-bit hosts it is made for, byte for byte. Where pointers are
// narrower (wasm32) the members keep their order and only have to fit in the bytes VwAllocProc takes.
#if UINTPTR_MAX == UINT64_MAX
static_assert(offsetof(DezState, recordPos) == 0);
static_assert(offsetof(DezState, recordCount) == 4);
static_assert(offsetof(DezState, numberValue) == 64);
static_assert(alignof(DezState) == 8);
static_assert(sizeof(DezState) == kDezStateSize);
static_assert(offsetof(FilterProc, state) == 0);
static_assert(offsetof(FilterProc, routineSlots) == 3232);
static_assert(offsetof(FilterProc, userWord1) == 4416);
static_assert(offsetof(FilterProc, userWord2) == 4424);
static_assert(offsetof(FilterProc, reserved) == 4432);
static_assert(offsetof(FilterProc, nativeHandle) == 4440);
static_assert(sizeof(FilterProc) == kFilterProcSize);
#else
static_assert(sizeof(DezState) <= kDezStateSize);
static_assert(sizeof(FilterProc) <= kFilterProcSize);
#endif
static_assert(sizeof(FieldInfo) == 68);
static_assert(offsetof(FieldInfo, fieldName) == 8);
static_assert(offsetof(FieldInfo, valueForm) == 48);
static_assert(offsetof(FieldInfo, displayCode) == 64);
static_assert(offsetof(FilterInfo, formatName) == 24);

// SlotOfRoutineId: the slot of a routine id, or -1 for ids without a slot (0, 119, 120, 149 and above).
int SlotOfRoutineId(uint32_t id);

// ResetRoutineSlots: stores SODummy in the 146 slots that have an id; slots 127 and 128 keep their value.
void ResetRoutineSlots(FilterProc *proc);
