// Selection: which fields of a table an export writes, in which order, and which of its records
// (--columns, --offset, --limit). A SelectingSink stands between the table and a writer and hands the
// writer only what was selected, as if the table held just that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/DezHost.h"

namespace dez {

// Selection: what --columns, --offset and --limit ask of every table of an export.
struct Selection {
  std::vector<std::string> columns;  // field names as given; empty: every field, in table order
  uint64_t offset = 0;               // records skipped first
  std::optional<uint64_t> limit;     // records written at most
  // picksRecords: --offset or --limit. Such a table is read in one piece, in order, and the reading
  // stops at the limit; no split, so the output is the sequential one by construction.
  bool picksRecords() const { return offset > 0 || limit.has_value(); }
  bool any() const { return !columns.empty() || picksRecords(); }
};

// SelectColumns: the indexes into `names` (a table's output names, as dez schema prints them) of the
// names in `wanted`, in the order of `wanted`; names match with ASCII case ignored. Null with `*error`
// set for a name that matches none (the error lists the names there are) or a name given twice.
std::optional<std::vector<size_t>> SelectColumns(const std::vector<std::string> &names,
                                                 const std::vector<std::string> &wanted, std::string *error);

// Picked: the elements of `all` at `columns`, in that order; `all` itself when `columns` is empty.
template <typename T>
std::vector<T> Picked(const std::vector<T> &all, const std::vector<size_t> &columns) {
  if (columns.empty()) return all;
  std::vector<T> picked;
  picked.reserve(columns.size());
  for (const size_t c : columns) picked.push_back(all[c]);
  return picked;
}

// SelectingSink: passes to `inner` the records after the first `offset`, at most `limit` of them, each
// with only the fields at `columns` (empty: every field), renumbered 0, 1, ... in that order. Answers
// false, which ends the reading, at the record end after the last record the limit lets through. The
// values of a record whose fields change order are copied until its end; otherwise they go straight on.
class SelectingSink final : public dezhost::RecordSink {
 public:
  SelectingSink(dezhost::RecordSink &inner, size_t fieldCount, const std::vector<size_t> &columns, uint64_t offset,
                std::optional<uint64_t> limit);

  void OnValue(size_t field, const dezhost::Value &value) override;
  bool OnRecordEnd() override;
  void OnRecordDropped() override;

  // limitReached: the reading ended because the limit was met, not because `inner` stopped it.
  bool limitReached() const { return limitReached_; }
  uint64_t passed() const { return passed_; }

 private:
  static constexpr size_t kNotSelected = SIZE_MAX;
  dezhost::RecordSink &inner_;
  std::vector<size_t> slotOf_;  // per field of the table: its place in the output, or kNotSelected
  bool inOrder_ = true;         // the places grow with the fields: values go straight on
  uint64_t offset_;
  std::optional<uint64_t> limit_;
  uint64_t seen_ = 0;    // records ended, skipped ones included
  uint64_t passed_ = 0;  // records passed to `inner`
  bool limitReached_ = false;
  // Out-of-order records: the value, and a copy of its text, held for each place until the record end.
  std::vector<dezhost::Value> held_;
  std::vector<std::string> heldText_;
  std::vector<uint8_t> isHeld_;
};

}  // namespace dez
