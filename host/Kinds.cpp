// The rules of dates and times, and the first pass that finds the columns that hold them.
#include "host/Kinds.h"

#include <algorithm>
#include <cstdio>

namespace dezhost {

namespace {

// Two: the number of two digit characters, or -1.
int Two(char tens, char units) {
  if (tens < '0' || tens > '9' || units < '0' || units > '9') return -1;
  return (tens - '0') * 10 + (units - '0');
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool Grouped(std::string_view text, char separator) {
  return text.size() == 8 && text[2] == separator && text[5] == separator;
}

// Shown: the stored text quoted for a message, bytes outside printable ASCII as \xNN (the host does
// not know the table's encoding).
std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      out += escape;
    }
  }
  return out + "\"";
}

const char *OrderName(DateOrder order) {
  switch (order) {
    case DateOrder::kDmy:
      return "dmy";
    case DateOrder::kYmd:
      return "ymd";
    default:
      return "mdy";
  }
}

}  // namespace

std::optional<Date> ParseDate(std::string_view text, DateOrder order, int centuryFrom) {
  if (!Grouped(text, '/')) return std::nullopt;
  const int first = Two(text[0], text[1]);
  const int second = Two(text[3], text[4]);
  const int third = Two(text[6], text[7]);
  if ((first | second | third) < 0) return std::nullopt;
  int yy = third, month = first, day = second;
  if (order == DateOrder::kDmy) {
    day = first;
    month = second;
  } else if (order == DateOrder::kYmd) {
    yy = first;
    month = second;
    day = third;
  }
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  const int from = std::clamp(centuryFrom, 0, 9900);
  const int year = from + (yy - from % 100 + 100) % 100;
  // Only 29 February asks for the year.
  if (month == 2 && day == 29 && !IsLeap(year)) return std::nullopt;
  Date date;
  date.year = static_cast<int16_t>(year);
  date.month = static_cast<uint8_t>(month);
  date.day = static_cast<uint8_t>(day);
  return date;
}

std::optional<TimeOfDay> ParseTime(std::string_view text) {
  if (!Grouped(text, ':')) return std::nullopt;
  const int hour = Two(text[0], text[1]);
  const int minute = Two(text[3], text[4]);
  const int second = Two(text[6], text[7]);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  TimeOfDay time;
  time.hour = static_cast<uint8_t>(hour);
  time.minute = static_cast<uint8_t>(minute);
  time.second = static_cast<uint8_t>(second);
  return time;
}

bool IsBlankDateTime(std::string_view text, char separator) {
  if (text.size() > 8) return false;
  int separators = 0;
  for (const char c : text) {
    if (c == separator) {
      ++separators;
    } else if (c != ' ') {
      return false;
    }
  }
  return separators <= 2;
}

void ColumnKinds::Merge(const ColumnKinds &later) {
  // What follows the first value that put a column out of a kind does not count for that kind, as
  // when the records are read in one piece.
  if (!dateOut) {
    sawDate = sawDate || later.sawDate;
    dateOut = later.dateOut;
    notDate = later.notDate;
  }
  if (!timeOut) {
    sawTime = sawTime || later.sawTime;
    timeOut = later.timeOut;
    notTime = later.notTime;
  }
}

KindSink::KindSink(const std::vector<size_t> &candidates, size_t fieldCount, const TableOptions &options,
                   uint64_t limit)
    : slot_(fieldCount, -1),
      columns_(candidates.size()),
      pending_(candidates.size()),
      order_(options.dateOrder),
      centuryFrom_(options.centuryFrom),
      limit_(limit) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] < fieldCount) slot_[candidates[i]] = static_cast<int>(i);
  }
}

void KindSink::OnValue(size_t field, const Value &value) {
  if (field >= slot_.size() || slot_[field] < 0) return;
  const auto column = static_cast<size_t>(slot_[field]);
  Pending &p = pending_[column];
  p.marks = 0;
  if (value.type == ValueType::kNull) return;
  // A kind the column is out of needs no more looking at.
  const ColumnKinds &c = columns_[column];
  const std::string_view text = value.text;
  // A valid value is never blank: the blank test waits for the values that are not valid.
  if (!c.dateOut) {
    if (ParseDate(text, order_, centuryFrom_)) {
      p.marks |= kDateValid;
    } else if (!IsBlankDateTime(text, '/')) {
      p.marks |= kDateBad;
    }
  }
  if (!c.timeOut) {
    if (ParseTime(text)) {
      p.marks |= kTimeValid;
    } else if (!IsBlankDateTime(text, ':')) {
      p.marks |= kTimeBad;
    }
  }
  if ((p.marks & (kDateBad | kTimeBad)) != 0) p.text = text;
}

bool KindSink::OnRecordEnd() {
  bool allOut = true;
  ColumnKinds *column = columns_.data();
  Pending *pending = pending_.data();
  for (const size_t n = columns_.size(); column != columns_.data() + n; ++column, ++pending) {
    ColumnKinds &c = *column;
    const uint8_t marks = pending->marks;
    pending->marks = 0;
    if ((marks & (kDateBad | kTimeBad)) != 0) {
      if ((marks & kDateBad) != 0 && !c.dateOut) {
        c.dateOut = true;
        c.notDate = pending->text;
      }
      if ((marks & kTimeBad) != 0 && !c.timeOut) {
        c.timeOut = true;
        c.notTime = pending->text;
      }
    }
    c.sawDate = c.sawDate || (marks & kDateValid) != 0;
    c.sawTime = c.sawTime || (marks & kTimeValid) != 0;
    allOut = allOut && c.dateOut && c.timeOut;
  }
  ++records_;
  return !allOut && (limit_ == 0 || records_ < limit_);
}

void KindSink::OnRecordDropped() {
  for (Pending &p : pending_) p.marks = 0;
}

ValueType KindOf(const ColumnKinds &column) {
  if (!column.dateOut && column.sawDate) return ValueType::kDate;
  if (!column.timeOut && column.sawTime) return ValueType::kTime;
  return ValueType::kText;
}

std::string KindNote(const ColumnKinds &column, const TableOptions &options) {
  if (KindOf(column) != ValueType::kText) return {};
  const int from = std::clamp(options.centuryFrom, 0, 9900);
  const std::string notDate = Shown(column.notDate) + " is not a date (" + OrderName(options.dateOrder) + ", years " +
                              std::to_string(from) + "-" + std::to_string(from + 99) + ")";
  const std::string notTime = Shown(column.notTime) + " is not a time";
  if (column.sawDate) return notDate;
  if (column.sawTime) return notTime;
  if (column.dateOut && Grouped(column.notDate, '/')) return notDate;
  if (column.timeOut && Grouped(column.notTime, ':')) return notTime;
  if (column.dateOut && column.timeOut) return Shown(column.notDate) + " is neither a date nor a time";
  return "no value is a date or a time";
}

DateRules::DateRules(const TableOptions &options)
    : order(options.dateOrder), century(std::clamp(options.centuryFrom, 0, 9900)) {
  for (int yy = 0; yy < 100; ++yy) {
    const int year = century + (yy - century % 100 + 100) % 100;
    leap[yy] = IsLeap(year);
  }
}

void DateRules::ApplyKind(Value &value, ValueType kind) const {
  // The text the filter makes of a valid date: read from its digits, the century worked out already.
  const std::string_view text = value.text;
  if (kind == ValueType::kDate && Grouped(text, '/')) {
    int g[3];
    if (Groups(reinterpret_cast<const uint8_t *>(text.data()), 3, g) && DateOf(g, &value.date)) {
      value.type = ValueType::kDate;
      return;
    }
  }
  dezhost::ApplyKind(value, kind, order, century);
}

void ApplyKind(Value &value, ValueType kind, DateOrder order, int centuryFrom) {
  // A valid value is never blank, so the blank test waits for the values that are not valid.
  if (kind == ValueType::kDate) {
    if (const std::optional<Date> date = ParseDate(value.text, order, centuryFrom)) {
      value.date = *date;
      value.type = ValueType::kDate;
      return;
    }
  } else if (const std::optional<TimeOfDay> time = ParseTime(value.text)) {
    value.time = *time;
    value.type = ValueType::kTime;
    return;
  }
  if (IsBlankDateTime(value.text, kind == ValueType::kDate ? '/' : ':')) value.type = ValueType::kNull;
}

}  // namespace dezhost
