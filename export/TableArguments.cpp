#include "export/TableArguments.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "export/FieldNames.h"
#include "export/Refusals.h"
#include "host/Path.h"

namespace dez {

namespace {

bool IsDefinitionName(const char *name) {
  const size_t length = std::strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".dbd") == 0;
}

bool IsRegularFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The definition files of one directory, sorted by name.
std::vector<std::string> TablesIn(const std::string &dir) {
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr) throw Refused(Refusal::kCannotList, {dir, std::strerror(errno)});
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(listing)) {
    if (IsDefinitionName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    return folded != 0 ? folded < 0 : a < b;
  });
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  std::vector<std::string> tables;
  for (const std::string &name : names) {
    if (IsRegularFile(prefix + name)) tables.push_back(prefix + name);
  }
  return tables;
}

// RefuseDataFile: a data file (extension dbm, any letter case) given for a table is refused, naming
// its definition file: the same name with the M turned into a D of the same case.
void RefuseDataFile(const std::string &argument) {
  if (strcasecmp(std::string(dezhost::ExtensionOf(argument)).c_str(), ".dbm") != 0) return;
  std::string definition = argument;
  definition.back() = argument.back() == 'm' ? 'd' : 'D';
  throw Refused(Refusal::kDataFile, {argument, definition});
}

}  // namespace

std::vector<std::string> TableArguments(const std::vector<std::string> &arguments, bool *anyDirectory) {
  std::vector<std::string> tables;
  bool directory = false;
  for (const std::string &argument : arguments) {
    if (!argument.empty() && dezhost::IsDirectory(argument)) {
      const std::vector<std::string> inside = TablesIn(argument);
      // A directory named like a definition file is one in the wrong place: opening it says so.
      if (inside.empty() && IsDefinitionName(argument.c_str())) {
        tables.push_back(argument);
        continue;
      }
      if (inside.empty()) throw Refused(Refusal::kNoTables, {argument});
      directory = true;
      tables.insert(tables.end(), inside.begin(), inside.end());
    } else {
      RefuseDataFile(argument);
      tables.push_back(argument);
    }
  }
  if (anyDirectory != nullptr) *anyDirectory = directory;
  return tables;
}

std::string TableNameByFolder(const std::string &path) {
  const std::string dir = dezhost::ParentOf(path);
  // The folder's own name, also for "." and "..": what the user sees in a file manager.
  std::string folder;
  if (char *real = ::realpath(dir.c_str(), nullptr)) {
    folder = dezhost::LastComponent(real);
    std::free(real);
  } else {
    folder = dezhost::LastComponent(dir);
  }
  const std::string name = TableNameOf(path);
  return folder.empty() ? name : folder + "_" + name;
}

}  // namespace dez
