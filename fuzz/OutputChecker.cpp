// The checking output routines. A broken promise prints what broke and aborts.
#include "fuzz/OutputChecker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/FilterProc.h"
#include "fuzz/ValueOracle.h"

namespace dezfuzz {

namespace {

// A text of 255 characters and its NUL is the longest that passes: strnlen stops at 256, and an
// answer of 256 means that no NUL was met.
constexpr size_t kTextLimit = 256;

// Ends the process at the first failed check, so code after a call may count on the promise having
// held. The two numbers are the only values printed with the text.
[[noreturn]] void Broken(const char *what, long long a, long long b) {
  std::fprintf(stderr, "dez fuzz: broken promise: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

// The do/while makes the check one statement, also in an if without braces. `a` and `b` are
// evaluated only when `cond` is false and are cast to long long, so they must be numbers without
// needed side effects.
#define DEZ_EXPECT(cond, what, a, b)                                                 \
  do {                                                                               \
    if (!(cond)) Broken(what, static_cast<long long>(a), static_cast<long long>(b)); \
  } while (0)

// The routines are plain functions without an object; they reach the checker through UserWord1,
// which Install sets to `this`.
OutputChecker *Self(void *u1) { return static_cast<OutputChecker *>(u1); }

// The answer goes back to the filter unchanged; OnBreak has also kept it in lastAnswer_, where
// ReadRecord and Read compare it with what the filter did.
int32_t BreakRoutine(int32_t kind, uint32_t position, void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  return Self(u1)->OnBreak(kind, position);
}
void CellRoutine(const void *value, void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  Self(u1)->OnCell(value);
}
// The number passed here and in the section routines below is the routine's own step in
// sectionStep_, so OnSectionCall can check the order and then store the number as the new step.
void FieldDefsBeginRoutine(void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  Self(u1)->OnSectionCall(2, nullptr);
}
void FieldDefRoutine(const void *info, void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  Self(u1)->OnSectionCall(3, info);
}
void FieldDefsEndRoutine(void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  Self(u1)->OnSectionCall(4, nullptr);
}
// The constant arguments are checked here because OnSectionCall gets nothing but the step number.
void SectionKindRoutine(int32_t a, int32_t b, int32_t c, void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  DEZ_EXPECT(a == DEZ_SECTION_KIND && b == 0 && c == 0, "OutSectionKind arguments are 2, 0, 0", a, b + c);
  Self(u1)->OnSectionCall(1, nullptr);
}
void SectionParamRoutine(int32_t a, uint32_t b, int32_t c, int32_t d, void *u1, void *u2) {
  Self(u1)->CheckUserWords(u1, u2);
  DEZ_EXPECT(a == DEZ_SECTION_PARAM_A && b == DEZ_SECTION_PARAM_B && c == 0 && d == 0,
             "OutSectionParam arguments are 84, 2154340, 0, 0", a, b);
  Self(u1)->OnSectionCall(5, nullptr);
}

// Distance from one record to the next, summed in 64 bits. With recordDataLen 20, 8 fields give 20
// + 0 + 3 = 23 and 9 fields give 20 + 1 + 3 = 24. The result can be zero or negative for odd state
// values, so both callers test it before stepping by it.
int64_t RecordLength(const DezState &st) { return int64_t{st.recordDataLen} + (st.fieldCount - 1) / 8 + 3; }

}  // namespace

// The vector is kept by pointer and read again at the breaks, so it must outlive the reads.
OutputChecker::OutputChecker(const std::vector<uint8_t> *data) : data_(data) {}
OutputChecker::~OutputChecker() = default;

// Must run before the entry points below: as long as proc_ is null they answer -1 without calling
// the filter. The filter is handed the addresses of this object and of tag_, so the checker has to
// stay in place while `proc` is in use.
void OutputChecker::Install(FilterProc *proc) {
  proc_ = proc;
  if (proc == nullptr) return;
  // The routines have different parameter lists and share one registration type, hence the casts.
  // The compiler no longer checks the signatures, so a change to a routine's parameters must match
  // how the filter calls that slot.
  VwSetSoRtn(DEZ_OUT_BREAK, reinterpret_cast<OutRoutine>(&BreakRoutine), proc);
  VwSetSoRtn(DEZ_OUT_CELL, reinterpret_cast<OutRoutine>(&CellRoutine), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_BEGIN, reinterpret_cast<OutRoutine>(&FieldDefsBeginRoutine), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEF, reinterpret_cast<OutRoutine>(&FieldDefRoutine), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_END, reinterpret_cast<OutRoutine>(&FieldDefsEndRoutine), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_KIND, reinterpret_cast<OutRoutine>(&SectionKindRoutine), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_PARAM, reinterpret_cast<OutRoutine>(&SectionParamRoutine), proc);
  // Two different addresses are used so that swapped user words are noticed as well as wrong ones.
  VwSetUser(this, &tag_, proc);
}

// Runs first in every routine. The second check is the coarse one, which also forbids output
// during an open; OnSectionCall, OnCell and OnBreak then check for their own entry points.
void OutputChecker::CheckUserWords(void *u1, void *u2) const {
  DEZ_EXPECT(u1 == this && u2 == &tag_, "output routines receive UserWord1 and UserWord2 last, in order", 0, 0);
  DEZ_EXPECT(call_ != Call::kNone && call_ != Call::kOpen, "output only inside VwStreamSection and the reads",
             static_cast<int>(call_), 0);
}

// Drops the old field forms first, so cells read before the next Section are not judged by another
// table's definitions. Setting call_ to kOpen makes any output during the open a broken promise.
int32_t OutputChecker::Open(BufStream *stream, const char *name, FilterInfo *info) {
  formsValid_ = false;
  forms_.clear();
  if (proc_ == nullptr) return -1;
  call_ = Call::kOpen;
  // Copied before the call, because the check at the end compares the host's bytes with what they
  // were; `info` must therefore point to a filled-in FilterInfo.
  const FilterInfo before = *info;
  const int32_t status = VwStreamOpen(stream, 0, name, info, proc_);
  call_ = Call::kNone;
  // After a refused open the filter's state is partial and its file name may still be the definition
  // file's: which file records would come from is no longer known.
  recordsKnown_ = status == DEZ_STATUS_OK;
  // The oracle works out the file layout here, and its later answers in Cell and FailureCause rest
  // on it. It is not asked about a refused open, and recordsKnown_ then keeps it out of the reads
  // too.
  if (oracle_ != nullptr && recordsKnown_) {
    const std::string problem = oracle_->Opened(proc_->state);
    if (!problem.empty()) Broken(problem.c_str(), status, 0);
  }
  DEZ_EXPECT(status == DEZ_STATUS_OK || status == DEZ_STATUS_DAMAGED || status == DEZ_STATUS_UNREADABLE ||
                 status == DEZ_STATUS_NO_DATA,
             "VwStreamOpen answers 0, 9, 10 or 12", status, 0);
  // This check and the two after it apply to every accepted status, so a refused open must fill in
  // the FilterInfo as well.
  DEZ_EXPECT(info->formatNumber == DEZ_FORMAT_NUMBER && info->formatFlags == DEZ_FORMAT_FLAGS,
             "FilterInfo holds 122 and 65792", info->formatNumber, info->formatFlags);
  // Thirteen bytes are the twelve characters of the name and its NUL.
  DEZ_EXPECT(std::memcmp(info->formatName, "DataEase 4.x", 13) == 0, "FilterInfo holds the format name", 0, 0);
  DEZ_EXPECT(std::memcmp(info->hostBytes, before.hostBytes, sizeof info->hostBytes) == 0 &&
                 std::memcmp(info->hostTail, before.hostTail, sizeof info->hostTail) == 0,
             "VwStreamOpen leaves the host's bytes of the FilterInfo alone", 0, 0);
  return status;
}

// Starts the step count and the forms afresh, so a section may be asked for more than once. The
// forms count as valid only after the whole section has passed, and OnCell uses them in the reads
// that follow.
int32_t OutputChecker::Section(BufStream *stream) {
  if (proc_ == nullptr) return -1;
  call_ = Call::kSection;
  sectionStep_ = 0;
  forms_.clear();
  const int32_t result = VwStreamSection(stream, proc_);
  call_ = Call::kNone;
  DEZ_EXPECT(result == 0, "VwStreamSection answers 0", result, 0);
  // This one test covers the start of the order too: step 5 is accepted only from steps 2 to 4,
  // and step 2 only after step 1.
  DEZ_EXPECT(sectionStep_ == 5, "the section ends with OutSectionParam", sectionStep_, 0);
  formsValid_ = true;
  return result;
}

// A small state machine: each case tests the step before it, and the call's own number becomes the
// new step at the end. Two fields give 1, 2, 3, 3, 4, 5. A second OutSectionKind would find step 1
// instead of 0 and break.
void OutputChecker::OnSectionCall(int which, const void *info) {
  DEZ_EXPECT(call_ == Call::kSection, "section routines only inside VwStreamSection", which, static_cast<int>(call_));
  switch (which) {
    case 1:
      DEZ_EXPECT(sectionStep_ == 0, "OutSectionKind comes first, once", sectionStep_, 0);
      break;
    case 2:
      DEZ_EXPECT(sectionStep_ == 1, "OutFieldDefsBegin follows OutSectionKind, once", sectionStep_, 0);
      break;
    case 3: {
      // Step 3 may follow itself, once for each further field.
      DEZ_EXPECT(sectionStep_ == 2 || sectionStep_ == 3, "OutFieldDef between begin and end", sectionStep_, 0);
      FieldInfo copy;
      std::memcpy(&copy, info, sizeof copy);  // the whole 68 bytes must be readable
      DEZ_EXPECT(copy.infoSize == 68, "FieldInfo infoSize is 68", copy.infoSize, 0);
      const uint32_t f = copy.valueForm;
      DEZ_EXPECT(f == DEZ_FORM_TEXT || f == DEZ_FORM_INT32 || f == DEZ_FORM_FOUR_BYTES || f == DEZ_FORM_EIGHT_BYTES,
                 "valueForm is 11, 0, 2 or 4", f, 0);
      DEZ_EXPECT(copy.displayCode == 1 || copy.displayCode == 2, "displayCode is 1 or 2", copy.displayCode, 0);
      // The index in forms_ serves as the field number: OnCell looks a form up by nextField, which
      // relies on definitions arriving in field order.
      forms_.push_back(f);
      DEZ_EXPECT(static_cast<int64_t>(forms_.size()) <= proc_->state.fieldCount,
                 "no more field definitions than fields", forms_.size(), proc_->state.fieldCount);
      break;
    }
    case 4:
      DEZ_EXPECT(sectionStep_ == 2 || sectionStep_ == 3, "OutFieldDefsEnd follows the definitions, once", sectionStep_,
                 0);
      break;
    case 5:
      // The step from 2 or 3 straight to 5 is accepted, so the end call is not required here.
      DEZ_EXPECT(sectionStep_ >= 2 && sectionStep_ <= 4, "OutSectionParam comes last, once", sectionStep_, 0);
      break;
    default:
      break;
  }
  sectionStep_ = which;
}

// Takes the state as it is before the filter moves it; the checks in OnBreak are differences from
// these values. nextField need not be 0: with 5 fields and nextField 2, the call may deliver 3
// more cells.
void OutputChecker::StartRecordCall(uint32_t position, uint32_t searchStart) {
  const DezState &st = proc_->state;
  callPosition_ = position;
  searchStart_ = searchStart;
  fieldsAtStart_ = st.nextField;
  countAtStart_ = st.recordCount;
  cells_ = 0;
  breaks_ = 0;
}

// Wraps one record call. Everything that can be judged during the call is checked in the routines;
// what needs the finished call, the number of breaks and the answer, is checked after it.
int32_t OutputChecker::ReadRecord(BufStream *stream, uint32_t position) {
  if (proc_ == nullptr) return -1;
  call_ = Call::kReadRecord;
  // The search starts at the given position, or at the filter's cursor when readingAll is set. The
  // snapshot must be taken before the call, which changes the state it copies.
  StartRecordCall(position, proc_->state.readingAll != 0 ? proc_->state.recordPos : position);
  const int32_t result = VwStreamReadRecord(stream, position, proc_);
  call_ = Call::kNone;
  // Has to come before the comparison of answers: without a break in this call, lastAnswer_ would
  // still be that of an earlier one.
  DEZ_EXPECT(breaks_ == 1, "exactly one OutBreak per VwStreamReadRecord call", breaks_, 0);
  DEZ_EXPECT(result == lastAnswer_, "VwStreamReadRecord answers what OutBreak answered", result, lastAnswer_);
  DEZ_EXPECT(proc_->state.readingAll == 0, "readingAll is 0 outside VwStreamRead", proc_->state.readingAll, 0);
  return result;
}

// The read has no position argument, so the cursor serves both as the position that record ends
// should report and as the search start. OnBreak repeats this snapshot after each break that lets
// the read go on.
int32_t OutputChecker::Read(BufStream *stream) {
  if (proc_ == nullptr) return -1;
  call_ = Call::kRead;
  // breaks_ goes back to 0 with each new record call, so the total is needed to see that there was
  // a break at all. For answers 0, 0, 1 the total grows by 3 and breaks_ ends at 1.
  const int64_t breaksBefore = breakCalls_;
  StartRecordCall(proc_->state.recordPos, proc_->state.recordPos);
  const int32_t result = VwStreamRead(stream, proc_);
  call_ = Call::kNone;
  DEZ_EXPECT(result == 0, "VwStreamRead answers 0", result, 0);
  DEZ_EXPECT(breakCalls_ > breaksBefore, "VwStreamRead makes at least one call", 0, 0);
  // The low 16 bits alone decide. With policy.high 1, an answer of 0 becomes 0x10000, and a filter
  // that stops there is caught by this check.
  DEZ_EXPECT((lastAnswer_ & 0xFFFF) != 0, "VwStreamRead stops only at a nonzero answer", lastAnswer_, 0);
  DEZ_EXPECT(breaks_ == 1, "VwStreamRead ends with the OutBreak that stopped it", breaks_, 0);
  DEZ_EXPECT(proc_->state.readingAll == 0, "readingAll is 0 after VwStreamRead", proc_->state.readingAll, 0);
  return result;
}

// Takes nextField as the number of the field being delivered, so it counts on the filter moving
// nextField on only after the routine returns.
void OutputChecker::OnCell(const void *value) {
  DEZ_EXPECT(call_ == Call::kRead || call_ == Call::kReadRecord, "OutCell only inside the reads",
             static_cast<int>(call_), 0);
  DEZ_EXPECT(breaks_ == 0, "a record's cells come before its break", breaks_, cells_);
  const DezState &st = proc_->state;
  const int32_t field = st.nextField;
  DEZ_EXPECT(field >= 0 && field < st.fieldCount, "OutCell for a field of the table", field, st.fieldCount);
  ++cells_;
  DEZ_EXPECT(cells_ <= st.fieldCount - fieldsAtStart_, "no more cells per record than fields", cells_, st.fieldCount);
  // Asked before the return for null, because the oracle also judges whether a cell may be without
  // a value.
  if (oracle_ != nullptr && recordsKnown_) {
    const std::string problem = oracle_->Cell(st, field, value);
    if (!problem.empty()) Broken(problem.c_str(), field, st.recordPos);
  }
  if (value == nullptr) return;
  const auto *bytes = static_cast<const uint8_t *>(value);
  uint32_t form = DEZ_FORM_TEXT;
  // False before the first Section after an open, and for fields beyond the definitions that were
  // delivered.
  const bool known = formsValid_ && static_cast<size_t>(field) < forms_.size();
  if (known) form = forms_[static_cast<size_t>(field)];
  // Being volatile, it keeps the compiler from dropping the reads below, so every byte that the
  // form promises is really touched.
  volatile uint8_t sink = 0;
  if (known && form == DEZ_FORM_TEXT) {
    DEZ_EXPECT(strnlen(static_cast<const char *>(value), kTextLimit) < kTextLimit,
               "a text value is NUL-terminated within 256 bytes", field, 0);
  } else if (known && (form == DEZ_FORM_INT32 || form == DEZ_FORM_FOUR_BYTES)) {
    for (int i = 0; i < 4; ++i) sink = sink + bytes[i];
  } else if (known && form == DEZ_FORM_EIGHT_BYTES) {
    for (int i = 0; i < 8; ++i) sink = sink + bytes[i];
  } else {
    // Without a known form the size of the value is unknown too, so one byte is all that may be
    // read.
    sink = bytes[0];
  }
  (void)sink;
}

// The record a record end reports must be a record of the data file: the first one at or after the
// search start whose status byte says deliver, with only records to skip before it, all whole.
void OutputChecker::CheckRecord(uint32_t searchStart) {
  const DezState &st = proc_->state;
  const int64_t length = RecordLength(st);
  // Without a data file the size is -1. The end is above 0 after the checks on length and start,
  // so the test against size fails before data_ is used.
  const int64_t size = data_ != nullptr ? static_cast<int64_t>(data_->size()) : -1;
  DEZ_EXPECT(length > 0, "a delivered record has a positive length", length, 0);
  const int64_t end = st.recordPos;
  // At a record end the cursor already stands behind the record. With search start 0, length 24
  // and cursor 72, the record starts at 48, and those at 0 and 24 must be ones to skip.
  const int64_t start = end - length;
  DEZ_EXPECT(start >= searchStart, "the delivered record lies at or after the search start", start, searchStart);
  DEZ_EXPECT(end <= size, "the delivered record lies inside the data file", end, size);
  DEZ_EXPECT((start - searchStart) % length == 0, "records are a whole number of lengths apart", start, searchStart);
  // An odd status byte below 16 means skip and an even one below 16 means deliver. From 16 up it
  // is neither, so the search should not have gone past it.
  for (int64_t p = searchStart; p < start; p += length) {
    DEZ_EXPECT(((*data_)[static_cast<size_t>(p)] & 1) == 1 && (*data_)[static_cast<size_t>(p)] < 16,
               "only records to skip lie before the delivered one", p, (*data_)[static_cast<size_t>(p)]);
  }
  const uint8_t status = (*data_)[static_cast<size_t>(start)];
  DEZ_EXPECT((status & 1) == 0 && status < 16, "the delivered record's status byte says deliver", start, status);
}

// The end of the data must have a cause: a field that fails, or no record left to deliver. Judged
// only while the host fails nothing.
void OutputChecker::CheckEndOfData() {
  // The caller has made sure that oracle_ is set. When the host may fail reads, any field can end
  // the data and nothing can be concluded.
  if (!oracle_->faultFree()) return;
  const DezState &st = proc_->state;
  const int64_t next = fieldsAtStart_ + cells_;  // the field after the cells of this call
  // A failing field moves nextField on without giving a cell. From field 0 with 2 cells delivered,
  // nextField 3 means that field 2 failed, and the oracle must know a reason for it.
  if (st.nextField == next + 1) {
    if (oracle_->FailureCause(st, static_cast<int>(next)) == nullptr) {
      Broken("the data ends at a field that had no reason to fail", next, st.recordPos);
    }
    return;
  }
  DEZ_EXPECT(cells_ == 0 && st.nextField == fieldsAtStart_,
             "the data ends after a delivered field only when the next one fails", st.nextField, next);
  const int64_t length = RecordLength(st);
  const int64_t size = data_ != nullptr ? static_cast<int64_t>(data_->size()) : 0;
  // Looks at whole records only: with length 24 and size 60, those at 0 and 24 are read and the
  // rest at 48 is too short. The test on length prevents an endless loop, and size 0 keeps a
  // missing data file from being read.
  for (int64_t p = searchStart_; length > 0 && p + length <= size; p += length) {
    const uint8_t status = (*data_)[static_cast<size_t>(p)];
    // A status of 16 or more ends the search, which is cause enough whatever lies behind it.
    if (status >= 16) return;
    DEZ_EXPECT((status & 1) == 1, "the data ends only where no record to deliver is left", p, status);
  }
}

// Checks the finished record call against its snapshot, then chooses the answer from the policy.
// The checks come first because the last step may replace the snapshot for the next record.
int32_t OutputChecker::OnBreak(int32_t kind, uint32_t position) {
  DEZ_EXPECT(call_ == Call::kRead || call_ == Call::kReadRecord, "OutBreak only inside the reads",
             static_cast<int>(call_), 0);
  DEZ_EXPECT(breaks_ == 0, "one OutBreak per record call", breaks_, 0);
  const DezState &st = proc_->state;
  ++breakCalls_;
  ++breaks_;
  lastKind_ = kind;
  int32_t answer = 0;
  if (kind == DEZ_BREAK_RECORD) {
    DEZ_EXPECT(position == callPosition_, "a record end reports the position of its call", position, callPosition_);
    // Nothing is expected if the call began with nextField at or past the field count; the plain
    // difference would be negative there.
    const int64_t expected = st.fieldCount > fieldsAtStart_ ? st.fieldCount - fieldsAtStart_ : 0;
    DEZ_EXPECT(cells_ == expected, "a record end follows one cell per field", cells_, expected);
    DEZ_EXPECT(st.recordCount == countAtStart_ + 1, "recordCount counts the record end", st.recordCount, countAtStart_);
    DEZ_EXPECT(st.nextField == 0, "nextField is 0 at a record end", st.nextField, 0);
    if (recordsKnown_) CheckRecord(searchStart_);
    lastRecordPosition_ = position;
    // Counts over the checker's whole life, not per read. With recordEndBits 4, record ends 0 and
    // 1 answer 0, number 2 answers 1, and the pattern repeats from number 8.
    const int64_t k = recordEnds_++;
    answer = (policy.recordEndBits >> (k % 8)) & 1;
    if (recordEnds_ >= policy.maxRecordEnds) answer = 1;
  } else {
    DEZ_EXPECT(kind == DEZ_BREAK_END_OF_DATA, "OutBreak kind is 5 or 2", kind, 0);
    DEZ_EXPECT(position == 0, "the end of the data reports position 0", position, 0);
    // Zero cells are allowed separately because the difference is negative when the call began
    // past the last field.
    DEZ_EXPECT(cells_ == 0 || cells_ <= st.fieldCount - fieldsAtStart_, "the end of the data follows no extra cells",
               cells_, st.fieldCount);
    if (oracle_ != nullptr && recordsKnown_) CheckEndOfData();
    // Inside VwStreamRead the answer must stop the read; a 0 from the policy would ask for records
    // after the end of the data.
    answer = call_ == Call::kRead ? 1 : policy.endOfDataAnswer;
    if (recordEnds_ >= policy.maxRecordEnds) answer = 1;
  }
  // Added as unsigned, so a high part that reaches the sign bit does not overflow. The answer so
  // far fits in 16 bits, so the two parts do not run into each other.
  answer = static_cast<int32_t>(static_cast<uint32_t>(answer) + (policy.high << 16));
  lastAnswer_ = answer;
  // Inside VwStreamRead a break that answers 0 starts the next record call.
  if (call_ == Call::kRead && (answer & 0xFFFF) == 0) {
    // The next call begins after this one has returned, with the cursor as this break leaves it.
    StartRecordCall(st.recordPos, st.recordPos);
  }
  return answer;
}

}  // namespace dezfuzz
