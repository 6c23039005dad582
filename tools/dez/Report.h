// How the commands of dez report what stops them: a usage error (exit 2, with the usage), or a table
// that cannot be opened ("dez: PATH: reason" on stderr, exit 1).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "host/DezHost.h"

namespace dez {

// UsageError: a mistake in the command line found after parsing; the tool prints it with the usage
// and exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// OpenOrReport: the table at `path`, opened with `options`, or null after "dez: PATH: reason" on stderr.
std::unique_ptr<dezhost::Table> OpenOrReport(const std::string &path, const dezhost::TableOptions &options = {});

}  // namespace dez
