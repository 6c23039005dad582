#include "tools/dez/Report.h"

#include <cstdio>

namespace dez {

std::unique_ptr<dezhost::Table> OpenOrReport(const std::string &path) {
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(path, &error);
  if (!table) std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), error.reason.c_str());
  return table;
}

}  // namespace dez
