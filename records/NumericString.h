// Numeric string fields: stored digits laid out as text by the field's subtype.
#pragma once

#include "definition/FieldDesc.h"
#include "filter/FilterProc.h"

// FormatNumericString: lays out the numeric string field that `desc` describes, within the record at
// recordPos, by its subtype (plain, dashed, parenthesised, picture) and calls OutCell. Returns
// kDelivered, or kFieldFailed with no OutCell call when the field or its picture cannot be read, or the
// picture field has a display width of 0.
int FormatNumericString(FilterProc *proc, const FieldDesc &desc);
