// MemHost: an in-memory host for the filter's file operations. A MemDirectory holds named files (bytes)
// and hands out MemFile objects whose first member is the HostFile the filter calls. Every operation on
// every file of the directory is logged and counted, and faults can be injected per operation kind.
// Files made by OpenHostFile belong to the directory; files made by the `open` operation are heap objects
// freed by their `close` (the directory frees leftovers when it dies, after a test saw LiveFiles()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/DezFilter.h"

namespace deztest {

class MemDirectory;

using Bytes = std::vector<uint8_t>;  // the same alias as in TableBuilder.h

enum class Op { Close, Read, Seek, Tell, GetInfo, Open, Seek64, Tell64 };
inline constexpr int kOpCount = 8;
const char *OpName(Op op);

// HostCall: one logged operation and its arguments. Members that do not apply to the op are left 0/empty.
struct HostCall {
  Op op = Op::Close;
  std::string file;  // the file the op ran on; for open, the base file of kind 9 (else empty)
  int32_t result = 0;
  int32_t origin = 0;     // seek, seek64
  int64_t offset = 0;     // seek, seek64: the offset asked; tell, tell64: the position answered
  uint32_t size = 0;      // read: bytes asked
  uint32_t count = 0;     // read: bytes delivered
  int32_t kind = 0;       // open
  int32_t flags = 0;      // open
  std::string request;    // open: the name as requested (16-bit names converted to 8 bits)
  bool wideName = false;  // open: the request's name was read as 16-bit characters
  std::string opened;     // open: the directory name that was found (empty when none)
  int32_t id = 0;         // getInfo
};
// ToString: one line, e.g. `read dir/T.DBD size=2048 count=100 -> 0` or `open kind=9 "T.dbm" -> -1`.
std::string ToString(const HostCall &call);

// MemFile: the host's file object. `host` must stay the first member: the filter only sees &host.
struct MemFile {
  HostFile host;
  MemDirectory *directory = nullptr;
  std::string name;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t position = 0;                   // where the next read starts; tests may move it
  std::optional<int64_t> jumpBeforeRead;  // one-shot: the next read first moves the position here
  bool fromOpen = false;                  // made by the `open` operation (heap object, freed by close)
  bool closed = false;                    // a directory-owned file that saw close
};

class MemDirectory {
 public:
  MemDirectory();
  ~MemDirectory();
  MemDirectory(const MemDirectory &) = delete;
  MemDirectory &operator=(const MemDirectory &) = delete;

  // AddFile: (re)places a file; files already open keep the bytes they had.
  void AddFile(const std::string &name, std::vector<uint8_t> bytes);
  void RemoveFile(const std::string &name);
  bool HasFile(const std::string &name) const;

  // OpenHostFile: a file of the directory as the host hands it to the filter (owned by the directory,
  // not counted as opened). Null when no such file exists.
  HostFile *OpenHostFile(const std::string &name);
  // FileOf: the MemFile behind a HostFile of this directory, or null.
  MemFile *FileOf(HostFile *file) const;

  // Settings, read on every call.
  uint32_t maxReadBytes = UINT32_MAX;  // short reads: at most this many bytes per read
  int32_t seek64InfoResult = 0;        // getInfo 24 result (0: seek64 and tell64 may be used)
  int32_t wideNameInfoResult = 0;      // getInfo 14 result
  uint32_t wideNameInfoAnswer = 0;     // getInfo 14 answer; 4 makes kind 9 names 16-bit
  bool withSeek64 = true;              // files made from now on carry seek64 / tell64 (else null)
  bool logging = true;                 // append to Log(); counters run either way
  // A hook run at the start of every operation, before faults; it may move files or change settings.
  std::function<void(MemFile *file, Op op)> beforeCall;

  // Faults, counted per kind across the directory, 1-based from the time they are set. A failing call
  // returns -1 and changes nothing.
  void FailNth(Op op, int64_t n);    // only the n-th call of `op` from now
  void FailFrom(Op op, int64_t n);   // the n-th call from now and every later one
  void AllOnesOnOpenNth(int64_t n);  // the n-th open from now answers 0 with a file of all ones
  void ClearFaults();

  // Counters and the log.
  int64_t Calls(Op op) const { return calls_[static_cast<int>(op)]; }
  int64_t TotalCalls() const;
  int64_t OpenedFiles() const { return opened_; }  // successful opens by the `open` operation
  int64_t ClosedFiles() const { return closed_; }  // closes of such files
  int64_t LiveFiles() const { return static_cast<int64_t>(live_.size()); }
  int64_t BadCloses() const { return badCloses_; }  // close of a directory file that was closed already
  const std::vector<HostCall> &Log() const { return log_; }
  std::vector<std::string> LogLines() const;
  void ClearLog() { log_.clear(); }

  // For the operation trampolines; not for tests.
  int32_t DoOpen(HostFile **out, int32_t kind, const void *request, int32_t flags);
  int32_t DoClose(MemFile *file);
  int32_t DoRead(MemFile *file, void *buf, uint32_t size, uint32_t *count);
  int32_t DoSeek(MemFile *file, Op op, int32_t origin, int64_t offset);
  int32_t DoTell(MemFile *file, Op op, void *pos);
  int32_t DoGetInfo(MemFile *file, int32_t id, void *answer);

 private:
  MemFile *NewFile(const std::string &name, bool fromOpen);
  bool TakeCall(Op op, MemFile *file);  // counts the call; true when it must fail
  void Record(HostCall call);

  int slot_ = -1;  // index of this directory's `open` trampoline
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
  std::vector<std::unique_ptr<MemFile>> hostFiles_;
  std::set<MemFile *> live_;
  int64_t calls_[kOpCount] = {};
  std::set<int64_t> failAt_[kOpCount];
  std::optional<int64_t> failFrom_[kOpCount];
  std::set<int64_t> allOnesAt_;
  int64_t opened_ = 0;
  int64_t closed_ = 0;
  int64_t badCloses_ = 0;
  std::vector<HostCall> log_;
};

// Directory: the part of a name up to and including its last '/', or empty.
std::string DirectoryOf(const std::string &name);

}  // namespace deztest
