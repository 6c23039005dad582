/*
 * Turns a failed open into one line on stderr; the caller still has to check for null.
 */
#include "tools/dez/Report.h"

#include <cstdio>

namespace dez {

std::unique_ptr<dezhost::Table> OpenOrReport(const std::string &path, const dezhost::TableOptions &options) {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(path, &error, options);
  if (!table) std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), error.reason.c_str());
  return table;
}

}  // namespace dez
