#include "export/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/Path.h"

namespace dez {

namespace {

constexpr size_t kRandomPart = 6;  // mkostemp's XXXXXX
constexpr std::string_view kJournal = "-journal";

// Held: a running dez holds the file at `path` (MakeTemporary); false when it can be taken.
bool Held(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;  // gone meanwhile, or not ours to judge
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

bool Rewritable(const std::string &target) {
  struct stat st {};
  if (target.empty()) return false;
  return ::stat(target.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

off_t StdoutStart() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return -1;
  return ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

std::string TemporaryPattern(const std::string &path) {
  return std::string(dezhost::DirectoryPart(path)) + "." + std::string(dezhost::LastComponent(path)) + ".XXXXXX";
}

int MakeTemporary(const std::string &path, std::string *temp, std::string *error) {
  std::string pattern = TemporaryPattern(path);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // Held while the descriptor is open, so that another run does not take it for a leftover.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // mkostemp makes the file private; the result gets the permissions of any new file. The mask is
  // read once: reading it means setting it, which must not race with another job's file.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(fd, 0666 & ~mask);
  *temp = std::move(pattern);
  return fd;
}

std::vector<std::string> LeftoverTemporaries(const std::string &path) {
  std::vector<std::string> found;
  const std::string prefix = "." + std::string(dezhost::LastComponent(path)) + ".";
  const std::string dir = dezhost::ParentOf(path);
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr) return found;
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() < prefix.size() + kRandomPart || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size() + kRandomPart);
    if (rest.empty() || rest == kJournal) names.emplace_back(name);
  }
  ::closedir(listing);
  const std::string base = std::string(dezhost::DirectoryPart(path));
  for (const std::string &name : names) {
    // A journal belongs to the temporary database of its name: in use while that is.
    const bool journal = name.size() > prefix.size() + kRandomPart;
    const std::string owner = journal ? name.substr(0, name.size() - kJournal.size()) : name;
    if (!Held(base + owner)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string LeftoverNotes(const std::string &path) {
  std::string notes;
  for (const std::string &name : LeftoverTemporaries(path)) {
    notes += "dez: " + path + ": " + name + " is left by an earlier run that did not finish; dez does not touch it\n";
  }
  return notes;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFile::Create(const std::string &path, std::string *error) {
  path_ = path;
  // A FIFO or a device cannot be replaced by a renamed file without losing what it is: write into it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return false;
    }
    // Opened without waiting for a reader; writes may wait as they would on any pipe.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }
  fd_ = MakeTemporary(path, &temp_, error);
  return fd_ >= 0;
}

bool AtomicFile::Rewind(std::string *error) {
  if (temp_.empty()) {
    *error = "cannot write the output again";
    return false;
  }
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool AtomicFile::Commit(std::string *error) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || (!temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0)) {
    *error = std::strerror(errno);
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace dez
