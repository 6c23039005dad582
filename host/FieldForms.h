// FieldForms: how the filter's value forms and number modes map to the host's value types. Internal
// to the host library: embedders see only Field::type, never the filter's codes.
#pragma once

#include <cstdint>

#include "host/DezHost.h"

namespace dezhost {

// ValueTypeOf: the type of a field's values from its value form: 11 text, 0 int32, 2 binary32,
// 4 binary64 when numberMode is 4 and int64 when it is 0 (any other mode reads as int64); kNull for a
// form the filter does not send.
ValueType ValueTypeOf(uint32_t valueForm, uint32_t numberMode);

}  // namespace dezhost
