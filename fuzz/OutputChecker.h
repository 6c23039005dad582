// OutputChecker: the host's seven output routines for fuzzing, checking every call the filter makes
// against what it promises its host, and aborting at the first broken promise so that libFuzzer keeps
// the input. Some promises span a whole entry point call (one break per VwStreamReadRecord), so the
// checker also makes those calls. One checker serves one FilterProc, on one thread, for one input.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/DezFilter.h"

namespace dezfuzz {

class ValueOracle;

// BreakPolicy: how OutBreak answers. Only the low 16 bits of an answer may count; the high bits are
// there to catch a filter that looks at more.
struct BreakPolicy {
  uint8_t recordEndBits = 0;     // bit k % 8 set: the k-th record end answers nonzero
  uint32_t high = 0;             // added to every answer
  uint16_t endOfDataAnswer = 1;  // kind 2 outside VwStreamRead; inside it the answer is always 1
  int64_t maxRecordEnds = 256;   // from then on every answer is 1: a bound on the work per input
};

class OutputChecker {
 public:
  // `data`: the data file the host holds, the bytes every delivered record must come from (null:
  // the table has no data file, so no record may be delivered).
  explicit OutputChecker(const std::vector<uint8_t> *data);
  ~OutputChecker();
  OutputChecker(const OutputChecker &) = delete;
  OutputChecker &operator=(const OutputChecker &) = delete;

  // Install: the seven routines and the checker's user words on `proc`, after VwLocalUp.
  void Install(FilterProc *proc);
  BreakPolicy policy;
  // SetOracle: every cell after an open that answered 0 is also checked against `oracle` (may be null).
  void SetOracle(ValueOracle *oracle) { oracle_ = oracle; }

  // The entry points, each checked as a whole. Open forgets the field definitions seen so far.
  int32_t Open(BufStream *stream, const char *name, FilterInfo *info);
  int32_t Section(BufStream *stream);
  int32_t Read(BufStream *stream);
  int32_t ReadRecord(BufStream *stream, uint32_t position);

  // The position that the last record end reported, and the number of record ends seen.
  uint32_t lastRecordPosition() const { return lastRecordPosition_; }
  int64_t recordEnds() const { return recordEnds_; }

  // For the routines; not for callers.
  int32_t OnBreak(int32_t kind, uint32_t position);
  void OnCell(const void *value);
  void OnSectionCall(int which, const void *info);
  void CheckUserWords(void *u1, void *u2) const;

 private:
  enum class Call { kNone, kOpen, kSection, kRead, kReadRecord };
  void StartRecordCall(uint32_t position, uint32_t searchStart);
  void CheckRecord(uint32_t searchStart);
  void CheckEndOfData();

  const std::vector<uint8_t> *data_;
  ValueOracle *oracle_ = nullptr;
  bool recordsKnown_ = false;  // the last VwStreamOpen answered 0: records come from data_
  FilterProc *proc_ = nullptr;
  uint8_t tag_ = 0;  // UserWord2 is this byte's address
  Call call_ = Call::kNone;

  // Section state.
  int sectionStep_ = 0;          // 0 nothing yet, 1 kind, 2 begin, 3 defs, 4 end, 5 param
  std::vector<uint32_t> forms_;  // valueForm of each field definition of the last section
  bool formsValid_ = false;

  // Record call state, per VwStreamReadRecord (inside VwStreamRead: per break).
  uint32_t callPosition_ = 0;  // the position the call was given
  uint32_t searchStart_ = 0;   // where the call's search for a record began
  int32_t fieldsAtStart_ = 0;  // nextField when the call began
  int32_t countAtStart_ = 0;   // recordCount when the call began
  int64_t cells_ = 0;          // OutCell calls since the call began
  int breaks_ = 0;             // OutBreak calls in this record call
  int32_t lastAnswer_ = 0;
  int lastKind_ = 0;
  uint32_t lastRecordPosition_ = 0;
  int64_t recordEnds_ = 0;
  int64_t breakCalls_ = 0;
};

}  // namespace dezfuzz
