// The libraries dez runs with, each with the version its own library reports at run time (not the
// one its header was compiled with): those of the writers of the format table.
#include "tools/dez/Versions.h"

#include <dez/version.h>

#include <set>

#include "export/Format.h"
#include "export/Writer.h"
#include "host/DezHost.h"

namespace dez {

std::string VersionText() {
  std::string text = "dez " DEZ_VERSION_STRING " (libdezhost " + std::string(dezhost::Version()) + ")\n";
  const dezhost::FilterIdentity filter = dezhost::LoadedFilter();
  if (filter.error.empty()) {
    text += "filter " + std::to_string(filter.id) + ": " + filter.path + "\n";
  } else {
    text += "filter: " + filter.error + "\n";
  }
  std::set<std::string> named;
  for (const FormatRow &row : Formats()) {
    if (row.writer == nullptr || row.writer->version == nullptr || !named.insert(row.library).second) continue;
    text += row.library + " " + row.writer->version() + "\n";
  }
  text.pop_back();  // CLI11 ends the text with a newline of its own
  return text;
}

}  // namespace dez
