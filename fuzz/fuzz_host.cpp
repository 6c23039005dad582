// fuzz_host: a table as in fuzz_table, with a header in front (HostScript, FuzzInput.h) that chooses
// how the host answers (option 112, getInfo 14 and 24, seek64 present or not, short reads, a failing
// n-th call of one kind, a file moved behind the stream's back, the name given to VwStreamOpen) and
// which entry point calls follow VwStreamOpen: VwStreamRead, VwStreamReadRecord at chosen positions,
// VwGetData / VwSetData, VwStreamSection and VwStreamOpen again. Every output call is checked as it
// happens.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "fuzz/HostChecks.h"
#include "fuzz/OutputChecker.h"
#include "fuzz/ValueOracle.h"
#include "tests/support/Convert.h"
#include "tests/support/NativeFaults.h"

namespace {

using deztest::MemDirectory;
using deztest::MemFile;
using deztest::Op;

void ApplyFault(MemDirectory &directory, uint8_t kind, int64_t at) {
  if (kind == 0 || at == 0) return;
  if (kind <= deztest::kOpCount) {
    directory.FailNth(static_cast<Op>(kind - 1), at);
  } else if (kind == 9) {
    deztest::FailNativeAllocAt(at);
  } else if (kind == 10) {
    deztest::FailOptionReadAt(at);
  } else {
    directory.AllOnesOnOpenNth(at);
  }
}

// A host that moves a file between calls: the stream must find out with tell and seek back. Moving
// the file that is about to be read would make the host wrong, not the filter, so that is left out.
struct Mover {
  MemDirectory *directory = nullptr;
  HostFile *definition = nullptr;
  Op op = Op::Close;
  int64_t at = 0;
  int64_t seen = 0;
  bool onDefinition = false;
  int64_t to = 0;

  void Before(MemFile *file, Op called) {
    if (called != op || ++seen != at || definition == nullptr) return;
    MemFile *target = onDefinition ? directory->FileOf(definition) : file;
    if (target == nullptr || (called == Op::Read && target == file)) return;
    target->position = to;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const dezfuzz::HostScript script = dezfuzz::DecodeScript(bytes, size);
  const size_t skip = size < dezfuzz::kScriptSize ? size : dezfuzz::kScriptSize;
  dezfuzz::TableInput input = dezfuzz::SplitTable(bytes + skip, size - skip);
  std::string ownName;
  const bool namedByInput = dezfuzz::SplitName(input, ownName);
  const int64_t nativeLive = deztest::NativeStats().live;

  auto mover = std::make_shared<Mover>();
  deztest::ConvertOptions options;
  options.definitionName = "dir/TABLE.DBD";
  options.dataName = script.upperCaseData ? "dir/TABLE.DBM" : "dir/TABLE.dbm";
  options.withDataFile = !script.noDataFile;
  const char *openName = namedByInput ? ownName.c_str() : dezfuzz::kOpenNames[script.openName];
  options.openName = openName;
  if (script.withOption) options.bufferKib = script.optionKib;
  options.setupDirectory = [&script, mover](MemDirectory &directory) {
    directory.logging = false;
    directory.maxReadBytes = script.maxRead != 0 ? script.maxRead : UINT32_MAX;
    directory.seek64InfoResult = script.seek64Refused ? 1 : 0;
    directory.wideNameInfoResult = script.wideInfoFails ? -1 : 0;
    directory.wideNameInfoAnswer = script.wideNames ? 4 : 0;
    directory.withSeek64 = !script.noSeek64;
    ApplyFault(directory, script.faultKind, script.faultAt);
    ApplyFault(directory, script.secondFaultKind, script.secondFaultAt);
    if (script.moveOp != 0) {
      mover->directory = &directory;
      mover->op = static_cast<Op>(script.moveOp - 1);
      mover->at = script.moveAt;
      mover->onDefinition = script.moveDefinition;
      mover->to = script.moveTo;
      directory.beforeCall = [mover](MemFile *file, Op op) { mover->Before(file, op); };
    }
  };

  const std::vector<uint8_t> *data = script.noDataFile ? nullptr : &input.data;
  {
    deztest::Session session(input.definition, input.data, options);
    mover->definition = session.hostFile();
    dezfuzz::OutputChecker checker(data);
    const bool faultFree = (script.faultKind == 0 || script.faultAt == 0) &&
                           (script.secondFaultKind == 0 || script.secondFaultAt == 0) && script.maxRead == 0;
    const std::vector<uint8_t> noData;
    dezfuzz::ValueOracle oracle(input.definition, script.noDataFile ? noData : input.data, faultFree);
    checker.SetOracle(&oracle);
    checker.policy.recordEndBits = script.recordEndBits;
    checker.policy.high = script.answerHigh;
    checker.policy.endOfDataAnswer = script.endOfDataAnswer;
    checker.Install(session.proc());
    const bool hadStream = session.stream() != nullptr;
    BufStream *stream = session.stream();

    FilterInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const int32_t status = checker.Open(stream, openName, &info);
    if (session.proc() != nullptr && (status == DEZ_STATUS_OK || script.ignoreStatus)) {
      if (!script.skipSection) checker.Section(stream);
      uint8_t save[8] = {};
      const int steps = script.stepCount != 0 ? script.stepCount : 1;
      for (int i = 0; i < steps; ++i) {
        const dezfuzz::Step step = script.stepCount != 0 ? script.steps[i] : dezfuzz::Step::kRead;
        const uint32_t arg = script.stepArgs[i];
        switch (step) {
          case dezfuzz::Step::kRead:
            checker.Read(stream);
            break;
          case dezfuzz::Step::kReadRecord:
            checker.ReadRecord(stream, arg);
            break;
          case dezfuzz::Step::kReadSame:
            checker.ReadRecord(stream, checker.lastRecordPosition());
            break;
          case dezfuzz::Step::kGetData:
            VwGetData(save, session.proc());
            break;
          case dezfuzz::Step::kSetData:
            VwSetData(save, session.proc());
            break;
          case dezfuzz::Step::kSetPosition: {
            uint8_t moved[8];
            std::memcpy(moved, &arg, 4);
            std::memcpy(moved + 4, save + 4, 4);
            VwSetData(moved, session.proc());
            break;
          }
          case dezfuzz::Step::kSection:
            checker.Section(stream);
            break;
          case dezfuzz::Step::kReopen:
            if (checker.Open(stream, openName, &info) != DEZ_STATUS_OK && !script.ignoreStatus) i = steps;
            break;
        }
      }
    }
    session.Finish();
    deztest::FailNativeAllocAt(0);
    deztest::FailOptionReadAt(0);
    dezfuzz::ExpectHostReleased(session, hadStream, nativeLive);
  }
  return 0;
}
