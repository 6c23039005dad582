// RandomTable: a table of random fields (every kind, names repeated, empty or not valid in UTF-8),
// random records (texts with bytes above 0x7F, dates and times valid or not, NaNs), some skipped, now
// and then an end mark or a cut last record; a function of `seed`. The tables that the front ends'
// comparisons with the tool walk through (the Python tests, tests/cross).
#pragma once

#include <cstdint>

#include "tests/support/TableBuilder.h"

namespace deztest {

Table RandomTable(uint32_t seed);

}  // namespace deztest
