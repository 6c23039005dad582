// Numeric: --numeric's view of a real field that has decimal places (money, quantities): a column of
// NUMERIC(width, places), and each value as the decimal text dez prints for it, rounded to those places,
// so that sums add up in decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/DezHost.h"

namespace dez {

// NumericPlaces: the decimal places of `field` when --numeric makes it a NUMERIC column (a float32 or
// float64 field with places: its display width less its precision and the point), else -1.
int NumericPlaces(const dezhost::Field &field);

// NumericType: "NUMERIC(width,places)" for such a field (the width at least places + 1), "numeric(...)"
// in PostgreSQL's spelling (what its format_type says), "DECIMAL(...)" in MySQL's.
enum class NumericSpelling { kSqlite, kPostgres, kMysql };
std::string NumericType(const dezhost::Field &field, NumericSpelling spelling);

// kDecimalRoom: the room RoundedDecimal may write.
inline constexpr size_t kDecimalRoom = 440;

// RoundedDecimal: the shortest text of `value` (as dez prints it) rounded to `places` decimals, half
// away from zero, in plain digits ("-12.30", "100000000000000000000.00"); no "-" on a zero. Writes
// at `out` (kDecimalRoom) and returns the end; null for NaN and the infinities, which have no decimal.
char *RoundedDecimal(char *out, double value, int places);
char *RoundedDecimal(char *out, float value, int places);

}  // namespace dez
