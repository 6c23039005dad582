// Turning one field's stored bytes into the value the host receives. Each operation formats the field
// that its descriptor describes within the record at recordPos and calls OutCell at most once.
#pragma once

#include "definition/FieldDesc.h"
#include "filter/FilterProc.h"
#include "io/DataWindow.h"

inline constexpr int kDelivered = 0;
inline constexpr int kFieldFailed = -1;

// FetchField: the field's stored bytes, dataLength of them from recordPos + dataOffset, as a span of the
// window; bytes read past them are the data file's bytes that follow, or 0 past the window's valid ones.
// False when the window cannot hold them (the caller decides whether the field fails or has no value).
inline bool FetchField(DezState &state, const FieldDesc &desc, WindowSpan &span) {
  return FetchSpan(int64_t{state.recordPos} + desc.dataOffset, desc.dataLength, state, span);
}

// DeliverField: formats the field that `desc` describes by its type and calls OutCell with the value or
// with null. Returns kDelivered (a field without a value included), or kFieldFailed with no OutCell call;
// the record reader then ends the data.
int DeliverField(FilterProc *proc, const FieldDesc &desc);
