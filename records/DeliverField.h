// Turning one field's stored bytes into the value the host receives. Each operation formats the field
// that curDesc describes within the record at recordPos and calls OutCell at most once.
#pragma once

#include "filter/FilterProc.h"

inline constexpr int kDelivered = 0;
inline constexpr int kFieldFailed = -1;

// DeliverField: formats the field by its type and calls OutCell with the value or with null.
// Returns kDelivered (a field without a value included), or kFieldFailed with no OutCell call; the
// record reader then ends the data.
int DeliverField(FilterProc *proc);

// FormatNumericString: lays out a numeric string field by its subtype (plain, dashed, parenthesised,
// picture) and calls OutCell; kFieldFailed when the field or its picture cannot be read, or the picture
// field has a display width of 0.
int FormatNumericString(FilterProc *proc);
