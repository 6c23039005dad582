// FuzzInput: how a fuzz input is laid out, shared by the targets and the seed generator. A table input
// is the definition file's bytes, a separator line and the data file's bytes; a host input puts a fixed
// header of host answers and entry point calls (HostScript) in front of a table input. Decoding accepts
// any bytes: a missing separator means an empty data file, a short header reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dezfuzz {

using Bytes = std::vector<uint8_t>;

// A line that no definition file of the builder contains, so that mutations on either side of it stay
// on their side.
inline constexpr std::string_view kDataSeparator = "\n--dez-data--\n";

struct TableInput {
  Bytes definition;
  Bytes data;
};

// SplitTable: the bytes before the first separator are the definition file, the bytes after it the
// data file; without a separator everything is the definition file.
inline TableInput SplitTable(const uint8_t *bytes, size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(bytes), size);
  const size_t at = all.find(kDataSeparator);
  TableInput in;
  if (at == std::string_view::npos) {
    in.definition.assign(bytes, bytes + size);
  } else {
    in.definition.assign(bytes, bytes + at);
    in.data.assign(bytes + at + kDataSeparator.size(), bytes + size);
  }
  return in;
}

inline Bytes JoinTable(const Bytes &definition, const Bytes &data) {
  Bytes out(definition);
  out.insert(out.end(), kDataSeparator.begin(), kDataSeparator.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// In a host input, a second separator line may follow the data file; the bytes after it (up to a NUL)
// are the name given to VwStreamOpen instead of one of kOpenNames.
inline constexpr std::string_view kNameSeparator = "\n--dez-name--\n";

// SplitName: takes the name off the end of the data file; false when there is none.
inline bool SplitName(TableInput &in, std::string &name) {
  const std::string_view data(reinterpret_cast<const char *>(in.data.data()), in.data.size());
  const size_t at = data.find(kNameSeparator);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = data.substr(at + kNameSeparator.size());
  name.assign(rest.substr(0, rest.find('\0')));
  in.data.resize(at);
  return true;
}

// The entry point calls a host input may make after VwStreamOpen (and VwStreamSection, unless skipped).
enum class Step : uint8_t {
  kRead = 0,         // VwStreamRead
  kReadRecord = 1,   // VwStreamReadRecord at the step's argument
  kReadSame = 2,     // VwStreamReadRecord at the position the last record end reported
  kGetData = 3,      // VwGetData into the save area
  kSetData = 4,      // VwSetData from the save area
  kSetPosition = 5,  // VwSetData with the step's argument as recordPos, recordCount from the save area
  kSection = 6,      // VwStreamSection again
  kReopen = 7,       // VwStreamOpen again on the same FilterProc
};
inline constexpr int kStepKinds = 8;
inline constexpr int kMaxSteps = 8;

// Fault kinds of HostScript::faultKind: 1 to 8 fail the n-th host file operation of that kind (close,
// read, seek, tell, getInfo, open, seek64, tell64), 9 the n-th native allocation, 10 the n-th option
// read, 11 makes the n-th open answer a file of all ones.
inline constexpr int kFaultKinds = 12;

// The names a host input may give VwStreamOpen; the table's files are always dir/TABLE.DBD and
// dir/TABLE.dbm (or .DBM).
inline constexpr const char *kOpenNames[] = {
    "dir/TABLE.DBD",      // found by its full name
    "C:\\db\\TABLE.DBD",  // full name fails, the bare name is opened next to the definition file
    "TABLE.DBD",          // likewise, without any directory
    "dir/TABLE",          // no extension: status 12
    "dir/TABLE.",         // a dot at the end gains the whole extension
    "dir/TABLE.x.DBD",    // only the last dot counts: dir/TABLE.x.dbm does not exist
};
inline constexpr int kOpenNameCount = sizeof kOpenNames / sizeof kOpenNames[0];

struct HostScript {
  // Flags.
  bool withOption = false;      // option 112 answers optionKib
  bool noSeek64 = false;        // the host's files carry no seek64 / tell64
  bool seek64Refused = false;   // getInfo 24 answers nonzero
  bool wideInfoFails = false;   // getInfo 14 fails
  bool wideNames = false;       // getInfo 14 answers 4: relative opens take 16-bit names
  bool upperCaseData = false;   // the data file is dir/TABLE.DBM
  bool noDataFile = false;      // the directory holds no data file
  bool ignoreStatus = false;    // go on after a nonzero VwStreamOpen status (a careless host)
  bool skipSection = false;     // no VwStreamSection before the steps
  bool moveDefinition = false;  // the position move hits the definition file, not the called one
  uint8_t optionKib = 0;        // 0 to 15
  uint8_t maxRead = 0;          // short reads: at most this many bytes per read; 0 no limit
  uint8_t faultKind = 0;        // 0 none, else see kFaultKinds
  uint16_t faultAt = 0;         // 1-based call number
  uint8_t secondFaultKind = 0;
  uint8_t secondFaultAt = 0;
  uint8_t moveOp = 0;  // 0 none; else 1 + Op: before the moveAt-th call of that op, move a file
  uint8_t moveAt = 0;
  uint16_t moveTo = 0;          // the position the moved file is left at
  uint8_t openName = 0;         // index into kOpenNames
  uint8_t recordEndBits = 0;    // bit k % 8: the k-th record end answers nonzero
  uint8_t answerHigh = 0;       // added to every OutBreak answer above the low 16 bits
  uint8_t endOfDataAnswer = 0;  // kind 2 answer outside VwStreamRead (inside it is always 1)
  uint8_t stepCount = 0;        // 0: one VwStreamRead
  Step steps[kMaxSteps] = {};
  uint32_t stepArgs[kMaxSteps] = {};
};

inline constexpr size_t kScriptSize = 16 + 5 * kMaxSteps;

inline HostScript DecodeScript(const uint8_t *bytes, size_t size) {
  uint8_t h[kScriptSize] = {};
  for (size_t i = 0; i < kScriptSize && i < size; ++i) h[i] = bytes[i];
  HostScript s;
  s.withOption = h[0] & 1;
  s.noSeek64 = h[0] & 2;
  s.seek64Refused = h[0] & 4;
  s.wideInfoFails = h[0] & 8;
  s.wideNames = h[0] & 16;
  s.upperCaseData = h[0] & 32;
  s.noDataFile = h[0] & 64;
  s.ignoreStatus = h[0] & 128;
  s.skipSection = h[1] & 16;
  s.moveDefinition = h[1] & 32;
  s.optionKib = h[1] & 15;
  s.maxRead = h[2];
  s.faultKind = h[3] % kFaultKinds;
  s.faultAt = static_cast<uint16_t>(h[4] | (h[5] << 8));
  s.secondFaultKind = h[6] % kFaultKinds;
  s.secondFaultAt = h[7];
  s.moveOp = h[8] % 9;
  s.moveAt = h[9];
  s.moveTo = static_cast<uint16_t>(h[10] | (h[11] << 8));
  s.openName = h[12] % kOpenNameCount;
  s.recordEndBits = h[13];
  s.answerHigh = h[14];
  s.endOfDataAnswer = h[15];
  // The step count shares its byte with the steps' kinds: the low nibble of byte 16.
  s.stepCount = (h[16] & 15) % (kMaxSteps + 1);
  for (int i = 0; i < kMaxSteps; ++i) {
    const uint8_t *p = h + 16 + 5 * i;
    s.steps[i] = static_cast<Step>((p[0] >> 4) % kStepKinds);
    s.stepArgs[i] = uint32_t{p[1]} | (uint32_t{p[2]} << 8) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 24);
  }
  return s;
}

inline Bytes EncodeScript(const HostScript &s) {
  Bytes h(kScriptSize, 0);
  h[0] = static_cast<uint8_t>(s.withOption | s.noSeek64 << 1 | s.seek64Refused << 2 | s.wideInfoFails << 3 |
                              s.wideNames << 4 | s.upperCaseData << 5 | s.noDataFile << 6 | s.ignoreStatus << 7);
  h[1] = static_cast<uint8_t>((s.optionKib & 15) | s.skipSection << 4 | s.moveDefinition << 5);
  h[2] = s.maxRead;
  h[3] = s.faultKind;
  h[4] = static_cast<uint8_t>(s.faultAt);
  h[5] = static_cast<uint8_t>(s.faultAt >> 8);
  h[6] = s.secondFaultKind;
  h[7] = s.secondFaultAt;
  h[8] = s.moveOp;
  h[9] = s.moveAt;
  h[10] = static_cast<uint8_t>(s.moveTo);
  h[11] = static_cast<uint8_t>(s.moveTo >> 8);
  h[12] = s.openName;
  h[13] = s.recordEndBits;
  h[14] = s.answerHigh;
  h[15] = s.endOfDataAnswer;
  for (int i = 0; i < kMaxSteps; ++i) {
    uint8_t *p = h.data() + 16 + 5 * i;
    p[0] = static_cast<uint8_t>(static_cast<uint8_t>(s.steps[i]) << 4);
    p[1] = static_cast<uint8_t>(s.stepArgs[i]);
    p[2] = static_cast<uint8_t>(s.stepArgs[i] >> 8);
    p[3] = static_cast<uint8_t>(s.stepArgs[i] >> 16);
    p[4] = static_cast<uint8_t>(s.stepArgs[i] >> 24);
  }
  h[16] = static_cast<uint8_t>(h[16] | (s.stepCount & 15));
  return h;
}

}  // namespace dezfuzz
