// OutBuffer: the buffered output of one table, written to a descriptor in large writes at record
// boundaries only, so that a record the data ends inside can be taken back before any of it is written;
// or, without a descriptor, the output of one chunk of a table, kept in memory until it is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace dez {

class OutBuffer {
 public:
  static constexpr int kInMemory = -1;  // no descriptor: nothing is ever written
  static constexpr size_t kFlushSize = size_t{1} << 20;
  static constexpr size_t kCapacity = kFlushSize + (size_t{64} << 10);

  // `fd` stays the caller's; nothing is written before the first EndRecord or Finish. `capacity` is
  // the first size of the buffer, which grows as a record needs (kInMemory: as the chunk needs). A
  // write that a signal cuts off is tried again, unless `stop` (the export's) is set by then.
  explicit OutBuffer(int fd, size_t capacity = kCapacity, const std::atomic<bool> *stop = nullptr);

  void Append(const char *bytes, size_t n) {
    if (n > size_ - len_) Grow(n);
    std::memcpy(buf_.get() + len_, bytes, n);
    len_ += n;
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Put(char c) {
    if (len_ == size_) Grow(1);
    buf_[len_++] = c;
  }
  // Room: a place for up to `n` bytes; Advance(k) then keeps the first k of them.
  char *Room(size_t n) {
    if (n > size_ - len_) Grow(n);
    return buf_.get() + len_;
  }
  void Advance(size_t n) { len_ += n; }

  // EndRecord: what was appended since the last record end belongs to a complete record; it is
  // written once the buffer holds enough. False once a write has failed.
  bool EndRecord() {
    mark_ = len_;
    if (len_ >= kFlushSize && fd_ != kInMemory) return Flush();
    return error_ == 0;
  }
  // DropPartial: forgets what was appended since the last record end.
  void DropPartial() { len_ = mark_; }
  // Finish: writes every complete record. False when a write failed; error() tells why.
  bool Finish();

  // Complete: the complete records held (kInMemory: everything since the last Clear).
  std::string_view Complete() const { return std::string_view(buf_.get(), mark_); }
  // Clear: forgets everything held; the buffer keeps its size.
  void Clear() { len_ = mark_ = 0; }
  // WriteThrough: writes the complete records held, then `bytes` straight from where they are: one
  // write for a chunk made elsewhere. False when a write failed; error() tells why.
  bool WriteThrough(std::string_view bytes);

  // DeepenPipe: when `fd` is a pipe, makes it hold one write of kFlushSize if the system allows.
  static void DeepenPipe(int fd);

  // The errno of the first failed write (EPIPE when the reader has gone), or 0.
  int error() const { return error_; }

 private:
  void Grow(size_t n);
  bool Flush();
  bool WriteAll(const char *bytes, size_t n);

  int fd_;
  const std::atomic<bool> *stop_;
  // Left uninitialised: only the pages written to count in the process's memory.
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t len_ = 0;
  size_t mark_ = 0;
  int error_ = 0;
};

}  // namespace dez
