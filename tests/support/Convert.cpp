// The host's call order over an in-memory table.
#include "tests/support/Convert.h"

#include "host/HostServices.h"

namespace deztest {

// options_ is initialised first and the body reads only options_, because the parameter has been
// moved from by then.
Session::Session(const Bytes &definition, const Bytes &data, ConvertOptions options)
    : options_(std::move(options)),
      directory_(std::make_unique<MemDirectory>()),
      recorder_(std::make_unique<Recorder>()) {
  directory_->AddFile(options_.definitionName, definition);
  if (options_.withDataFile) directory_->AddFile(options_.dataName, data);
  // Runs after the table's files are added, so the callback can replace or remove them. No call
  // has been counted yet, so a fault set here for the nth call means the nth of the session.
  if (options_.setupDirectory) options_.setupDirectory(*directory_);
  if (options_.setupRecorder) options_.setupRecorder(*recorder_);
  dezhost::SetBufferOption(options_.bufferKib);
  hostFile_ = directory_->OpenHostFile(options_.definitionName);
  proc_ = VwAllocProc();
  // hostFile_ is already open at this point, and Finish closes it even though there is no proc.
  if (proc_ == nullptr) return;
  VwLocalUp(hostFile_, &stream_, proc_);
  recorder_->Install(proc_);
}

Session::Session(const TableFiles &files, ConvertOptions options)
    : Session(files.definition, files.data, std::move(options)) {}

Session::~Session() { Finish(); }

int32_t Session::Open() {
  if (proc_ == nullptr) return -1;
  // openName changes only the name passed to VwStreamOpen. The host's file is still the one stored
  // under definitionName.
  const std::string &name = options_.openName ? *options_.openName : options_.definitionName;
  lastOpenStatus_ = VwStreamOpen(stream_, 0, name.c_str(), &info_, proc_);
  return lastOpenStatus_;
}

int32_t Session::Section() { return proc_ != nullptr ? VwStreamSection(stream_, proc_) : -1; }
int32_t Session::Read() { return proc_ != nullptr ? VwStreamRead(stream_, proc_) : -1; }
int32_t Session::ReadRecord(uint32_t position) {
  return proc_ != nullptr ? VwStreamReadRecord(stream_, position, proc_) : -1;
}

void Session::Finish() {
  if (finished_) return;
  finished_ = true;
  if (proc_ != nullptr) {
    // The stream goes down while its proc still exists, and the host's file is closed only after
    // both are gone. The returned pointer goes to its own member, so the close below does not
    // depend on what came back.
    VwLocalDown(stream_, &returnedFile_);
    stream_ = nullptr;
    VwFreeProc(proc_);
    proc_ = nullptr;
  }
  if (hostFile_ != nullptr) hostFile_->close(hostFile_);
  dezhost::SetBufferOption(std::nullopt);
}

ConvertResult Convert(const TableFiles &files, const ConvertOptions &options,
                      const std::function<void(Session &)> &steps) {
  return Convert(files.definition, files.data, options, steps);
}

ConvertResult Convert(const Bytes &definition, const Bytes &data, const ConvertOptions &options,
                      const std::function<void(Session &)> &steps) {
  ConvertResult result;
  Session session(definition, data, options);
  // With steps, the status is that of the last Open they made, and stays -1 if they made none.
  if (steps) {
    steps(session);
  } else if (session.Open() == DEZ_STATUS_OK) {
    session.Section();
    session.Read();
  }
  result.status = session.lastOpenStatus();
  result.info = session.filterInfo();
  // Finishing before collecting puts the closes of the shutdown into the host log and makes
  // liveFiles count only what was still open afterwards.
  session.Finish();
  result.events = session.recorder().Events();
  result.lines = session.recorder().Lines();
  result.hostCalls = session.directory().Log();
  result.liveFiles = session.directory().LiveFiles();
  result.runaway = session.recorder().runaway();
  return result;
}

}  // namespace deztest
