/*
 * Registers the date options on a command and, once the command line is parsed, checks them and
 * turns them into the host's table options. AddDateOptions has to run before the parse and
 * ApplyDateOptions after it, on the same DateOptions. Besides the values, the parse records
 * whether --century-from and --date-order were typed, which the values alone can't tell.
 */
#include "tools/dez/DateOptions.h"

#include <CLI/CLI.hpp>

#include "tools/dez/Report.h"

namespace dez {

// The callbacks keep a reference to options, so it must outlive the parse of command.
void AddDateOptions(CLI::App &command, DateOptions &options) {
  command
      .add_option("--dates", options.dates,
                  "iso: date and time columns as YYYY-MM-DD and HH:MM:SS, typed DATE and TIME, blank ones "
                  "missing (default); asis: as stored, MM/DD/YY text")
      ->transform(CLI::IsMember({"iso", "asis"}, CLI::ignore_case));
  command
      .add_option_function<int>(
          "--century-from",
          [&options](const int &year) {
            options.centuryFrom = year;
            options.centuryGiven = true;
          },
          "the first year of the hundred that two-digit years fall in (default: 1930, so 30-99 are "
          "1930-1999 and 00-29 are 2000-2029)")
      ->type_name("YYYY");
  command
      .add_option_function<std::string>(
          "--date-order",
          [&options](const std::string &order) {
            options.order = order;
            options.orderGiven = true;
          },
          "mdy, dmy or ymd: the order of the stored dates' day, month and year (default: mdy)")
      ->transform(CLI::IsMember({"mdy", "dmy", "ymd"}, CLI::ignore_case));
}

void ApplyDateOptions(const DateOptions &options, dezhost::TableOptions &table) {
  const bool asis = options.dates == "asis";
  // Tests the flags, not the values: --dates asis --century-from 1930 is refused although 1930 is
  // the default.
  if (asis && (options.centuryGiven || options.orderGiven)) {
    throw UsageError("--century-from and --date-order need --dates iso");
  }
  // 9900 is the last start whose hundred, 9900-9999, still has four-digit years.
  if (options.centuryFrom < 1000 || options.centuryFrom > 9900) {
    throw UsageError("--century-from must be a year from 1000 to 9900");
  }
  table.dates = asis ? dezhost::DatesMode::kAsIs : dezhost::DatesMode::kIso;
  table.centuryFrom = options.centuryFrom;
  table.dateOrder = options.order == "dmy"   ? dezhost::DateOrder::kDmy
                    : options.order == "ymd" ? dezhost::DateOrder::kYmd
                                             : dezhost::DateOrder::kMdy;
}

}  // namespace dez
