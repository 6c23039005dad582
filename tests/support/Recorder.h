// Recorder: the host's seven output routines, recording every call in order with copies of its
// arguments, and answering OutBreak by a policy. It installs itself on a FilterProc with its own two
// user words and checks them on every call, so swapped or wrong user words show in the events. Values
// are copied during the call (the filter reuses their storage), so a Recorder may outlive the FilterProc.
// Tape: the same seven routines, each call written as one line, with no registry and no lock. Hex: the
// bytes of a recorded value as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filter/DezFilter.h"

namespace deztest {

// Hex: two lower-case hex digits per byte, `separator` between them.
std::string Hex(const uint8_t *bytes, size_t n, const char *separator = " ");
inline std::string Hex(const std::vector<uint8_t> &bytes, const char *separator = " ") {
  return Hex(bytes.data(), bytes.size(), separator);
}

// CellForm: how a recorded OutCell value was copied.
enum class CellForm { None, Text, Int32, FourBytes, EightBytes, Raw };

struct Event {
  enum class Kind { Break, Cell, FieldDefsBegin, FieldDef, FieldDefsEnd, SectionKind, SectionParam };
  Kind kind = Kind::Break;
  bool userWordsOk = true;  // both user words were the recorder's, in order
  // Break
  int32_t breakKind = 0;
  uint32_t position = 0;
  int32_t answer = 0;  // what the recorder returned
  // Cell
  CellForm form = CellForm::None;
  std::string text;            // CellForm::Text, without the NUL
  bool terminated = true;      // CellForm::Text: a NUL was found within 256 bytes
  std::vector<uint8_t> bytes;  // the number forms and Raw: the bytes copied
  int32_t intValue = 0;        // CellForm::Int32
  // FieldDef
  FieldInfo info{};
  // SectionKind (a, b, c) and SectionParam (a, b, c, d)
  int32_t a = 0;
  uint32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;
};

// ToString: `Break 5 @0`, `Cell "Smith"`, `Cell int 42`, `Cell four 00 00 c0 3f`, `Cell eight ...`,
// `Cell raw 61 62`, `Cell none`, `FieldDefsBegin`, `FieldDef NAME width=20 form=11 mode=0 mark=0 prec=20
// code=1`, `FieldDefsEnd`, `SectionKind 2 0 0`, `SectionParam 84 2154340 0 0`. A text without a NUL
// within 256 bytes reads `Cell unterminated "..."`; an infoSize other than 68 adds ` size=N`; wrong
// user words add ` !user`. Bytes outside 0x20-0x7e in texts and names show as \xNN.
std::string ToString(const Event &event);

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Install: VwSetSoRtn for the seven routines, then VwSetUser(UserWord1(), UserWord2()).
  void Install(FilterProc *proc);
  void InstallRoutines(FilterProc *proc);  // the routines only, for tests that set the user words
  void *UserWord1() const;
  void *UserWord2() const;
  // Routine: the recorder's routine for an output routine id (5, 9, 13, 15, 17, 18, 99), else null.
  static OutRoutine Routine(uint32_t id);

  // OutBreak answers, highest priority first: a fixed answer for a call number (1-based, all kinds
  // counted); 1 at the K-th record end; otherwise recordEndAnswer for kind 5 and endOfDataAnswer for
  // every other kind. After maxBreaks calls every answer is 1 and runaway() is set, so a faulty loop ends.
  void AnswerBreakCall(int callNumber, int32_t answer) { breakAnswers_[callNumber] = answer; }
  void StopAfterRecords(int k) { stopAfterRecords_ = k; }
  int32_t recordEndAnswer = 0;
  int32_t endOfDataAnswer = 1;
  int64_t maxBreaks = 100000;
  bool runaway() const { return runaway_; }

  // Cell copying: by the valueForm of the field definition at the cell's index within the current
  // record (as the last section delivered them), as text when no field definitions were recorded;
  // rawCellBytes > 0 copies that many bytes instead, whatever the form.
  uint32_t rawCellBytes = 0;

  const std::vector<Event> &Events() const { return events_; }
  std::vector<std::string> Lines() const;
  std::string Text() const;  // Lines joined with '\n'
  // Cells: the lines of the Cell events only, in order.
  std::vector<std::string> CellLines() const;
  void Clear();
  // Calls whose user words named no live recorder at all (counted process-wide).
  static int64_t StrayCalls();

  // For the routines; not for tests.
  static Recorder *Find(void *u1, void *u2, bool &ok);
  void Add(Event event);
  int32_t OnBreak(int32_t kind, uint32_t position, bool ok);
  void OnCell(const void *value, bool ok);
  void OnFieldDefsBegin(bool ok);
  void OnFieldDef(const void *info, bool ok);

 private:
  uint8_t tag_ = 0;  // UserWord2 is this byte's address
  std::map<int, int32_t> breakAnswers_;
  int stopAfterRecords_ = -1;
  int64_t breakCalls_ = 0;
  int64_t recordEnds_ = 0;
  bool runaway_ = false;
  std::vector<FieldInfo> section_;  // field definitions since the last OutFieldDefsBegin
  bool sectionSeen_ = false;
  size_t cellIndex_ = 0;  // index of the next cell within the current record
  std::vector<Event> events_;
};

// Tape: the output routines writing each call as a line: `Break K @P` (answered 0 for a record end, 1
// otherwise), `Cell none`, `Cell HEX` (the 4 or 8 bytes of the number forms), `Cell "TEXT"` (up to the
// NUL, at most 256 bytes), `FieldDefsBegin`, `FieldDef NAME HEX` (all bytes of the FieldInfo),
// `FieldDefsEnd`, `SectionKind A B C`, `SectionParam A B C D`. User word 1 is the tape itself: each
// thread's conversion writes its own tape, and nothing is shared or locked, so that the tests of threads
// see the filter's own ordering only. Cells are read by `forms` when given (the value forms of a
// fault-free run, so that a section cut short still shows its values as they are), else by the value
// forms of the field definitions delivered.
class Tape {
 public:
  static constexpr size_t kMaxLines = 100000;  // then every break is answered 1: a runaway loop ends

  explicit Tape(const std::vector<uint32_t> *forms = nullptr) : forms_(forms) {}
  // Install: VwSetSoRtn for the seven routines, then VwSetUser(this, nullptr).
  void Install(FilterProc *proc);

  std::vector<std::string> lines;
  std::vector<uint32_t> seenForms;  // the value forms of the field definitions delivered
  bool runaway = false;             // kMaxLines were reached

  // For the routines; not for tests.
  int32_t OnBreak(int32_t kind, uint32_t position);
  void OnCell(const void *value);
  void OnFieldDef(const void *info);

 private:
  const std::vector<uint32_t> *forms_;
  size_t cell_ = 0;  // index of the next cell within the current record
};

}  // namespace deztest
