// The recording output routines: each finds its recorder from the user words and copies its arguments.
#include "tests/support/Recorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace deztest {

namespace {

// Guards gRecorders, which recorders on several threads share. Find gives it up before the
// recorder is used, so a recorder must outlive the calls that name it.
std::mutex gRegistryMutex;
std::set<const Recorder *> gRecorders;
std::atomic<int64_t> gStrayCalls{0};

constexpr size_t kMaxText = 256;  // a text value is NUL-terminated within the filter's 256-byte buffer

// Escapes quotes and backslashes as well as unprintable bytes, so that a quoted text can be read
// without doubt: the bytes 61 22 82 become a\"\x82 here. The unsigned cast keeps 0x82 from being
// sign-extended and printed with more than two digits.
std::string Printable(const char *p, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      s += static_cast<char>(c);
    } else if (c == '\\' || c == '"') {
      s += '\\';
      s += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    }
  }
  return s;
}

Event Make(Event::Kind kind, bool ok) {
  Event e;
  e.kind = kind;
  e.userWordsOk = ok;
  return e;
}

// An unknown recorder has no policy to ask, so the answer is 1, the one the policy uses to end a
// run; the call shows only in StrayCalls().
int32_t BreakRoutine(int32_t kind, uint32_t position, void *u1, void *u2) {
  bool ok = false;
  Recorder *r = Recorder::Find(u1, u2, ok);
  return r != nullptr ? r->OnBreak(kind, position, ok) : 1;
}

void CellRoutine(const void *value, void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) r->OnCell(value, ok);
}

void FieldDefsBeginRoutine(void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) r->OnFieldDefsBegin(ok);
}

void FieldDefRoutine(const void *info, void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) r->OnFieldDef(info, ok);
}

void FieldDefsEndRoutine(void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) r->Add(Make(Event::Kind::FieldDefsEnd, ok));
}

void SectionKindRoutine(int32_t a, int32_t b, int32_t c, void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) {
    Event e = Make(Event::Kind::SectionKind, ok);
    e.a = a;
    // Event::b is unsigned for SectionParam, so a negative b wraps here and ToString casts it
    // back: -1 is stored as 4294967295 and printed as -1.
    e.b = static_cast<uint32_t>(b);
    e.c = c;
    r->Add(std::move(e));
  }
}

void SectionParamRoutine(int32_t a, uint32_t b, int32_t c, int32_t d, void *u1, void *u2) {
  bool ok = false;
  if (Recorder *r = Recorder::Find(u1, u2, ok)) {
    Event e = Make(Event::Kind::SectionParam, ok);
    e.a = a;
    e.b = b;
    e.c = c;
    e.d = d;
    r->Add(std::move(e));
  }
}

}  // namespace

std::string Hex(const uint8_t *bytes, size_t n, const char *separator) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (i > 0) s += separator;
    s += buf;
  }
  return s;
}

std::string ToString(const Event &e) {
  std::string s;
  switch (e.kind) {
    case Event::Kind::Break:
      s = "Break " + std::to_string(e.breakKind) + " @" + std::to_string(e.position);
      break;
    case Event::Kind::Cell:
      switch (e.form) {
        case CellForm::None:
          s = "Cell none";
          break;
        case CellForm::Text:
          s = std::string(e.terminated ? "Cell \"" : "Cell unterminated \"") + Printable(e.text.data(), e.text.size()) +
              "\"";
          break;
        case CellForm::Int32:
          s = "Cell int " + std::to_string(e.intValue);
          break;
        case CellForm::FourBytes:
          s = "Cell four " + Hex(e.bytes);
          break;
        case CellForm::EightBytes:
          s = "Cell eight " + Hex(e.bytes);
          break;
        case CellForm::Raw:
          s = "Cell raw " + Hex(e.bytes);
          break;
      }
      break;
    case Event::Kind::FieldDefsBegin:
      s = "FieldDefsBegin";
      break;
    case Event::Kind::FieldDef: {
      const FieldInfo &i = e.info;
      s = "FieldDef " + Printable(i.fieldName, strnlen(i.fieldName, sizeof i.fieldName)) +
          " width=" + std::to_string(i.fieldWidth) + " form=" + std::to_string(i.valueForm) +
          " mode=" + std::to_string(i.numberMode) + " mark=" + std::to_string(i.numberMark) +
          " prec=" + std::to_string(i.precision) + " code=" + std::to_string(i.displayCode);
      if (i.infoSize != sizeof(FieldInfo)) s += " size=" + std::to_string(i.infoSize);
      break;
    }
    case Event::Kind::FieldDefsEnd:
      s = "FieldDefsEnd";
      break;
    case Event::Kind::SectionKind:
      s = "SectionKind " + std::to_string(e.a) + " " + std::to_string(static_cast<int32_t>(e.b)) + " " +
          std::to_string(e.c);
      break;
    case Event::Kind::SectionParam:
      s = "SectionParam " + std::to_string(e.a) + " " + std::to_string(e.b) + " " + std::to_string(e.c) + " " +
          std::to_string(e.d);
      break;
  }
  if (!e.userWordsOk) s += " !user";
  return s;
}

Recorder::Recorder() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  gRecorders.insert(this);
}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  gRecorders.erase(this);
}

void *Recorder::UserWord1() const { return const_cast<Recorder *>(this); }
// tag_ follows other data members, so its address differs from `this`. As the first member it
// would share that address, and Find could no longer tell swapped words from right ones.
void *Recorder::UserWord2() const { return const_cast<uint8_t *>(&tag_); }

// The seven signatures differ, so each is cast to the common OutRoutine type; the id is what tells
// the caller which signature to call through, and a case paired with the wrong routine would still
// compile.
OutRoutine Recorder::Routine(uint32_t id) {
  switch (id) {
    case DEZ_OUT_BREAK:
      return reinterpret_cast<OutRoutine>(&BreakRoutine);
    case DEZ_OUT_CELL:
      return reinterpret_cast<OutRoutine>(&CellRoutine);
    case DEZ_OUT_FIELD_DEFS_BEGIN:
      return reinterpret_cast<OutRoutine>(&FieldDefsBeginRoutine);
    case DEZ_OUT_FIELD_DEF:
      return reinterpret_cast<OutRoutine>(&FieldDefRoutine);
    case DEZ_OUT_FIELD_DEFS_END:
      return reinterpret_cast<OutRoutine>(&FieldDefsEndRoutine);
    case DEZ_OUT_SECTION_KIND:
      return reinterpret_cast<OutRoutine>(&SectionKindRoutine);
    case DEZ_OUT_SECTION_PARAM:
      return reinterpret_cast<OutRoutine>(&SectionParamRoutine);
    default:
      return nullptr;
  }
}

void Recorder::InstallRoutines(FilterProc *proc) {
  // Keep this list in step with Routine(): an id without a case there would install a null
  // routine.
  for (uint32_t id : {DEZ_OUT_BREAK, DEZ_OUT_CELL, DEZ_OUT_FIELD_DEFS_BEGIN, DEZ_OUT_FIELD_DEF, DEZ_OUT_FIELD_DEFS_END,
                      DEZ_OUT_SECTION_KIND, DEZ_OUT_SECTION_PARAM}) {
    VwSetSoRtn(id, Routine(id), proc);
  }
}

void Recorder::Install(FilterProc *proc) {
  InstallRoutines(proc);
  VwSetUser(UserWord1(), UserWord2(), proc);
}

// A recorder matches when either word is one of its two, in either place, so swapped words or a
// single wrong one still reach it, with `ok` false. If the words belong to two recorders, the one
// first in the set's order is taken. When nothing matches, `ok` is left as the caller set it.
Recorder *Recorder::Find(void *u1, void *u2, bool &ok) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  for (const Recorder *r : gRecorders) {
    const bool first = r->UserWord1() == u1 || r->UserWord2() == u1;
    const bool second = r->UserWord1() == u2 || r->UserWord2() == u2;
    if (first || second) {
      ok = r->UserWord1() == u1 && r->UserWord2() == u2;
      return const_cast<Recorder *>(r);
    }
  }
  ++gStrayCalls;
  return nullptr;
}

int64_t Recorder::StrayCalls() { return gStrayCalls.load(); }

void Recorder::Add(Event event) { events_.push_back(std::move(event)); }

int32_t Recorder::OnBreak(int32_t kind, uint32_t position, bool ok) {
  Event e = Make(Event::Kind::Break, ok);
  e.breakKind = kind;
  e.position = position;
  ++breakCalls_;
  if (kind == DEZ_BREAK_RECORD) ++recordEnds_;
  // Any kind of break starts the next record's cells at the first field definition again.
  cellIndex_ = 0;
  // Comes before the fixed answers, so that none of them can keep a runaway loop alive. With
  // maxBreaks at 100000, call 100001 is the first one forced to 1.
  if (breakCalls_ > maxBreaks) {
    runaway_ = true;
    e.answer = 1;
  } else if (auto it = breakAnswers_.find(static_cast<int>(breakCalls_)); it != breakAnswers_.end()) {
    e.answer = it->second;
  } else if (kind == DEZ_BREAK_RECORD && stopAfterRecords_ >= 0 && recordEnds_ == stopAfterRecords_) {
    // Only the K-th record end matches: a caller that goes on past it gets recordEndAnswer again.
    // K = 0 never matches, because recordEnds_ is already at least 1 here.
    e.answer = 1;
  } else {
    e.answer = kind == DEZ_BREAK_RECORD ? recordEndAnswer : endOfDataAnswer;
  }
  const int32_t answer = e.answer;
  // A runaway loop must not eat the memory; its first breaks are evidence enough.
  if (!runaway_ || events_.empty() || events_.back().kind != Event::Kind::Break) Add(std::move(e));
  return answer;
}

void Recorder::OnCell(const void *value, bool ok) {
  Event e = Make(Event::Kind::Cell, ok);
  // Null and raw cells take an index too, so the cells after them still meet their own field
  // definitions.
  const size_t index = cellIndex_++;
  const auto *p = static_cast<const uint8_t *>(value);
  if (value == nullptr) {
    e.form = CellForm::None;
  } else if (rawCellBytes > 0) {
    e.form = CellForm::Raw;
    e.bytes.assign(p, p + rawCellBytes);
  } else {
    uint32_t form = DEZ_FORM_TEXT;
    // Text is the reading for cells beyond the last field definition, as well as before any
    // section was seen.
    if (sectionSeen_ && index < section_.size()) form = section_[index].valueForm;
    switch (form) {
      case DEZ_FORM_INT32:
        e.form = CellForm::Int32;
        e.bytes.assign(p, p + 4);
        // memcpy needs no alignment of the value. It reads the machine's own byte order: 2a 00 00
        // 00 gives 42 on a little-endian one.
        std::memcpy(&e.intValue, p, 4);
        break;
      case DEZ_FORM_FOUR_BYTES:
        e.form = CellForm::FourBytes;
        e.bytes.assign(p, p + 4);
        break;
      case DEZ_FORM_EIGHT_BYTES:
        e.form = CellForm::EightBytes;
        e.bytes.assign(p, p + 8);
        break;
      default: {
        e.form = CellForm::Text;
        const char *text = static_cast<const char *>(value);
        // With 255 characters and a NUL, n is 255 and the text counts as terminated; with no NUL
        // in 256 bytes, n is 256 and it does not.
        const size_t n = strnlen(text, kMaxText);
        e.terminated = n < kMaxText;
        e.text.assign(text, n);
        break;
      }
    }
  }
  Add(std::move(e));
}

// Starts the forms afresh, so cells are read by the newest section alone. The index returns to 0
// here too, so the first cell lines up even when no break came before the section.
void Recorder::OnFieldDefsBegin(bool ok) {
  section_.clear();
  sectionSeen_ = true;
  cellIndex_ = 0;
  Add(Make(Event::Kind::FieldDefsBegin, ok));
}

void Recorder::OnFieldDef(const void *info, bool ok) {
  Event e = Make(Event::Kind::FieldDef, ok);
  std::memcpy(&e.info, info, sizeof e.info);
  section_.push_back(e.info);
  Add(std::move(e));
}

std::vector<std::string> Recorder::Lines() const {
  std::vector<std::string> lines;
  for (const Event &e : events_) lines.push_back(ToString(e));
  return lines;
}

std::string Recorder::Text() const {
  std::string s;
  for (const Event &e : events_) {
    if (!s.empty()) s += '\n';
    s += ToString(e);
  }
  return s;
}

std::vector<std::string> Recorder::CellLines() const {
  std::vector<std::string> lines;
  for (const Event &e : events_) {
    if (e.kind == Event::Kind::Cell) lines.push_back(ToString(e));
  }
  return lines;
}

// Break answers, the stop count, the public settings and the last section's field definitions
// stay. Call numbers and record ends count from 1 again, so the same policy applies to the next
// run.
void Recorder::Clear() {
  events_.clear();
  breakCalls_ = 0;
  recordEnds_ = 0;
  runaway_ = false;
  cellIndex_ = 0;
}

namespace {

// Casts without any lookup, so user word 1 must be a live Tape, as Tape::Install sets it.
Tape &TapeOf(void *u1) { return *static_cast<Tape *>(u1); }

int32_t TapeBreak(int32_t kind, uint32_t position, void *u1, void *) { return TapeOf(u1).OnBreak(kind, position); }
void TapeCell(const void *value, void *u1, void *) { TapeOf(u1).OnCell(value); }
void TapeFieldDefsBegin(void *u1, void *) { TapeOf(u1).lines.push_back("FieldDefsBegin"); }
void TapeFieldDef(const void *info, void *u1, void *) { TapeOf(u1).OnFieldDef(info); }
void TapeFieldDefsEnd(void *u1, void *) { TapeOf(u1).lines.push_back("FieldDefsEnd"); }
void TapeSectionKind(int32_t a, int32_t b, int32_t c, void *u1, void *) {
  TapeOf(u1).lines.push_back("SectionKind " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
}
void TapeSectionParam(int32_t a, uint32_t b, int32_t c, int32_t d, void *u1, void *) {
  TapeOf(u1).lines.push_back("SectionParam " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                             " " + std::to_string(d));
}

}  // namespace

void Tape::Install(FilterProc *proc) {
  VwSetSoRtn(DEZ_OUT_BREAK, reinterpret_cast<OutRoutine>(&TapeBreak), proc);
  VwSetSoRtn(DEZ_OUT_CELL, reinterpret_cast<OutRoutine>(&TapeCell), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_BEGIN, reinterpret_cast<OutRoutine>(&TapeFieldDefsBegin), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEF, reinterpret_cast<OutRoutine>(&TapeFieldDef), proc);
  VwSetSoRtn(DEZ_OUT_FIELD_DEFS_END, reinterpret_cast<OutRoutine>(&TapeFieldDefsEnd), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_KIND, reinterpret_cast<OutRoutine>(&TapeSectionKind), proc);
  VwSetSoRtn(DEZ_OUT_SECTION_PARAM, reinterpret_cast<OutRoutine>(&TapeSectionParam), proc);
  // The routines reach this tape by its address, so it must stay in place while the proc can call
  // them. None of them reads the second word.
  VwSetUser(this, nullptr, proc);
}

int32_t Tape::OnBreak(int32_t kind, uint32_t position) {
  cell_ = 0;
  // A loop that never ends would be a finding of its own; stop it rather than hang the test.
  if (lines.size() >= kMaxLines) {
    // Only breaks test the limit, so other calls may push `lines` past kMaxLines before this; the
    // break itself is not written.
    runaway = true;
    return 1;
  }
  lines.push_back("Break " + std::to_string(kind) + " @" + std::to_string(position));
  return kind == DEZ_BREAK_RECORD ? 0 : 1;
}

void Tape::OnCell(const void *value) {
  const size_t index = cell_++;
  const std::vector<uint32_t> &forms = forms_ != nullptr ? *forms_ : seenForms;
  const uint32_t form = index < forms.size() ? forms[index] : uint32_t{DEZ_FORM_TEXT};
  const auto *p = static_cast<const uint8_t *>(value);
  if (value == nullptr) {
    lines.push_back("Cell none");
  } else if (form == DEZ_FORM_INT32 || form == DEZ_FORM_FOUR_BYTES) {
    // Both four-byte forms show their bytes in stored order, unlike the Recorder's decimal for the
    // int form: 42 in little-endian storage reads `Cell 2a000000`.
    lines.push_back("Cell " + Hex(p, 4, ""));
  } else if (form == DEZ_FORM_EIGHT_BYTES) {
    lines.push_back("Cell " + Hex(p, 8, ""));
  } else {
    const auto *text = static_cast<const char *>(value);
    // No escaping here, unlike Printable: control bytes go into the line as they are, and a
    // missing NUL is not marked.
    lines.push_back("Cell \"" + std::string(text, strnlen(text, kMaxText)) + "\"");
  }
}

void Tape::OnFieldDef(const void *info) {
  FieldInfo f;
  std::memcpy(&f, info, sizeof f);
  seenForms.push_back(f.valueForm);
  // Bytes after the name's NUL are in the hex as well, so two tapes differ if any byte of the
  // struct does.
  lines.push_back("FieldDef " + std::string(f.fieldName, strnlen(f.fieldName, sizeof f.fieldName)) + " " +
                  Hex(reinterpret_cast<const uint8_t *>(&f), sizeof f, ""));
}

}  // namespace deztest
