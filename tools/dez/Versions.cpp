// The libraries dez runs with, each with the version its own library reports at run time (not the
// one its header was compiled with). A new target adds its library to kLibraries.
#include "tools/dez/Versions.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <dez/version.h>

#include "export/xlsx/Zip.h"
#include "host/DezHost.h"

namespace dez {

namespace {

std::string SqliteVersion() { return sqlite3_libversion(); }

// PQlibVersion answers MAJOR * 10000 + MINOR from PostgreSQL 10 on.
std::string LibpqVersion() {
  const int v = PQlibVersion();
  return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

// The deflate of XLSX workbooks; a build without zlib writes them stored.
std::string ZlibVersion() {
  const char *version = dezxlsx::ZlibVersion();
  return version != nullptr ? version : "(none: workbooks stored uncompressed)";
}

struct Library {
  const char *name;
  std::string (*version)();
};

constexpr Library kLibraries[] = {
    {"SQLite", SqliteVersion},
    {"libpq", LibpqVersion},
    {"zlib", ZlibVersion},
};

}  // namespace

std::string VersionText() {
  std::string text = "dez " DEZ_VERSION_STRING " (libdezhost " + std::string(dezhost::Version()) + ")\n";
  const dezhost::FilterIdentity filter = dezhost::LoadedFilter();
  if (filter.error.empty()) {
    text += "filter " + std::to_string(filter.id) + ": " + filter.path + "\n";
  } else {
    text += "filter: " + filter.error + "\n";
  }
  for (const Library &library : kLibraries) text += std::string(library.name) + " " + library.version() + "\n";
  text.pop_back();  // CLI11 ends the text with a newline of its own
  return text;
}

}  // namespace dez
