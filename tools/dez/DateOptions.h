// DateOptions: the command-line options that decide how dates and times are written (--dates,
// --century-from, --date-order), shared by export and schema, and the host options they give.
#pragma once

#include <string>

#include "host/DezHost.h"

namespace CLI {
class App;
}

namespace dez {

struct DateOptions {
  std::string dates = "iso";  // iso or asis
  int centuryFrom = 1930;
  std::string order = "mdy";  // mdy, dmy or ymd
  bool centuryGiven = false;
  bool orderGiven = false;
};

// AddDateOptions: --dates, --century-from and --date-order on `command`, parsed into `options`.
void AddDateOptions(CLI::App &command, DateOptions &options);

// ApplyDateOptions: the options set into `table`. Throws UsageError for --century-from outside
// 1000-9900 and for --century-from or --date-order with --dates asis (they would change nothing).
void ApplyDateOptions(const DateOptions &options, dezhost::TableOptions &table);

}  // namespace dez
