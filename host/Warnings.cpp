// The texts of a reading's accounting (DezHost.h): what dez, the C API and Python warn with.
#include "host/DezHost.h"

namespace dezhost {

namespace {

std::string Counted(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Picks at most one warning from how the reading ended. The text after the place is built first in
// `after`, so an empty `after` means that nothing followed.
std::vector<std::string> ReadingWarnings(const RecordAccounting &a) {
  using Ending = RecordAccounting::Ending;
  std::vector<std::string> warnings;
  if (a.ending == Ending::kAddressLimit) {
    warnings.push_back("the format addresses 4 GiB of data: records from " + std::to_string(a.endSlot + 1) +
                       " on are past it, not read");
    return warnings;
  }
  // A plain end of file or a stopped reading has nothing to report, so the list stays empty.
  if (a.ending != Ending::kEndMark && a.ending != Ending::kCutRecord) return warnings;
  // Without a record length the place is a byte offset, and what follows it is counted in bytes.
  const bool slots = a.recordLength > 0;
  // Slots count from 0 and messages from 1.
  const uint64_t record = slots ? a.endSlot + 1 : a.delivered + 1;
  std::string after;
  if (slots && a.afterEnd > 0) after = Counted(a.afterEnd, "record", "records");
  // When endSlot equals slots, the trailing bytes are the cut record itself and are not counted as
  // coming after it.
  if (slots && a.trailingBytes > 0 && a.endSlot < a.slots) {
    after += (after.empty() ? "" : " and ") + Counted(a.trailingBytes, "byte", "bytes");
  }
  // The mark's own byte is left out: 96 bytes with the mark at offset 48 leave 96 - 48 - 1 = 47.
  if (!slots && a.dataSize > 0 && static_cast<uint64_t>(a.dataSize) > a.endOffset + 1 && a.ending == Ending::kEndMark) {
    after = Counted(static_cast<uint64_t>(a.dataSize) - a.endOffset - 1, "byte", "bytes");
  }
  // A cut record always warns; an end mark warns only when something follows it.
  if (a.ending == Ending::kCutRecord) {
    warnings.push_back("data ends inside record " + std::to_string(record) +
                       (after.empty() ? "" : "; " + after + " after it not read"));
  } else if (!after.empty()) {
    const std::string where = slots ? "record " + std::to_string(record) : "byte offset " + std::to_string(a.endOffset);
    warnings.push_back("end mark at " + where + "; " + after + " after it not read");
  }
  return warnings;
}

// Gives an empty string when nothing was replaced.
std::string ReplacedWarning(uint64_t replaced, const std::string &encoding) {
  if (replaced == 0) return {};
  return Counted(replaced, "character", "characters") + " not valid in " + encoding + " replaced by U+FFFD";
}

const char *EndingName(RecordAccounting::Ending ending) {
  switch (ending) {
    case RecordAccounting::Ending::kEndMark:
      return "end mark";
    case RecordAccounting::Ending::kCutRecord:
      return "cut record";
    case RecordAccounting::Ending::kStopped:
      return "stopped";
    case RecordAccounting::Ending::kAddressLimit:
      return "address limit";
    // Shares the final return with values outside the enum.
    case RecordAccounting::Ending::kEndOfFile:
      break;
  }
  return "end of file";
}

}  // namespace dezhost
