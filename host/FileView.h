// FileView: the reference host's HostFile, a light view with its own position over a file that the
// table keeps for its whole life (FileCache), or over a descriptor of its own when files are reopened
// for real. Views are created by the host for the definition file and by the filter's open operation.
// Private to the host: the public header DezHost.h names only FileAccess and FileStats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/DezFilter.h"
#include "host/DezHost.h"

namespace dezhost {

class FileCache;

// KeptFile: one file open for reading for the life of its FileCache, and the block of it read last.
// The filter reads the data file front to back in 2048-byte windows, each through a fresh open: a block
// many windows long serves them with one read(2) per block, and memory stays the block whatever the
// file's size.
struct KeptFile {
  static constexpr uint32_t kBlockSize = 64 * 1024;

  std::string path;                  // the resolved path (the key)
  int fd = -1;                       // owned
  uint64_t size = 0;                 // when it was opened; reads stop there
  std::unique_ptr<uint8_t[]> block;  // min(kBlockSize, size) bytes, allocated at the first read
  uint64_t blockStart = 0;           // file offset of block[0]
  uint32_t blockLength = 0;          // valid bytes in block; 0 before the first read
};

struct FileView {
  HostFile ops;  // first member: the filter sees a HostFile
  FileCache *cache = nullptr;
  KeptFile *kept = nullptr;  // kKept: the file read from
  int fd = -1;               // kReopen: the descriptor read from, owned by the view
  uint64_t pos = 0;          // next offset read (kKept)
  std::string path;          // as opened; kind 9 names are resolved against its directory
};

// NamesAnyCase: the names in the directory of `path` that equal its last component but for ASCII letter
// case, sorted. Only the last component is matched: the directories are taken as given.
std::vector<std::string> NamesAnyCase(const std::string &path);

// FileBytes: a file read by pread, from any thread, as the filter's views see it: a kept file up to the
// size it had when it was kept. Owns its descriptor.
class FileBytes {
 public:
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes();
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;

  uint64_t size() const { return size_; }
  // Read: up to `count` bytes from `offset` on (fewer at the end); the count, or -1 when the read fails.
  int64_t Read(uint64_t offset, void *out, uint64_t count) const;

 private:
  int fd_;
  uint64_t size_;
};

// FileCache: the files of one table, keyed by resolved path, and the views handed to the filter.
// Not thread-safe: one thread drives a table at a time.
class FileCache {
 public:
  explicit FileCache(FileAccess access);
  ~FileCache();
  FileCache(const FileCache &) = delete;
  FileCache &operator=(const FileCache &) = delete;

  // OpenView: a view over the file at `path`, positioned at 0, or null with `*error` set to the errno
  // of the failure (EISDIR for a directory). The caller owns the view until it closes it.
  FileView *OpenView(const std::string &path, int *error);
  // OpenViewAnyCase: OpenView, except that when no file has exactly the name that ends `path`, the
  // one file of that directory whose name differs from it only in ASCII letter case is opened instead
  // (DOS-era tables reach Linux in any letter case); the view's path is then the file's real name.
  // Two or more such files are an error (ENOENT) that ambiguousName() then names. The filter's open
  // operation (both kinds) opens through here.
  FileView *OpenViewAnyCase(const std::string &path, int *error);
  // The names that the last ambiguous OpenViewAnyCase found, "A and B" or "A, B and C" (bare
  // names, sorted), or empty.
  const std::string &ambiguousName() const { return ambiguousName_; }
  // CloseView: gives the view back; its descriptor (kReopen) is closed.
  void CloseView(FileView *view);

  FileAccess access() const { return access_; }
  const FileStats &stats() const { return stats_; }
  FileStats &stats() { return stats_; }
  // The path of the last file that the filter opened successfully (the data file), or empty.
  const std::string &lastOpened() const { return lastOpened_; }
  void NoteOpened(const std::string &path) { lastOpened_ = path; }

  // ReadKept: up to `size` bytes of a kept file from `offset` on, as read(2) would deliver them, through
  // its block. The count read, or -1 when the system read fails.
  int64_t ReadKept(KeptFile &file, uint64_t offset, void *out, uint32_t size);

  // ByteAt: the byte at `offset` of the file at `path`, or -1 when it has none or cannot be read.
  int ByteAt(const std::string &path, uint64_t offset);
  // SizeOf: the size of the file at `path`, or -1 when it cannot be opened.
  int64_t SizeOf(const std::string &path);
  // Bytes: the file at `path` for reads from any thread (a descriptor of its own, bounded as the views
  // are), or null when it cannot be opened.
  std::unique_ptr<FileBytes> Bytes(const std::string &path);

 private:
  KeptFile *Keep(const std::string &path, int *error);
  FileView *NewView();

  FileAccess access_;
  // A table names one or two files, so a short list beats hashing on the reopen path.
  struct Alias {
    std::string name;
    KeptFile *file;
  };
  std::vector<Alias> aliases_;
  std::vector<std::unique_ptr<KeptFile>> files_;
  std::vector<std::unique_ptr<FileView>> spare_;
  struct CaseMatch {
    std::string asked;
    std::string found;
  };
  std::vector<CaseMatch> caseMatches_;  // so that the filter's reopen for each window finds it at once
  std::string ambiguousName_;
  FileStats stats_;
  std::string lastOpened_;
};

// ScopedFileCache: makes `cache` the one that kind 1 opens on this thread go to, for the duration of
// an entry point call (a kind 1 request carries nothing but the path).
class ScopedFileCache {
 public:
  explicit ScopedFileCache(FileCache *cache);
  ~ScopedFileCache();
  ScopedFileCache(const ScopedFileCache &) = delete;
  ScopedFileCache &operator=(const ScopedFileCache &) = delete;

 private:
  FileCache *previous_;
};

}  // namespace dezhost
