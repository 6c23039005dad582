// KindScan: the first pass of Table::DetectKinds read by the host straight from the table's files: the
// record slots of the data file and the candidate columns' bytes in them, by the field descriptors the
// host decodes once from the definition file. It gives exactly the values and the records that the
// filter's VwStreamRead would deliver, on the tables where that can be told from the descriptors
// alone; PlanKindScan refuses every other table, whose first pass then goes through the filter.
// Internal to the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/DezHost.h"
#include "host/FileView.h"
#include "host/Kinds.h"

namespace dezhost {

// KindScanPlan: what the scan needs of each field, decided once per table.
struct KindScanPlan {
  enum class Source : uint8_t {
    kNone,   // delivered without a value
    kText,   // type 1: the stored text, blanks trimmed
    kDate,   // type 4: six characters shown as GG/GG/GG
    kTime,   // type 5: as GG:GG:GG
    kPlain,  // type 2, plain layout: the first 8 characters
    kChoice  // type 8: the text of the stored number
  };
  struct Column {
    size_t field = 0;  // index in field order
    Source source = Source::kNone;
    uint16_t offset = 0;  // of the field's bytes in the record
    uint8_t length = 0;   // stored length
    int choice = -1;      // kChoice: index into choices
  };
  // Choice: a choice field's list as the filter reads it; a stored number above `readable` makes the
  // field fail, which ends the data at that record.
  struct Choice {
    uint16_t offset = 0;             // the stored number's byte in the record
    int readable = 0;                // 0 to 255
    std::vector<std::string> texts;  // texts[v - 1] for v in 1..readable (only for candidates)
  };
  uint32_t recordLength = 0;
  std::vector<Column> columns;  // the candidates, in field order
  std::vector<Choice> choices;  // every choice field
};

// PlanKindScan: the plan for a table whose definition file holds `definition`, whose filter delivered
// `fields` (their forms in `forms`) and whose candidates are `candidates`; nothing when the definition
// does not match what the filter delivered, or when a field could fail or take bytes from outside its
// record in a way only the filter's window would show (a picture, an integer of a length the filter
// refuses, a date of another width, a field past its record's end, records longer than the window).
std::optional<KindScanPlan> PlanKindScan(const std::vector<uint8_t> &definition, const std::vector<Field> &fields,
                                         const std::vector<ValueType> &forms, const std::vector<size_t> &candidates);

// ScanKinds: the ColumnKinds of the candidates over every record the filter delivers (or the first
// `limit` of them, when not 0), read from `data` on up to `threads` threads; nothing when a read fails.
// `looked`, when given, counts up the bytes read.
std::optional<std::vector<ColumnKinds>> ScanKinds(const KindScanPlan &plan, const FileBytes &data,
                                                  const std::vector<size_t> &candidates, size_t fieldCount,
                                                  const TableOptions &options, unsigned threads, uint64_t limit = 0,
                                                  std::atomic<uint64_t> *looked = nullptr);

}  // namespace dezhost
