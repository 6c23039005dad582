// ValueOracle: what a delivered cell must hold, worked out from the bytes of the two files alone, for
// every field type. It reads the definition file's header and descriptors itself rather than trusting the
// filter's state, so a cell that the filter formats wrongly, or delivers for bytes outside the data
// file, is caught while fuzzing. A field that fails must have had a reason to, when the host fails nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DezState;

namespace dezfuzz {

class ValueOracle {
 public:
  // The files as the host holds them. `faultFree`: the host never fails or shortens a call, so a value
  // that could be read must have been read.
  ValueOracle(const std::vector<uint8_t> &definition, const std::vector<uint8_t> &data, bool faultFree);

  // Opened: after a VwStreamOpen that answered 0; reads the header as the filter should have and
  // returns "" or why the filter's areas differ.
  std::string Opened(const DezState &state);

  // Cell: "" when `value` (null for none) is what field `field` of the record at state.recordPos must
  // deliver, else what is wrong. Call it during the OutCell call, while the window is as the field's
  // fetch left it.
  std::string Cell(const DezState &state, int field, const void *value) const;

  // FailureCause: for a field that failed (no cell, the data ended), why it had to, or null when it
  // had no reason to. "" when either outcome is right (a host that fails calls, an empty span).
  const char *FailureCause(const DezState &state, int field) const;
  bool faultFree() const { return faultFree_; }

 private:
  struct Desc {
    uint8_t type, width, kind, subtype, length;
    uint16_t offset;
  };
  bool ReadDesc(int field, Desc &out) const;
  // The bytes of the definition file from `pos` on as the stream reads them: -1 past its end.
  int DefByte(uint64_t pos) const;
  // ChoiceText: the v-th text of the field's list, or why the field fails (a null result: no failure).
  const char *ChoiceText(const Desc &d, uint8_t v, std::string &text) const;
  // NumericText: the laid-out text (or `none`), or why the field fails. `stored`: the field's k-th
  // stored byte as the window shows it.
  const char *NumericText(const Desc &d, const std::function<uint8_t(int64_t)> &stored, std::string &text,
                          bool &none) const;

  const std::vector<uint8_t> &def_;
  const std::vector<uint8_t> &data_;
  bool faultFree_;
  bool opened_ = false;
  uint32_t choiceTablePos_ = 0;
  uint32_t textAreaPos_ = 0;
};

}  // namespace dezfuzz
