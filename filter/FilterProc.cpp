// The per-file block: allocation and release in host native memory, the user words, and the
// installing of output routines into their fixed slots.
#include "filter/FilterProc.h"

#include <array>
#include <cstring>

namespace {

// Slots and routine ids pair in runs: slots [firstSlot, firstSlot + count) hold ids firstId onwards.
struct SlotRun {
  int16_t firstSlot;
  int16_t firstId;
  int16_t count;
};

constexpr SlotRun kSlotRuns[] = {
    {0, 1, 1},     {1, 138, 2},   {3, 129, 1},   {4, 146, 1},   {5, 131, 2},   {7, 2, 25},
    {32, 135, 2},  {34, 27, 4},   {38, 113, 1},  {39, 109, 4},  {43, 31, 5},   {48, 104, 1},
    {49, 36, 34},  {83, 122, 1},  {84, 70, 6},   {90, 114, 1},  {91, 76, 28},  {119, 105, 4},
    {123, 115, 4}, {129, 121, 1}, {130, 123, 6}, {136, 130, 1}, {137, 133, 2}, {139, 137, 1},
    {140, 140, 1}, {141, 143, 1}, {142, 141, 2}, {144, 144, 2}, {146, 147, 2},
};

constexpr int kMaxRoutineId = 148;

// The id -> slot map, built once at compile time from the runs; -1 marks ids without a slot.
constexpr std::array<int16_t, kMaxRoutineId + 1> kSlotOfId = [] {
  std::array<int16_t, kMaxRoutineId + 1> map{};
  for (auto &slot : map) slot = -1;
  for (const SlotRun &run : kSlotRuns) {
    for (int k = 0; k < run.count; ++k)
      map[static_cast<size_t>(run.firstId + k)] = static_cast<int16_t>(run.firstSlot + k);
  }
  return map;
}();

constexpr int CountMappedIds() {
  int n = 0;
  for (int16_t slot : kSlotOfId) n += slot >= 0 ? 1 : 0;
  return n;
}
static_assert(CountMappedIds() == 146);
static_assert(kSlotOfId[0] == -1 && kSlotOfId[119] == -1 && kSlotOfId[120] == -1);
static_assert(kSlotOfId[5] == 10 && kSlotOfId[9] == 14 && kSlotOfId[13] == 18 && kSlotOfId[15] == 20);
static_assert(kSlotOfId[17] == 22 && kSlotOfId[18] == 23 && kSlotOfId[99] == 114 && kSlotOfId[148] == 147);

}  // namespace

int SlotOfRoutineId(uint32_t id) {
  uint32_t low = id & 0xFFFFu;
  return low <= static_cast<uint32_t>(kMaxRoutineId) ? kSlotOfId[low] : -1;
}

void ResetRoutineSlots(FilterProc *proc) {
  for (int16_t slot : kSlotOfId) {
    if (slot >= 0) proc->routineSlots[slot] = &SODummy;
  }
}

extern "C" {

FilterProc *VwAllocProc(void) {
  void *handle = SYSNativeAlloc(kFilterProcSize);
  if (handle == nullptr) return nullptr;
  auto *proc = static_cast<FilterProc *>(SYSNativeLock(handle));
  if (proc == nullptr) {
    SYSNativeFree(handle);
    return nullptr;
  }
  std::memset(proc, 0, kFilterProcSize);
  proc->nativeHandle = handle;
  return proc;
}

void VwFreeProc(FilterProc *proc) {
  if (proc == nullptr) return;
  void *handle = proc->nativeHandle;
  if (handle == nullptr) return;
  SYSNativeUnlock(handle);
  SYSNativeFree(handle);
}

void VwSetUser(void *user1, void *user2, FilterProc *proc) {
  if (proc == nullptr) return;
  proc->userWord1 = user1;
  proc->userWord2 = user2;
}

void VwSetSoRtn(uint32_t id, OutRoutine routine, FilterProc *proc) {
  if (proc == nullptr) return;
  if (routine == nullptr) routine = &SODummy;
  int slot = SlotOfRoutineId(id);
  if (slot >= 0) proc->routineSlots[slot] = routine;
}

void SODummy(void) {}

}  // extern "C"
