// The in-memory host: file operations over byte vectors, the name lookup of open, the log and the faults.
#include "tests/support/MemHost.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace deztest {

namespace {

// `open` receives no file, so each live directory gets its own entry function, found by slot.
constexpr int kOpenSlots = 256;
// Guards gSlotOwner, which directories on different threads may claim, release and look up at the
// same time.
std::mutex gSlotMutex;
std::array<MemDirectory *, kOpenSlots> gSlotOwner{};

// The slot number is part of the function itself, so the address alone identifies the directory:
// files of the directory in slot 3 carry OpenThrough<3>.
template <int Slot>
int32_t OpenThrough(HostFile **out, int32_t kind, const void *request, int32_t flags) {
  MemDirectory *directory = nullptr;
  {
    // The lock covers only the lookup. DoOpen runs the beforeCall hook, and a hook that creates or
    // destroys a MemDirectory would block on this non-recursive mutex if it were still held.
    std::lock_guard<std::mutex> lock(gSlotMutex);
    directory = gSlotOwner[Slot];
  }
  return directory != nullptr ? directory->DoOpen(out, kind, request, flags) : -1;
}

using OpenFn = int32_t (*)(HostFile **, int32_t, const void *, int32_t);

// Expands 0 to kOpenSlots - 1 into one instantiation each, so that index i of the table holds the
// entry for slot i.
template <int... Slots>
constexpr std::array<OpenFn, sizeof...(Slots)> MakeOpenTable(std::integer_sequence<int, Slots...>) {
  return {&OpenThrough<Slots>...};
}
constexpr std::array<OpenFn, kOpenSlots> kOpenTable = MakeOpenTable(std::make_integer_sequence<int, kOpenSlots>{});

// Turns the pointer the filter holds back into the whole file. This works only while host sits at
// the very start of MemFile.
MemFile *Self(HostFile *file) { return reinterpret_cast<MemFile *>(file); }

int32_t CloseOp(HostFile *self) { return Self(self)->directory->DoClose(Self(self)); }
int32_t ReadOp(HostFile *self, void *buf, uint32_t size, uint32_t *count) {
  return Self(self)->directory->DoRead(Self(self), buf, size, count);
}
// The offset is widened as unsigned: 0xFFFFFFFF means 4294967295 bytes forward, not one byte back.
// Moving backwards from the current position or the end takes the 64-bit entry.
int32_t SeekOp(HostFile *self, int32_t origin, uint32_t offset) {
  return Self(self)->directory->DoSeek(Self(self), Op::Seek, origin, int64_t{offset});
}
int32_t TellOp(HostFile *self, uint32_t *pos) { return Self(self)->directory->DoTell(Self(self), Op::Tell, pos); }
int32_t GetInfoOp(HostFile *self, int32_t id, void *answer) {
  return Self(self)->directory->DoGetInfo(Self(self), id, answer);
}
int32_t Seek64Op(HostFile *self, int32_t origin, int64_t offset) {
  return Self(self)->directory->DoSeek(Self(self), Op::Seek64, origin, offset);
}
int32_t Tell64Op(HostFile *self, int64_t *pos) { return Self(self)->directory->DoTell(Self(self), Op::Tell64, pos); }

constexpr size_t kMaxRequestName = 4096;  // a name without its NUL within this many characters is cut here

std::string NarrowName(const char *name) {
  std::string out;
  for (size_t i = 0; name[i] != '\0' && i < kMaxRequestName; ++i) out.push_back(name[i]);
  return out;
}

// Units below 256 become one byte of the same value and larger ones become '?', so 0x0041 gives
// "A" and 0x0142 gives "?".
std::string WideName(const uint16_t *name) {
  std::string out;
  for (size_t i = 0; name[i] != 0 && i < kMaxRequestName; ++i) {
    out.push_back(name[i] < 256 ? static_cast<char>(name[i]) : '?');
  }
  return out;
}

}  // namespace

// Indexed by the enumerator's value, so the names must stay in the order of Op.
const char *OpName(Op op) {
  static const char *const kNames[kOpCount] = {"close", "read", "seek", "tell", "getInfo", "open", "seek64", "tell64"};
  return kNames[static_cast<int>(op)];
}

std::string ToString(const HostCall &c) {
  std::string s = OpName(c.op);
  switch (c.op) {
    case Op::Close:
      s += " " + c.file;
      break;
    case Op::Read:
      s += " " + c.file + " size=" + std::to_string(c.size) + " count=" + std::to_string(c.count);
      break;
    case Op::Seek:
    case Op::Seek64:
      s += " " + c.file + " origin=" + std::to_string(c.origin) + " offset=" + std::to_string(c.offset);
      break;
    case Op::Tell:
    case Op::Tell64:
      s += " " + c.file + " pos=" + std::to_string(c.offset);
      break;
    case Op::GetInfo:
      s += " " + c.file + " id=" + std::to_string(c.id);
      break;
    case Op::Open:
      s += " kind=" + std::to_string(c.kind);
      if (!c.file.empty()) s += " base=" + c.file;
      s += " \"" + c.request + "\"";
      if (c.wideName) s += " wide";
      s += " flags=" + std::to_string(c.flags);
      break;
  }
  s += " -> " + std::to_string(c.result);
  if (c.op == Op::Open && !c.opened.empty()) s += " (" + c.opened + ")";
  return s;
}

// Keeps the slash so that a file name can be appended directly: "dir/TABLE.DBD" gives "dir/", and
// a name without a slash gives an empty string.
std::string DirectoryOf(const std::string &name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Takes the lowest free slot. Slots are given back by the destructor, so the limit applies to
// directories alive at once, not to the total ever made.
MemDirectory::MemDirectory() {
  std::lock_guard<std::mutex> lock(gSlotMutex);
  for (int i = 0; i < kOpenSlots; ++i) {
    if (gSlotOwner[static_cast<size_t>(i)] == nullptr) {
      gSlotOwner[static_cast<size_t>(i)] = this;
      slot_ = i;
      return;
    }
  }
  throw std::runtime_error("MemDirectory: too many live directories");
}

// live_ holds raw pointers to files the filter opened and never closed, so they are deleted by
// hand. Host files belong to the smart pointers in hostFiles_.
MemDirectory::~MemDirectory() {
  for (MemFile *f : live_) delete f;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  gSlotOwner[static_cast<size_t>(slot_)] = nullptr;
}

// The bytes are shared and immutable. A file already open keeps its own reference, so replacing or
// removing the name affects later opens only.
void MemDirectory::AddFile(const std::string &name, std::vector<uint8_t> bytes) {
  files_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void MemDirectory::RemoveFile(const std::string &name) { files_.erase(name); }

bool MemDirectory::HasFile(const std::string &name) const { return files_.count(name) != 0; }

MemFile *MemDirectory::NewFile(const std::string &name, bool fromOpen) {
  auto *file = new MemFile;
  file->host.close = &CloseOp;
  file->host.read = &ReadOp;
  file->host.reserved = nullptr;
  file->host.seek = &SeekOp;
  file->host.tell = &TellOp;
  file->host.getInfo = &GetInfoOp;
  file->host.open = kOpenTable[static_cast<size_t>(slot_)];
  // Without 64-bit support both entries are null. The choice is made per file at creation, so
  // changing withSeek64 later leaves existing files as they were.
  file->host.seek64 = withSeek64 ? &Seek64Op : nullptr;
  file->host.tell64 = withSeek64 ? &Tell64Op : nullptr;
  file->directory = this;
  file->name = name;
  file->bytes = files_.at(name);
  file->fromOpen = fromOpen;
  return file;
}

// Bypasses DoOpen: the host's own file is neither counted nor logged as an open, and it stays out
// of live_, so it cannot show up as a leak. The returned pointer stays good when hostFiles_ grows,
// since the vector holds pointers to the files.
HostFile *MemDirectory::OpenHostFile(const std::string &name) {
  if (!HasFile(name)) return nullptr;
  hostFiles_.emplace_back(NewFile(name, false));
  return &hostFiles_.back()->host;
}

// Compares addresses without following the argument, so a foreign pointer simply gives null. A
// closed host file is still found, a closed file from open is not.
MemFile *MemDirectory::FileOf(HostFile *file) const {
  for (const auto &f : hostFiles_) {
    if (&f->host == file) return f.get();
  }
  for (MemFile *f : live_) {
    if (&f->host == file) return f;
  }
  return nullptr;
}

// n counts from 1, starting after the calls already made: after three reads, FailNth(Op::Read, 2)
// stores 5 and the fifth read fails. Several such faults can be pending for one operation, while
// FailFrom keeps only its latest start.
void MemDirectory::FailNth(Op op, int64_t n) { failAt_[static_cast<int>(op)].insert(Calls(op) + n); }
void MemDirectory::FailFrom(Op op, int64_t n) { failFrom_[static_cast<int>(op)] = Calls(op) + n; }
void MemDirectory::AllOnesOnOpenNth(int64_t n) { allOnesAt_.insert(Calls(Op::Open) + n); }

// The call counters are kept, so faults set afterwards still count from the calls made so far.
void MemDirectory::ClearFaults() {
  for (int i = 0; i < kOpCount; ++i) {
    failAt_[i].clear();
    failFrom_[i].reset();
  }
  allOnesAt_.clear();
}

int64_t MemDirectory::TotalCalls() const {
  int64_t total = 0;
  for (int64_t c : calls_) total += c;
  return total;
}

std::vector<std::string> MemDirectory::LogLines() const {
  std::vector<std::string> lines;
  for (const HostCall &c : log_) lines.push_back(ToString(c));
  return lines;
}

// Every operation passes here once, before it does anything. The hook runs before the counter
// moves, so a fault it sets with n = 1 hits this very call. For an open, file is the base file or
// null.
bool MemDirectory::TakeCall(Op op, MemFile *file) {
  if (beforeCall) beforeCall(file, op);
  const int i = static_cast<int>(op);
  const int64_t n = ++calls_[i];
  return failAt_[i].count(n) != 0 || (failFrom_[i] && n >= *failFrom_[i]);
}

// Call counts and faults work the same with logging off, since TakeCall keeps them apart from the
// log.
void MemDirectory::Record(HostCall call) {
  if (logging) log_.push_back(std::move(call));
}

int32_t MemDirectory::DoOpen(HostFile **out, int32_t kind, const void *request, int32_t flags) {
  HostCall call;
  call.op = Op::Open;
  call.kind = kind;
  call.flags = flags;
  MemFile *base = nullptr;
  std::string lookup;
  bool known = false;
  if (kind == DEZ_OPEN_PATH && request != nullptr) {
    call.request = NarrowName(static_cast<const char *>(request));
    lookup = call.request;
    known = true;
  } else if (kind == DEZ_OPEN_RELATIVE && request != nullptr) {
    const auto *relative = static_cast<const HostOpenRelative *>(request);
    // A relative open works only when its base is a file of this directory. With an unknown base
    // the name is still logged, but known stays false and the open fails.
    base = FileOf(relative->base);
    if (base != nullptr) call.file = base->name;
    if (relative->name != nullptr) {
      // The request does not say how wide its characters are. The directory's own wide-name answer
      // decides, so the name is read in the width the filter was told to use.
      call.wideName = wideNameInfoAnswer == 4;
      call.request = call.wideName ? WideName(static_cast<const uint16_t *>(relative->name))
                                   : NarrowName(static_cast<const char *>(relative->name));
      known = base != nullptr;
      // Base "dir/TABLE.DBD" with name "TABLE.dbm" looks up "dir/TABLE.dbm".
      lookup = DirectoryOf(call.file) + call.request;
    }
  }
  const bool fail = TakeCall(Op::Open, base);
  // TakeCall has already moved the counter, so Calls gives the number of this open.
  const bool allOnes = allOnesAt_.count(Calls(Op::Open)) != 0;
  call.result = -1;
  // A failure fault wins over an all-ones fault. The all-ones answer reports success without
  // needing the file to exist, and it enters neither live_ nor opened_ because there is no file
  // behind it.
  if (!fail && allOnes) {
    *out = reinterpret_cast<HostFile *>(~uintptr_t{0});
    call.result = 0;
    call.opened = "all ones";
  } else if (!fail && known && out != nullptr && HasFile(lookup)) {
    MemFile *file = NewFile(lookup, true);
    live_.insert(file);
    ++opened_;
    *out = &file->host;
    call.result = 0;
    call.opened = lookup;
  }
  // Saved first, because call is moved into the log on the next line.
  const int32_t result = call.result;
  Record(std::move(call));
  return result;
}

int32_t MemDirectory::DoClose(MemFile *file) {
  // A failing close still releases the file: the filter ignores the result, and a leak would only
  // blur the leak count.
  const bool fail = TakeCall(Op::Close, file);
  HostCall call;
  call.op = Op::Close;
  call.file = file->name;
  call.result = fail ? -1 : 0;
  Record(std::move(call));
  // Files from open are freed here, so the filter's pointer is dead after any close. Host files
  // are only marked, which keeps them readable for the test and lets a second close be counted.
  if (file->fromOpen) {
    live_.erase(file);
    ++closed_;
    delete file;
  } else {
    if (file->closed) ++badCloses_;
    file->closed = true;
  }
  return fail ? -1 : 0;
}

int32_t MemDirectory::DoRead(MemFile *file, void *buf, uint32_t size, uint32_t *count) {
  const bool fail = TakeCall(Op::Read, file);
  HostCall call;
  call.op = Op::Read;
  call.file = file->name;
  call.size = size;
  call.result = -1;
  // A failing read leaves the buffer, the count and the position untouched.
  if (!fail) {
    // The jump is used up by the first read that does not fail, and later reads carry on from the
    // new position.
    if (file->jumpBeforeRead) {
      file->position = *file->jumpBeforeRead;
      file->jumpBeforeRead.reset();
    }
    const int64_t fileSize = static_cast<int64_t>(file->bytes->size());
    // A position at or past the end gives 0 available bytes, so the read succeeds with a count of
    // 0.
    const int64_t available = file->position < fileSize ? fileSize - file->position : 0;
    // The smallest limit wins: size 4096 with maxReadBytes 1000 and 300 bytes left reads 300. A
    // low maxReadBytes forces short reads in the middle of a file.
    const auto n = static_cast<uint32_t>(std::min<int64_t>({int64_t{size}, int64_t{maxReadBytes}, available}));
    if (n > 0) std::memcpy(buf, file->bytes->data() + file->position, n);
    file->position += n;
    if (count != nullptr) *count = n;
    call.count = n;
    call.result = 0;
  }
  const int32_t result = call.result;
  Record(std::move(call));
  return result;
}

int32_t MemDirectory::DoSeek(MemFile *file, Op op, int32_t origin, int64_t offset) {
  const bool fail = TakeCall(op, file);
  HostCall call;
  call.op = op;
  call.file = file->name;
  call.origin = origin;
  call.offset = offset;
  call.result = -1;
  if (!fail) {
    // An unknown origin leaves the target at -1 and fails like a negative position. In a file of
    // 100 bytes, origin 2 with offset -30 moves to 70, while -130 gives -30, fails and keeps the
    // old position. Targets past the end are accepted.
    int64_t target = -1;
    if (origin == 0) target = offset;
    if (origin == 1) target = file->position + offset;
    if (origin == 2) target = static_cast<int64_t>(file->bytes->size()) + offset;
    if (target >= 0) {
      file->position = target;
      call.result = 0;
    }
  }
  const int32_t result = call.result;
  Record(std::move(call));
  return result;
}

// Serves both widths, and op tells which integer type pos points at: 4 bytes for Tell, 8 for
// Tell64.
int32_t MemDirectory::DoTell(MemFile *file, Op op, void *pos) {
  const bool fail = TakeCall(op, file);
  HostCall call;
  call.op = op;
  call.file = file->name;
  call.result = -1;
  if (!fail && pos != nullptr) {
    if (op == Op::Tell) {
      // Keeps the low 32 bits only: position 4294967301 is answered as 5, while the log shows the
      // full value.
      const auto where = static_cast<uint32_t>(file->position);
      std::memcpy(pos, &where, sizeof where);
    } else {
      const int64_t where = file->position;
      std::memcpy(pos, &where, sizeof where);
    }
    call.offset = file->position;
    call.result = 0;
  }
  const int32_t result = call.result;
  Record(std::move(call));
  return result;
}

int32_t MemDirectory::DoGetInfo(MemFile *file, int32_t id, void *answer) {
  const bool fail = TakeCall(Op::GetInfo, file);
  HostCall call;
  call.op = Op::GetInfo;
  call.file = file->name;
  call.id = id;
  call.result = -1;
  // Ids other than these two answer -1. For the 64-bit question the result code is the whole
  // answer and the buffer is not written.
  if (!fail) {
    if (id == DEZ_INFO_SEEK64) {
      call.result = seek64InfoResult;
    } else if (id == DEZ_INFO_WIDE_NAME) {
      call.result = wideNameInfoResult;
      // The buffer is filled only when the result is 0, so a refusal leaves the caller's value as
      // it was.
      if (call.result == 0 && answer != nullptr) std::memcpy(answer, &wideNameInfoAnswer, sizeof wideNameInfoAnswer);
    }
  }
  const int32_t result = call.result;
  Record(std::move(call));
  return result;
}

}  // namespace deztest
