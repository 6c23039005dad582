#include "export/OutBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export/Interrupt.h"

namespace dez {

OutBuffer::OutBuffer(int fd, size_t capacity, const std::atomic<bool> *stop)
    : fd_(fd), stop_(stop), buf_(new char[std::max<size_t>(capacity, 1)]), size_(std::max<size_t>(capacity, 1)) {
  if (fd != kInMemory) DeepenPipe(fd);
}

void OutBuffer::DeepenPipe(int fd) {
  // A pipe of the default 64 KiB takes one write of kFlushSize in 16 turns of the reader and the
  // writer; one as deep as the write takes it in one. A pipe that cannot grow (the user's share of
  // pipe memory is spent, fs.pipe-max-size is lower) stays as it is.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<size_t>(size) < kFlushSize) ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kFlushSize));
}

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
      if (errno == EINTR && !Stopped(stop_)) continue;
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

}  // namespace dez
