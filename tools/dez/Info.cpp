/*
 * Surveys each table named by the arguments and prints its accounting on stdout, as text blocks or
 * JSON. RunInfo expands the arguments to paths, surveys them one at a time and passes each result
 * to TextBlock or JsonObject. A table that cannot be opened is reported on stderr and the loop
 * goes on, while an interrupt ends the run at once. Both forms treat a record length of 0 as
 * unknown and leave out or null the figures that depend on it.
 */
#include "tools/dez/Info.h"

#include <cstdio>

#include "export/Interrupt.h"
#include "export/Jobs.h"
#include "host/DezHost.h"
#include "tools/dez/Json.h"
#include "tools/dez/Tables.h"

namespace dez {

namespace {

using Ending = dezhost::RecordAccounting::Ending;

// How the data ended, in words: the line "end:" of the text form.
std::string EndingText(const dezhost::RecordAccounting &a) {
  // A warning takes precedence over the plain ending, and only the first fits on this line;
  // RunInfo prints them all on stderr.
  const std::vector<std::string> warnings = ReadingWarnings(a);
  if (!warnings.empty()) return warnings.front();
  switch (a.ending) {
    case Ending::kEndMark:
      // Slots count from 0 and records are shown from 1, so endSlot 4 reads "record 5".
      return "end mark at record " + std::to_string(a.endSlot + 1);
    case Ending::kCutRecord:
      return "data ends inside record " + std::to_string(a.delivered + 1);
    default:
      return "end of the data file";
  }
}

std::string Line(const char *label, const std::string &value) {
  std::string line = label;
  // Pads the label to 12 columns so that values line up. A label longer than 12 would be cut; the
  // longest used here has 10.
  line.resize(12, ' ');
  return line + value + "\n";
}

std::string TextBlock(const std::string &path, const dezhost::Table &table, const dezhost::RecordAccounting &a) {
  std::string out = Line("table:", path);
  out += Line("format:", table.formatName());
  out += Line("filter id:", std::to_string(table.filterId()));
  out += Line("fields:", std::to_string(table.fields().size()));
  out += Line("records:", std::to_string(a.delivered));
  out += Line("skipped:", a.recordLength > 0 ? std::to_string(a.skipped) : "unknown");
  out += Line("end:", EndingText(a));
  out += Line("data file:", table.dataPath());
  out += Line("data size:", std::to_string(a.dataSize) + " bytes");
  if (a.recordLength > 0) {
    // For example, 10 slots of 50 bytes with 3 left over give "10 of 50 bytes, and 3 bytes more".
    out += Line("slots:", std::to_string(a.slots) + " of " + std::to_string(a.recordLength) + " bytes" +
                              (a.trailingBytes > 0 ? ", and " + std::to_string(a.trailingBytes) + " bytes more" : ""));
  }
  return out;
}

std::string JsonObject(const std::string &path, const dezhost::Table &table, const dezhost::RecordAccounting &a) {
  const bool known = a.recordLength > 0;
  // Without a record length these counts mean nothing, so they become null rather than a
  // misleading 0.
  auto number = [&](uint64_t n) { return known ? std::to_string(n) : std::string("null"); };
  // Only these endings happen at a particular slot; for the others end_record is null.
  const bool endsAtSlot =
      a.ending == Ending::kEndMark || a.ending == Ending::kCutRecord || a.ending == Ending::kAddressLimit;
  std::string out = "{\"table\":" + JsonQuoted(path) + ",\"format\":" + JsonQuoted(table.formatName()) +
                    ",\"filter_id\":" + std::to_string(table.filterId()) +
                    ",\"fields\":" + std::to_string(table.fields().size()) +
                    ",\"records\":" + std::to_string(a.delivered) + ",\"skipped\":" + number(a.skipped);
  out += ",\"end\":" + JsonQuoted(dezhost::EndingName(a.ending));
  out += ",\"end_record\":" + (endsAtSlot ? number(a.endSlot + 1) : std::string("null"));
  out += ",\"records_after_end\":" + number(a.afterEnd);
  out += ",\"data_file\":" + JsonQuoted(table.dataPath()) + ",\"data_size\":" + std::to_string(a.dataSize);
  out += ",\"record_length\":" + number(a.recordLength) + ",\"slots\":" + number(a.slots);
  out += ",\"trailing_bytes\":" + number(a.trailingBytes) + "}";
  return out;
}

}  // namespace

int RunInfo(const std::vector<std::string> &arguments, const std::string &format) {
  bool anyDirectory = false;
  const std::vector<std::string> paths = TableArguments(arguments, &anyDirectory);
  const bool json = format == "json";
  // The shape follows the arguments, not the number of tables found, so a directory holding one
  // table still gives an array.
  const bool array = json && (arguments.size() > 1 || anyDirectory);
  bool failed = false;
  bool warned = false;
  size_t shown = 0;
  if (array) std::fputs("[", stdout);
  for (const std::string &path : paths) {
    const Survey survey = SurveyTable(path);
    // Tested before the missing table, so that an interrupted survey is not reported as a failure.
    if (survey.interrupted || gInterrupted) return 130;
    if (!survey.table) {
      std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), survey.error.reason.c_str());
      failed = true;
      continue;
    }
    const dezhost::RecordAccounting &a = survey.result.accounting;
    std::string out;
    if (json) {
      // The separator depends on tables printed, not visited: if the first one fails, the second
      // still starts without a comma.
      out = (array ? (shown == 0 ? "\n  " : ",\n  ") : "") + JsonObject(path, *survey.table, a) + (array ? "" : "\n");
    } else {
      out = (shown == 0 ? "" : "\n") + TextBlock(path, *survey.table, a);
    }
    ++shown;
    std::fputs(out.c_str(), stdout);
    // Flushed so that a table's output comes before its warnings when stdout and stderr share a
    // destination.
    std::fflush(stdout);
    for (const std::string &warning : ReadingWarnings(a)) {
      std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), warning.c_str());
      warned = true;
    }
  }
  if (array) std::fputs(shown == 0 ? "]\n" : "\n]\n", stdout);
  return failed ? 1 : warned ? 3 : 0;
}

}  // namespace dez
