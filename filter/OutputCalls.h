// Typed calls of the host's output routines. Each casts the routine's fixed slot to the argument list
// of its id and passes UserWord1 and UserWord2 last; nothing searches by id on the way.
#pragma once

#include "filter/FilterProc.h"

inline constexpr int kSlotOutBreak = 10;
inline constexpr int kSlotOutCell = 14;
inline constexpr int kSlotOutFieldDefsBegin = 18;
inline constexpr int kSlotOutFieldDef = 20;
inline constexpr int kSlotOutFieldDefsEnd = 22;
inline constexpr int kSlotOutSectionKind = 23;
inline constexpr int kSlotOutSectionParam = 114;

// The routine in a slot, or null when it holds none or SODummy: calling SODummy through another
// function type would do nothing anyway, and is no call a sanitizer accepts. A slot that never saw
// VwLocalUp holds no routine; such a call is skipped rather than jumping to 0.
template <typename Fn>
inline Fn *SlotRoutine(const FilterProc *proc, int slot) {
  const OutRoutine routine = proc->routineSlots[slot];
  return routine == &SODummy ? nullptr : reinterpret_cast<Fn *>(routine);
}

#define DEZ_CALL_SLOT(proc, Fn, slot, ...)                        \
  do {                                                            \
    if (Fn *routine = SlotRoutine<Fn>(proc, slot)) {              \
      routine(__VA_ARGS__, (proc)->userWord1, (proc)->userWord2); \
    }                                                             \
  } while (0)

// CallOutBreak: the answer of OutBreak. SODummy has no result, so when it fills the slot the answer is
// taken as 0 after a record end and 1 at the end of the data: a host that installs no OutBreak still
// receives every record from VwStreamRead, and the loop ends.
inline int32_t CallOutBreak(FilterProc *proc, int32_t kind, uint32_t position) {
  OutRoutine slot = proc->routineSlots[kSlotOutBreak];
  if (slot == nullptr || slot == &SODummy) return kind == DEZ_BREAK_END_OF_DATA ? 1 : 0;
  return reinterpret_cast<OutBreakFn *>(slot)(kind, position, proc->userWord1, proc->userWord2);
}

inline void CallOutCell(FilterProc *proc, const void *value) { DEZ_CALL_SLOT(proc, OutCellFn, kSlotOutCell, value); }

inline void CallOutFieldDefsBegin(FilterProc *proc) {
  if (auto *routine = SlotRoutine<OutFieldDefsBeginFn>(proc, kSlotOutFieldDefsBegin)) {
    routine(proc->userWord1, proc->userWord2);
  }
}

inline void CallOutFieldDef(FilterProc *proc, const FieldInfo *info) {
  DEZ_CALL_SLOT(proc, OutFieldDefFn, kSlotOutFieldDef, info);
}

inline void CallOutFieldDefsEnd(FilterProc *proc) {
  if (auto *routine = SlotRoutine<OutFieldDefsEndFn>(proc, kSlotOutFieldDefsEnd)) {
    routine(proc->userWord1, proc->userWord2);
  }
}

inline void CallOutSectionKind(FilterProc *proc, int32_t a, int32_t b, int32_t c) {
  DEZ_CALL_SLOT(proc, OutSectionKindFn, kSlotOutSectionKind, a, b, c);
}

inline void CallOutSectionParam(FilterProc *proc, int32_t a, uint32_t b, int32_t c, int32_t d) {
  DEZ_CALL_SLOT(proc, OutSectionParamFn, kSlotOutSectionParam, a, b, c, d);
}

#undef DEZ_CALL_SLOT
