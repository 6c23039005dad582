/*
 * Makes a table in two passes over one generator: the first draws one to eight fields and notes
 * the kind of each, the second draws up to 29 records whose values follow those kinds. A final
 * draw may cut the data short. Since both passes share the generator, adding or removing a draw
 * anywhere changes what comes after it, and so the tables that existing seeds give.
 */
#include "tests/support/RandomTable.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace deztest {

Table RandomTable(uint32_t seed) {
  std::mt19937 rng(seed);
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  static const char *const kNames[] = {"A", "a", "", "Nom\x82", "Value", "ID", "id_2", "Q"};
  Table t;
  std::vector<int> kinds;
  const uint32_t fields = 1 + below(8);
  for (uint32_t f = 0; f < fields; ++f) {
    const int kind = static_cast<int>(below(10));
    const std::string name = kNames[below(8)];
    switch (kind) {
      case 0:
        t.AddField(Field::Int(name, 1));
        break;
      case 1:
        t.AddField(Field::Int(name, 2));
        break;
      case 2:
        t.AddField(Field::Int(name, 4));
        break;
      case 3:
        t.AddField(Field::Int(name, 8));
        break;
      case 4:
        t.AddField(Field::Real(name, 1, 4, 10, 3));
        break;
      case 5:
        t.AddField(Field::Real(name, 2, 8, 14, 2));
        break;
      case 6:
        t.AddField(Field::Text(name, static_cast<uint8_t>(1 + below(12))));
        break;
      case 7:
        t.AddField(Field::Date(name));
        break;
      case 8:
        t.AddField(Field::Time(name));
        break;
      default:
        t.AddField(Field::Choice(name, {"Open", "Ferm\x82"}));
        break;
    }
    kinds.push_back(kind);
  }
  const bool datesOnly = below(2) == 0;  // date and time fields hold dates and times only, or anything
  const uint32_t records = below(30);
  for (uint32_t r = 0; r < records; ++r) {
    std::vector<Value> values;
    for (const int kind : kinds) {
      // Two draws are spent here for every value, even one that becomes Zero() or never uses
      // `bits`.
      const uint64_t bits = (uint64_t{rng()} << 32) | rng();
      if (below(8) == 0) {
        values.push_back(Zero());
        continue;
      }
      char text[16];
      switch (kind) {
        case 0:
          values.push_back(Int8(static_cast<int8_t>(bits)));
          break;
        case 1:
          values.push_back(Int16(static_cast<int16_t>(bits)));
          break;
        case 2:
          values.push_back(Int32(static_cast<int32_t>(bits)));
          break;
        case 3:
          values.push_back(Int64(static_cast<int64_t>(bits)));
          break;
        case 4: {
          // Three in four start between 1.0 (0x3F800000) and just under 4.0 (0x407FFFFF); the rest
          // take any bit pattern. The NaN step below keeps the sign, sets the whole exponent and
          // ORs in a fraction of at least 1, as a zero fraction would mean infinity.
          uint32_t b = below(4) == 0 ? static_cast<uint32_t>(bits) : 0x3F800000u + below(1u << 24);
          // Now and then a NaN, quiet or signalling, with a payload.
          if (below(10) == 0) b = (b & 0x80000000u) | 0x7F800000u | (1 + below(0x7FFFFFu));
          // Lowest byte first: 1.0 is stored as 00 00 80 3F.
          values.push_back(Raw({static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16),
                                static_cast<uint8_t>(b >> 24)}));
          break;
        }
        case 5:
          if (below(10) == 0) {  // a NaN, quiet or signalling, with a payload
            const uint64_t nan =
                (bits & 0x8000000000000000u) | 0x7FF0000000000000u | (1 + (bits >> 12) % 0xFFFFFFFFFFFFFu);
            Bytes stored(8);
            for (int i = 0; i < 8; ++i) stored[static_cast<size_t>(i)] = static_cast<uint8_t>(nan >> (8 * i));
            values.push_back(Raw(stored));
          } else {
            // Whole hundredths from 0.00 to 19999.99.
            values.push_back(Double(static_cast<double>(static_cast<int64_t>(bits % 2000000)) / 100));
          }
          break;
        case 6: {
          std::string chars;
          const uint32_t n = below(12);
          for (uint32_t i = 0; i < n; ++i) {
            chars += below(5) == 0 ? static_cast<char>(0x80 + below(128)) : static_cast<char>('a' + below(26));
          }
          values.push_back(Text(chars));
          break;
        }
        case 7:
          if (datesOnly || below(3) != 0) {
            // Days stop at 28 so that each month accepts them.
            std::snprintf(text, sizeof text, "%02u%02u%02u", 1 + below(12), 1 + below(28), below(100));
          } else {
            std::snprintf(text, sizeof text, "%02u%02u%02u", below(100), below(100), below(100));
          }
          values.push_back(Text(text));
          break;
        case 8:
          if (datesOnly || below(3) != 0) {
            std::snprintf(text, sizeof text, "%02u%02u%02u", below(24), below(60), below(60));
          } else {
            std::snprintf(text, sizeof text, "%02u%02u%02u", below(100), below(100), below(100));
          }
          values.push_back(Text(text));
          break;
        default:
          values.push_back(Raw({static_cast<uint8_t>(below(3))}));
          break;
      }
    }
    const uint32_t roll = below(40);
    // Of forty rolls, 0 passes 16, 1 to 3 pass 1 and the other 36 pass 0.
    t.AddRecord(values, roll == 0 ? 16 : roll < 4 ? 1 : 0);
  }
  if (records > 0 && below(5) == 0) {
    const uint32_t size = t.ComputeLayout().recordLength * records;
    // With size 100 the argument runs from 1 to 99. The max keeps the divisor in `below` from
    // being 0 when size is 1, and the test for records keeps size - 1 from wrapping.
    t.CutData(size - 1 - below(std::max<uint32_t>(1, size - 1)));
  }
  return t;
}

}  // namespace deztest
