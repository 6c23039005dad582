// TypicalTable: the business table every benchmark measures, built with the test table builder. Ten
// fields (id, two texts, a numeric string, a 16-bit count, an 8-byte real, a date, a choice of four, a
// 40-byte note that is mostly empty, a one-byte flag); about 5% of the values that can be missing are;
// 125-byte records. Row i is a pure function of i, so chunks can be built in any order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TableBuilder.h"

namespace dezbench {

inline const char *const kTiers[] = {"Bronze", "Silver", "Gold", "Platinum"};

// TypicalRow: the values of one record, as a writer of any format needs them.
struct TypicalRow {
  bool idMissing = false;
  int32_t id = 0;
  std::string name;   // at most 30 characters
  std::string city;   // at most 20
  std::string phone;  // 9 digits, shown as 123-45-6789
  bool qtyMissing = false;
  int16_t qty = 0;
  double price = 0;  // two decimals
  std::string date;  // "MMDDYY", or empty for no date
  uint8_t tier = 0;  // 1 to 4, or 0 for none
  std::string note;  // at most 40 characters, empty three times in four
  bool flagsMissing = false;
  int8_t flags = 0;
};

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// MakeTypicalRow: row `index` of the table; the same index always gives the same row.
inline TypicalRow MakeTypicalRow(uint64_t index) {
  static const char *const kFirst[] = {"Anna", "Bernd", "Carla", "David", "Elena", "Frank", "Greta",
                                       "Hans", "Ines",  "Jonas", "Karin", "Lukas", "Maria", "Niels"};
  static const char *const kLast[] = {"Schmidt", "Meyer",  "Lefevre",  "Garcia",   "Rossi",  "Novak",
                                      "O'Brien", "Jansen", "Kowalski", "Svensson", "Dubois", "Silva"};
  static const char *const kCities[] = {"Springfield", "Madrid", "Muenchen", "Paris",   "Lyon", "Porto",
                                        "Rotterdam",   "Krakow", "Malmo",    "Bologna", "Graz", "Aarhus"};
  static const char *const kNotes[] = {
      "call before delivery", "invoice, then call", "prefers e-mail", "said \"call back later\"", "VIP",
      "ask for the manager"};
  uint64_t state = Mix(index);
  auto next = [&state] { return state = Mix(state); };
  auto missing = [&] { return next() % 20 == 0; };
  TypicalRow r;
  r.idMissing = missing();
  r.id = static_cast<int32_t>(index + 1);
  r.name = std::string(kFirst[next() % 14]) + " " + kLast[next() % 12];
  if (missing()) r.name.clear();
  r.city = kCities[next() % 12];
  r.phone = std::to_string(100000000 + next() % 900000000);
  r.qtyMissing = missing();
  r.qty = static_cast<int16_t>(next() % 1000);
  r.price = static_cast<double>(next() % 1000000) / 100.0;
  if (!missing()) {
    char date[8];
    const uint64_t d = next();
    std::snprintf(date, sizeof date, "%02u%02u%02u", static_cast<unsigned>(1 + d % 12),
                  static_cast<unsigned>(1 + (d >> 8) % 28), static_cast<unsigned>((d >> 16) % 100));
    r.date = date;
  }
  r.tier = missing() ? 0 : static_cast<uint8_t>(1 + next() % 4);
  if (next() % 4 == 0) r.note = kNotes[next() % 6];
  r.flagsMissing = missing();
  r.flags = static_cast<int8_t>(next() % 8);
  return r;
}

// TypicalSchema: the field list, in record order.
inline deztest::Table TypicalSchema() {
  deztest::Table t;
  t.AddField(deztest::Field::Int("ID", 4));
  t.AddField(deztest::Field::Text("NAME", 30));
  t.AddField(deztest::Field::Text("CITY", 20));
  t.AddField(deztest::Field::NumericString("PHONE", 3, 11));
  t.AddField(deztest::Field::Int("QTY", 2));
  t.AddField(deztest::Field::Real("PRICE", 1, 8, 10, 2));
  t.AddField(deztest::Field::Date("SINCE"));
  t.AddField(deztest::Field::Choice("TIER", {kTiers[0], kTiers[1], kTiers[2], kTiers[3]}));
  t.AddField(deztest::Field::Text("NOTE", 40));
  t.AddField(deztest::Field::Int("FLAGS", 1));
  return t;
}

inline void AddTypicalRecord(deztest::Table &t, const TypicalRow &r) {
  t.AddRecord({deztest::Int32(r.idMissing ? INT32_MIN : r.id), deztest::Text(r.name), deztest::Text(r.city),
               deztest::Chars(r.phone), deztest::Int16(r.qtyMissing ? INT16_MIN : r.qty), deztest::Double(r.price),
               deztest::Chars(r.date), deztest::Raw({r.tier}), deztest::Text(r.note),
               deztest::Int8(r.flagsMissing ? INT8_MIN : r.flags)});
}

// TypicalTable: the schema with rows first .. first + count - 1.
inline deztest::Table TypicalTable(uint64_t count, uint64_t first = 0) {
  deztest::Table t = TypicalSchema();
  for (uint64_t i = first; i < first + count; ++i) AddTypicalRecord(t, MakeTypicalRow(i));
  return t;
}

// WideSchema: `groups` times the typical ten fields, their texts narrowed (10, 8 and 8 bytes) so that
// 200 fields still fit a record in the filter's 2048-byte window: 57 bytes of data per ten fields. The
// same mix at every width, so that the cost per value can be compared from 10 to 200 fields.
inline deztest::Table WideSchema(int groups) {
  deztest::Table t;
  for (int g = 0; g < groups; ++g) {
    const std::string n = std::to_string(g);
    t.AddField(deztest::Field::Int("ID" + n, 4));
    t.AddField(deztest::Field::Text("NAME" + n, 10));
    t.AddField(deztest::Field::Text("CITY" + n, 8));
    t.AddField(deztest::Field::NumericString("PHONE" + n, 3, 11));
    t.AddField(deztest::Field::Int("QTY" + n, 2));
    t.AddField(deztest::Field::Real("PRICE" + n, 1, 8, 10, 2));
    t.AddField(deztest::Field::Date("SINCE" + n));
    t.AddField(deztest::Field::Choice("TIER" + n, {kTiers[0], kTiers[1], kTiers[2], kTiers[3]}));
    t.AddField(deztest::Field::Text("NOTE" + n, 8));
    t.AddField(deztest::Field::Int("FLAGS" + n, 1));
  }
  return t;
}

// AddWideRecord: row `r`'s typical values in every one of the `groups` groups of the wide schema.
inline void AddWideRecord(deztest::Table &t, int groups, const TypicalRow &r) {
  std::vector<deztest::Value> values;
  for (int g = 0; g < groups; ++g) {
    for (deztest::Value v :
         {deztest::Int32(r.idMissing ? INT32_MIN : r.id), deztest::Text(r.name), deztest::Text(r.city),
          deztest::Chars(r.phone), deztest::Int16(r.qtyMissing ? INT16_MIN : r.qty), deztest::Double(r.price),
          deztest::Chars(r.date), deztest::Raw({r.tier}), deztest::Text(r.note),
          deztest::Int8(r.flagsMissing ? INT8_MIN : r.flags)}) {
      values.push_back(std::move(v));
    }
  }
  t.AddRecord(std::move(values));
}

// WideTable: the wide schema with `count` rows, row i's typical values in every group.
inline deztest::Table WideTable(int groups, uint64_t count) {
  deztest::Table t = WideSchema(groups);
  for (uint64_t i = 0; i < count; ++i) AddWideRecord(t, groups, MakeTypicalRow(i));
  return t;
}

}  // namespace dezbench
