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

// DateRules: ParseDate and ParseTime for one table's options, over the three two-digit groups: the
// six stored characters of a date or time field, or the eight of the text the filter makes of them.
// The century is worked out once for each two-digit year.
struct DateRules {
  DateOrder order;
  bool leap[100];  // by the two-digit year, with the century the options give

  explicit DateRules(const TableOptions &options);

  // Groups: the three groups of the characters at b[0], b[step], ... (step 2 for the stored six, 3 for
  // the text "GG/GG/GG"), or false when one of them is not a digit.
  static bool Groups(const uint8_t *b, int step, int *g) {
    for (int i = 0; i < 3; ++i) {
      const unsigned tens = b[step * i] - unsigned{'0'};
      const unsigned units = b[step * i + 1] - unsigned{'0'};
      if (tens > 9 || units > 9) return false;
      g[i] = static_cast<int>(tens * 10 + units);
    }
    return true;
  }
  // DateOf: the date of the groups, as ParseDate gives it; false when there is none.
  bool DateOf(const int *g, Date *date) const {
    int yy = g[2], month = g[0], day = g[1];
    if (order == DateOrder::kDmy) {
      day = g[0];
      month = g[1];
    } else if (order == DateOrder::kYmd) {
      yy = g[0];
      month = g[1];
      day = g[2];
    }
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    if (month == 2 && day == 29 && !leap[yy]) return false;
    date->year = static_cast<int16_t>(century + (yy - century % 100 + 100) % 100);
    date->month = static_cast<uint8_t>(month);
    date->day = static_cast<uint8_t>(day);
    return true;
  }
  // IsDate, IsTime: whether the six stored characters at `b` are a valid date, a valid time.
  bool IsDate(const uint8_t *b) const {
    int g[3];
    Date date;
    return Groups(b, 2, g) && DateOf(g, &date);
  }
  static bool IsTime(const uint8_t *b) {
    int g[3];
    return Groups(b, 2, g) && g[0] <= 23 && g[1] <= 59 && g[2] <= 59;
  }
  // ApplyKind: as ApplyKind below, for these options.
  void ApplyKind(Value &value, ValueType kind) const;

 private:
  int century;  // the first year of the two-digit years' century, 0-9900
};

// KindOf: the kind a candidate column gets: kDate, kTime or kText.
ValueType KindOf(const ColumnKinds &column);
// KindNote: why a candidate column stayed text (Field::kindNote); empty when it did not.
std::string KindNote(const ColumnKinds &column, const TableOptions &options);
// ApplyKind: a text value of a column of kind `kind` (kDate or kTime) as that kind: blank gives kNull,
// a valid value the kind, anything else stays kText.
void ApplyKind(Value &value, ValueType kind, DateOrder order, int centuryFrom);

}  // namespace dezhost
