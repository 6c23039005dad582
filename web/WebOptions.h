// The options of the page as the module's entry points take them, read as dez export reads its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"

namespace dezweb {

// Split: the names of a comma-separated list, as --columns takes them; none for an empty list.
std::vector<std::string> Split(std::string_view list);

// TableOptionsOf: the date options as dez export takes them; false with a message on stderr, as the
// tool's usage error says it, when they do not fit together.
bool TableOptionsOf(int datesIso, int centuryFrom, int order, dezhost::TableOptions *options);

}  // namespace dezweb
