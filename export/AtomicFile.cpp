#include "export/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/Path.h"

namespace dez {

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
  std::string pattern =
      std::string(dezhost::DirectoryPart(path)) + "." + std::string(dezhost::LastComponent(path)) + ".XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  temp_ = pattern;
  // mkostemp makes the file private; the result gets the permissions of any new file. The mask is
  // read once: reading it means setting it, which must not race with another job's file.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(fd_, 0666 & ~mask);
  return true;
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
