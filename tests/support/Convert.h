// Convert: drives the filter's C entry points over an in-memory table in the order a host uses them:
// VwAllocProc, VwLocalUp, the recorder installed, VwStreamOpen, VwStreamSection, VwStreamRead (or steps
// of the caller's), VwLocalDown with the host's file closed afterwards, VwFreeProc. A Session does one
// table step by step; Convert does a whole table and returns what the host saw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter/DezFilter.h"
#include "tests/support/MemHost.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace deztest {

struct ConvertOptions {
  std::string definitionName = "dir/TABLE.DBD";        // the host file's name in the directory
  std::optional<std::string> openName;                 // the name given to VwStreamOpen; absent: definitionName
  std::string dataName = "dir/TABLE.dbm";              // the data file's name in the directory
  bool withDataFile = true;                            // false: the directory holds no data file
  std::optional<uint32_t> bufferKib;                   // option 112 while the session lives; absent: no option
  std::function<void(MemDirectory &)> setupDirectory;  // settings and faults, before VwAllocProc
  std::function<void(Recorder &)> setupRecorder;       // break policy and copying, before VwAllocProc
};

class Session {
 public:
  // Builds the directory and the recorder, runs VwAllocProc and VwLocalUp on the host's definition file
  // and installs the recorder. When VwAllocProc answers null, proc is null and every step does nothing.
  Session(const Bytes &definition, const Bytes &data, ConvertOptions options = {});
  Session(const TableFiles &files, ConvertOptions options = {});
  // Finish, if not done yet.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  int32_t Open();                         // VwStreamOpen; the status, or -1 without a FilterProc
  int32_t Section();                      // VwStreamSection
  int32_t Read();                         // VwStreamRead
  int32_t ReadRecord(uint32_t position);  // VwStreamReadRecord
  // Finish: VwLocalDown, close of the host's file, VwFreeProc, option 112 removed. Idempotent.
  void Finish();

  MemDirectory &directory() { return *directory_; }
  Recorder &recorder() { return *recorder_; }
  FilterProc *proc() const { return proc_; }
  BufStream *stream() const { return stream_; }
  HostFile *hostFile() const { return hostFile_; }
  FilterInfo &filterInfo() { return info_; }
  // The HostFile that VwLocalDown handed back (valid after Finish).
  HostFile *returnedFile() const { return returnedFile_; }
  // The status of the last Open, or -1 before one.
  int32_t lastOpenStatus() const { return lastOpenStatus_; }

 private:
  ConvertOptions options_;
  std::unique_ptr<MemDirectory> directory_;
  std::unique_ptr<Recorder> recorder_;
  FilterProc *proc_ = nullptr;
  BufStream *stream_ = nullptr;
  HostFile *hostFile_ = nullptr;
  HostFile *returnedFile_ = nullptr;
  FilterInfo info_{};
  int32_t lastOpenStatus_ = -1;
  bool finished_ = false;
};

struct ConvertResult {
  int32_t status = -1;  // the last VwStreamOpen status; -1 when there was none
  FilterInfo info{};    // as VwStreamOpen left it
  std::vector<Event> events;
  std::vector<std::string> lines;  // the events rendered
  std::vector<HostCall> hostCalls;
  int64_t liveFiles = 0;  // files opened by the filter and not closed, after the session
  bool runaway = false;   // the recorder stopped a break loop
};

// Convert: open, then (when the status is 0) the section and VwStreamRead. With `steps`, the steps
// after VwAllocProc / VwLocalUp are the caller's instead (the Session is finished afterwards).
ConvertResult Convert(const TableFiles &files, const ConvertOptions &options = {},
                      const std::function<void(Session &)> &steps = {});
ConvertResult Convert(const Bytes &definition, const Bytes &data, const ConvertOptions &options = {},
                      const std::function<void(Session &)> &steps = {});

}  // namespace deztest
