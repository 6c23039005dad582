// Versions: what `dez --version` prints: dez and the host library, the filter the process loads, and
// the version of every library dez runs with.
#pragma once

#include <string>

namespace dez {

// VersionText: one line each, "dez 0.1.0 (libdezhost 0.1.0)", "filter 1205: PATH" (or why the filter
// cannot be loaded), then "NAME VERSION" for each library of kLibraries in Versions.cpp.
std::string VersionText();

}  // namespace dez
