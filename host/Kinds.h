// Kinds: what the first pass of Table::DetectKinds keeps about each candidate column (a text field of
// width 8), the sink that gathers it from one reading, and the verdict drawn from it. Internal to the
// host library; one KindSink per reading, owned by the thread that reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"

namespace dezhost {

// ColumnKinds: one candidate column over the records read so far.
struct ColumnKinds {
  bool dateOut = false;  // a value was neither null, nor blank, nor a date
  bool timeOut = false;  // likewise for times
  bool sawDate = false;  // at least one value before the first that put it out was a date
  bool sawTime = false;
  std::string notDate;  // the first value that put it out as a date (as stored)
  std::string notTime;

  bool Out() const { return dateOut && timeOut; }
  // Merge: `later`, gathered over records that follow these, folded in.
  void Merge(const ColumnKinds &later);
};

// KindSink: gathers ColumnKinds over the complete records of one reading; the values of a dropped
// record are forgotten with it. Asks to stop once every candidate is out.
class KindSink final : public RecordSink {
 public:
  // `candidates`: the field indexes looked at, in field order; `fieldCount`: all fields; `limit`, when
  // not 0, the records after which it asks to stop.
  KindSink(const std::vector<size_t> &candidates, size_t fieldCount, const TableOptions &options, uint64_t limit = 0);

  void OnValue(size_t field, const Value &value) override;
  bool OnRecordEnd() override;
  void OnRecordDropped() override;

  const std::vector<ColumnKinds> &columns() const { return columns_; }

 private:
  enum : uint8_t { kDateValid = 1, kDateBad = 2, kTimeValid = 4, kTimeBad = 8 };
  struct Pending {
    uint8_t marks = 0;  // of the current record's value
    std::string text;   // the value, kept only when it puts the column out
  };

  std::vector<int> slot_;  // by field index: its column, or -1
  std::vector<ColumnKinds> columns_;
  std::vector<Pending> pending_;
  DateOrder order_;
  int centuryFrom_;
  uint64_t limit_;
  uint64_t records_ = 0;
};

// KindOf: the kind a candidate column gets: kDate, kTime or kText.
ValueType KindOf(const ColumnKinds &column);
// KindNote: why a candidate column stayed text (Field::kindNote); empty when it did not.
std::string KindNote(const ColumnKinds &column, const TableOptions &options);
// ApplyKind: a text value of a column of kind `kind` (kDate or kTime) as that kind: blank gives kNull,
// a valid value the kind, anything else stays kText.
void ApplyKind(Value &value, ValueType kind, DateOrder order, int centuryFrom);

}  // namespace dezhost
