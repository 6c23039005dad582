/*
 * Turns the requested column names into field indexes, and passes on to another sink only those
 * columns and the records within the offset and limit. Values go straight through when the columns
 * ascend in field order; otherwise they are held until the record ends and are then sent in slot
 * order.
 */
#include "export/Selection.h"

#include <strings.h>

namespace dez {

// The result keeps the order of the request. An empty request gives an empty list, which
// SelectingSink takes as all fields.
std::optional<std::vector<size_t>> SelectColumns(const std::vector<std::string> &names,
                                                 const std::vector<std::string> &wanted, std::string *error) {
  std::vector<size_t> columns;
  for (const std::string &name : wanted) {
    size_t found = names.size();
    for (size_t i = 0; i < names.size() && found == names.size(); ++i) {
      // Case is ignored, so "Name" and "NAME" find the same field and count as given twice.
      if (strcasecmp(names[i].c_str(), name.c_str()) == 0) found = i;
    }
    if (found == names.size()) {
      std::string list;
      for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
      *error = "--columns: no field named " + name + " (fields: " + list + ")";
      return std::nullopt;
    }
    for (const size_t c : columns) {
      if (c == found) {
        *error = "--columns: " + names[found] + " is given twice";
        return std::nullopt;
      }
    }
    columns.push_back(found);
  }
  return columns;
}

SelectingSink::SelectingSink(dezhost::RecordSink &inner, size_t fieldCount, const std::vector<size_t> &columns,
                             uint64_t offset, std::optional<uint64_t> limit)
    : inner_(inner),
      slotOf_(fieldCount, kNotSelected),
      offset_(offset),
      limit_(limit),
      limitReached_(limit && *limit == 0) {
  if (columns.empty()) {
    for (size_t i = 0; i < fieldCount; ++i) slotOf_[i] = i;
  } else {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (columns[k] < fieldCount) slotOf_[columns[k]] = k;
      // Columns {2, 0} put field 2 in slot 0 and field 0 in slot 1, so values arriving in field
      // order would reach the inner sink with slot 1 first.
      if (k > 0 && columns[k] < columns[k - 1]) inOrder_ = false;
    }
  }
  if (!inOrder_) {
    held_.resize(columns.size());
    heldText_.resize(columns.size());
    isHeld_.assign(columns.size(), 0);
  }
}

void SelectingSink::OnValue(size_t field, const dezhost::Value &value) {
  if (seen_ < offset_ || field >= slotOf_.size() || limitReached_) return;
  const size_t slot = slotOf_[field];
  if (slot == kNotSelected) return;
  if (inOrder_) return inner_.OnValue(slot, value);
  held_[slot] = value;
  if (!value.text.empty()) {  // text, and the stored form of dates and times
    heldText_[slot].assign(value.text);
    // The held value must point at the sink's own copy, since it is used only at the record's end.
    held_[slot].text = heldText_[slot];
  }
  isHeld_[slot] = 1;
}

bool SelectingSink::OnRecordEnd() {
  if (limit_ && passed_ >= *limit_) {
    limitReached_ = true;
    return false;
  }
  // With an offset of 2, records end here at counts 0 and 1 and are skipped; the third passes.
  if (seen_++ < offset_) return true;
  if (!inOrder_) {
    for (size_t slot = 0; slot < held_.size(); ++slot) {
      if (isHeld_[slot] == 0) continue;
      inner_.OnValue(slot, held_[slot]);
      isHeld_[slot] = 0;
    }
  }
  ++passed_;
  const bool more = inner_.OnRecordEnd();
  // Stops with the last wanted record itself, without waiting for another to be read.
  if (limit_ && passed_ >= *limit_) {
    limitReached_ = true;
    return false;
  }
  return more;
}

void SelectingSink::OnRecordDropped() {
  if (seen_ < offset_) return;
  if (!inOrder_) {
    // Held values have not reached the inner sink yet, so forgetting them is enough; values passed
    // straight through have, so there the inner sink must be told.
    isHeld_.assign(isHeld_.size(), 0);
    return;
  }
  inner_.OnRecordDropped();
}

}  // namespace dez
