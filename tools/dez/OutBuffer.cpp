// Buffered output and atomic files.
#include "tools/dez/OutBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dez {

std::atomic<bool> gInterrupted{false};

OutBuffer::OutBuffer(int fd, size_t capacity)
    : fd_(fd), buf_(new char[std::max<size_t>(capacity, 1)]), size_(std::max<size_t>(capacity, 1)) {}

void OutBuffer::Grow(size_t n) {
  // Only a record longer than the headroom gets here; the buffer keeps its new size.
  const size_t size = std::max(size_ * 2, len_ + n);
  std::unique_ptr<char[]> grown(new char[size]);
  std::memcpy(grown.get(), buf_.get(), len_);
  buf_ = std::move(grown);
  size_ = size;
}

bool OutBuffer::WriteAll(const char *bytes, size_t n) {
  if (fd_ == kInMemory) return error_ == 0;
  size_t done = 0;
  while (error_ == 0 && done < n) {
    const ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w < 0) {
      if (errno == EINTR && !gInterrupted) continue;
      error_ = errno;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return error_ == 0;
}

bool OutBuffer::WriteThrough(std::string_view bytes) {
  if (mark_ > 0 && !Flush()) return false;
  return WriteAll(bytes.data(), bytes.size());
}

bool OutBuffer::Flush() {
  if (fd_ == kInMemory) return error_ == 0;
  WriteAll(buf_.get(), mark_);
  // The partial record after the mark moves to the front; after a failure nothing more is kept.
  if (error_ != 0) {
    len_ = mark_ = 0;
    return false;
  }
  std::memmove(buf_.get(), buf_.get() + mark_, len_ - mark_);
  len_ -= mark_;
  mark_ = 0;
  return true;
}

bool OutBuffer::Finish() {
  if (error_ != 0) return false;
  DropPartial();
  return Flush();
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
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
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
