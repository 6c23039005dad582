// The host's file objects. The filter opens the data file again for every 2048-byte window; with kept
// files such an open is a lookup in a short list and a view from the spare list, and a read is a copy
// out of the file's block, so a window costs no system call.
#include "host/FileView.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/Path.h"

namespace dezhost {

namespace {

// An address with all bits set. ViewOpen stores it before it looks at the request, so a refused
// open leaves this value in *out, not null.
HostFile *const kFailedOpen = reinterpret_cast<HostFile *>(~uintptr_t{0});

// Set per thread by ScopedFileCache and read only for opens by path; a relative open takes the
// cache of its base file.
thread_local FileCache *tCurrentCache = nullptr;

// ViewOpen hands out the address of the view's ops member, so this cast finds the view only while
// ops sits at the very start of FileView.
FileView *ViewOf(HostFile *file) { return reinterpret_cast<FileView *>(file); }

// Opens a regular file for reading. Never waits: a FIFO opens without blocking and is then refused
// (EISDIR for a directory, ENODEV for anything else that is not a regular file).
int OpenReadOnly(const char *path) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal before fstat gets to
  // refuse it; O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENODEV;
  if (error != 0) {
    ::close(fd);
    // close may change errno, so the saved code is put back last; Keep and OpenView read it from
    // there.
    errno = error;
    return -1;
  }
  return fd;
}

// Position arithmetic shared by seek and seek64; the filter only ever asks for origin 0.
int32_t MoveTo(FileView *view, int32_t origin, int64_t offset) {
  int64_t base = 0;
  // A descriptor of its own marks a reopened view, whose position the kernel holds. A kept view
  // has fd -1 and counts in pos instead.
  if (view->fd >= 0) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    return ::lseek(view->fd, offset, whence) < 0 ? -1 : 0;
  }
  if (origin == 1) {
    base = static_cast<int64_t>(view->pos);
  } else if (origin == 2) {
    base = static_cast<int64_t>(view->kept->size);
  } else if (origin != 0) {
    return -1;
  }
  // Refuses a target before the start: from base 100, offset -100 lands on 0 and -101 fails. A
  // target past the end is accepted, and a read there delivers 0 bytes.
  if (offset < 0 && base < -offset) return -1;
  view->pos = static_cast<uint64_t>(base + offset);
  return 0;
}

int32_t Where(FileView *view, int64_t *pos) {
  if (view->fd >= 0) {
    // Seeking by 0 from the current position reports it without moving.
    const off_t at = ::lseek(view->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    *pos = at;
    return 0;
  }
  *pos = static_cast<int64_t>(view->pos);
  return 0;
}

int32_t ViewClose(HostFile *self) {
  if (self == nullptr) return -1;
  FileView *view = ViewOf(self);
  // The view is not deleted but goes to its cache's spare list, where a later open may reuse it.
  // The caller must drop its pointer, and the cache must outlive its views.
  view->cache->CloseView(view);
  return 0;
}

int32_t ViewRead(HostFile *self, void *buf, uint32_t size, uint32_t *count) {
  if (self == nullptr || count == nullptr || (buf == nullptr && size > 0)) return -1;
  FileView *view = ViewOf(self);
  *count = 0;
  if (view->fd >= 0) {
    uint32_t done = 0;
    // read may deliver less than asked before the end of the file, so the loop goes on until size
    // is met; a short count then means the end was reached.
    while (done < size) {
      const ssize_t n = ::read(view->fd, static_cast<uint8_t *>(buf) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    *count = done;
    return 0;
  }
  const int64_t n = view->cache->ReadKept(*view->kept, view->pos, buf, size);
  if (n < 0) return -1;
  // Views of one kept file share its descriptor and block, but each advances its own pos, so their
  // reads do not move one another.
  view->pos += static_cast<uint64_t>(n);
  *count = static_cast<uint32_t>(n);
  return 0;
}

// pread(2) until `size` bytes or the end of the file; the count, or -1.
int64_t ReadAt(int fd, uint64_t offset, uint8_t *out, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's own offset alone. That matters because kept views share one
    // descriptor, and the duplicate held by FileBytes shares its offset with the original.
    const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

// The same 32 bits read differently by origin: 0xFFFFFFFF is position 4294967295 for origin 0, but
// one byte back for origins 1 and 2.
int32_t ViewSeek(HostFile *self, int32_t origin, uint32_t offset) {
  if (self == nullptr) return -1;
  // Origin 0 takes the offset as unsigned; relative origins move either way.
  const int64_t delta = origin == 0 ? int64_t{offset} : int64_t{static_cast<int32_t>(offset)};
  return MoveTo(ViewOf(self), origin, delta);
}

int32_t ViewTell(HostFile *self, uint32_t *pos) {
  if (self == nullptr || pos == nullptr) return -1;
  int64_t at = 0;
  // A position above 4294967295 fails here instead of being cut to 32 bits; ViewTell64 can report
  // it.
  if (Where(ViewOf(self), &at) != 0 || at > int64_t{UINT32_MAX}) return -1;
  *pos = static_cast<uint32_t>(at);
  return 0;
}

int32_t ViewSeek64(HostFile *self, int32_t origin, int64_t offset) {
  if (self == nullptr) return -1;
  return MoveTo(ViewOf(self), origin, offset);
}

int32_t ViewTell64(HostFile *self, int64_t *pos) {
  if (self == nullptr || pos == nullptr) return -1;
  return Where(ViewOf(self), pos);
}

int32_t ViewGetInfo(HostFile *self, int32_t id, void *answer) {
  if (self == nullptr) return -1;
  if (id == DEZ_INFO_WIDE_NAME) {
    // Names stay 8-bit: the relative open takes the bare name as the filter holds it.
    if (answer == nullptr) return -1;
    // The answer is a 32-bit zero, so the caller's buffer needs four bytes; memcpy makes no demand
    // on its alignment.
    const uint32_t narrow = 0;
    std::memcpy(answer, &narrow, sizeof narrow);
    return 0;
  }
  // The return code alone is the answer here; the buffer is not touched and may be null.
  if (id == DEZ_INFO_SEEK64) return 0;
  return -1;
}

// The name of a kind 9 request resolved against the directory of its base file.
void ResolveRelative(const std::string &basePath, const char *name, std::string &out) {
  out.clear();
  // An absolute name ignores the base file. Otherwise the name is appended with no separator, so
  // DirectoryPart has to supply the closing slash.
  if (name[0] != '/') out.assign(DirectoryPart(basePath));
  out.append(name);
}

FileCache &FallbackCache() {
  // Serves a thread with no current cache. In reopen mode the descriptors belong to the views, so
  // none stays open here once its view is closed.
  thread_local FileCache cache(FileAccess::kReopen);
  return cache;
}

int32_t ViewOpen(HostFile **out, int32_t kind, const void *request, int32_t /*flags*/) {
  if (out == nullptr) return -1;
  *out = kFailedOpen;
  if (request == nullptr) return -1;
  // Kept per thread so that the string's capacity carries over from one open to the next.
  thread_local std::string resolved;
  FileCache *cache = nullptr;
  if (kind == DEZ_OPEN_PATH) {
    cache = tCurrentCache != nullptr ? tCurrentCache : &FallbackCache();
    resolved.assign(static_cast<const char *>(request));
  } else if (kind == DEZ_OPEN_RELATIVE) {
    const auto *relative = static_cast<const HostOpenRelative *>(request);
    if (relative->base == nullptr || relative->name == nullptr) return -1;
    // The base must still be open: its path decides the directory, and a closed view may since
    // have been given another file's path.
    const FileView *base = ViewOf(relative->base);
    cache = base->cache;
    ResolveRelative(base->path, static_cast<const char *>(relative->name), resolved);
  } else {
    return -1;
  }
  if (resolved.empty()) {
    ++cache->stats().failedOpens;
    return -1;
  }
  int error = 0;
  FileView *view = cache->OpenViewAnyCase(resolved, &error);
  if (view == nullptr) {
    ++cache->stats().failedOpens;
    return -1;
  }
  ++cache->stats().opens;
  // Passes the path actually opened, which can differ in letter case from the one requested.
  cache->NoteOpened(view->path);
  *out = &view->ops;
  return 0;
}

// NewView copies this table into each view it allocates. The entries are positional, so their
// order must follow the members of HostFile.
const HostFile kViewOps = {
    ViewClose,    // close
    ViewRead,     // read
    nullptr,      // third operation: never called
    ViewSeek,     // seek
    ViewTell,     // tell
    ViewGetInfo,  // getInfo
    ViewOpen,     // open
    ViewSeek64,   // seek64
    ViewTell64,   // tell64
};

}  // namespace

// Folds A to Z only, so DATA.SAV matches data.sav, while bytes outside ASCII have to be identical.
static bool SameLettersAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::vector<std::string> NamesAnyCase(const std::string &path) {
  std::vector<std::string> names;
  const std::string dir = ParentOf(path);
  const std::string_view wanted = LastComponent(path);
  if (wanted.empty()) return names;
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent *entry = ::readdir(listing)) {
    if (SameLettersAnyCase(entry->d_name, wanted)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  // readdir promises no order; sorting makes the list of ambiguous names come out the same each
  // time.
  std::sort(names.begin(), names.end());
  return names;
}

FileCache::FileCache(FileAccess access) : access_(access) {}

FileCache::~FileCache() {
  // Closes the kept descriptors only. A reopened view's descriptor is closed by CloseView, so
  // views must be closed before their cache goes.
  for (const auto &file : files_) ::close(file->fd);
}

// Returns the bytes copied, 0 at or past the size noted when the file was opened, and -1 when
// reading fails.
int64_t FileCache::ReadKept(KeptFile &file, uint64_t offset, void *out, uint32_t size) {
  if (offset >= file.size) return 0;
  const uint64_t want = std::min<uint64_t>(size, file.size - offset);
  auto *to = static_cast<uint8_t *>(out);
  // A read larger than the block goes straight to the file.
  if (want >= KeptFile::kBlockSize) return ReadAt(file.fd, offset, to, want);
  // Only a range lying wholly inside the block is a hit; a partial overlap refills the block.
  if (offset < file.blockStart || offset + want > file.blockStart + file.blockLength) {
    // A file smaller than a block gets a buffer of its own size and start 0, so one fill serves
    // the whole file. Near the end of a larger file the start is pulled back to keep the block
    // full: with a 100-byte block and a 250-byte file, a read at 200 would load from 150.
    const uint64_t capacity = std::min<uint64_t>(KeptFile::kBlockSize, file.size);
    if (file.block == nullptr) file.block = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
    // The block starts where the read does: the filter moves forwards, and so does the next window.
    const uint64_t start = std::min(offset, file.size - capacity);
    const int64_t n = ReadAt(file.fd, start, file.block.get(), capacity);
    // Emptied before the result is checked: a failed read may have overwritten part of the block,
    // and the old range must not count as a hit afterwards.
    file.blockLength = 0;
    if (n < 0) return -1;
    file.blockStart = start;
    file.blockLength = static_cast<uint32_t>(n);
    ++stats_.blockReads;
    if (offset + want > start + file.blockLength) {
      // The file is shorter than when it was opened: deliver what is there.
      const uint64_t have = start + file.blockLength > offset ? start + file.blockLength - offset : 0;
      std::memcpy(to, file.block.get() + (offset - start), static_cast<size_t>(have));
      return static_cast<int64_t>(have);
    }
  }
  std::memcpy(to, file.block.get() + (offset - file.blockStart), static_cast<size_t>(want));
  return static_cast<int64_t>(want);
}

// Finds or opens the file behind a path. A known spelling costs one list search; a new one costs
// an open and a realpath. The file stays open until the cache is destroyed, and the pointer stays
// valid as the list grows, because files_ holds owning pointers, not the objects.
KeptFile *FileCache::Keep(const std::string &path, int *error) {
  for (const Alias &alias : aliases_) {
    if (alias.name == path) return alias.file;
  }
  const int fd = OpenReadOnly(path.c_str());
  ++stats_.systemOpens;
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = EISDIR;
    ::close(fd);
    return nullptr;
  }
  // Two names of one file (the full name and the relative bare name) share one descriptor and block.
  std::string key = path;
  // With a null buffer realpath allocates the result, hence the free. If it fails, the path as
  // given serves as the key.
  if (char *real = ::realpath(path.c_str(), nullptr)) {
    key = real;
    std::free(real);
  }
  for (const auto &file : files_) {
    if (file->path == key) {
      ::close(fd);
      // Records the new spelling, so the next open by it ends in the first loop without a system
      // call.
      aliases_.push_back({path, file.get()});
      return file.get();
    }
  }
  auto file = std::make_unique<KeptFile>();
  file->path = std::move(key);
  file->fd = fd;
  file->size = static_cast<uint64_t>(st.st_size);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  files_.push_back(std::move(file));
  aliases_.push_back({path, files_.back().get()});
  return files_.back().get();
}

FileView *FileCache::NewView() {
  if (!spare_.empty()) {
    // A spare already has its ops and cache from its first use; OpenView sets the other fields
    // anew.
    FileView *view = spare_.back().release();
    spare_.pop_back();
    return view;
  }
  auto *view = new FileView;
  view->ops = kViewOps;
  view->cache = this;
  return view;
}

FileView *FileCache::OpenView(const std::string &path, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  KeptFile *kept = nullptr;
  int fd = -1;
  // Exactly one of kept and fd gets set, and the view functions tell the two modes apart by
  // testing fd.
  if (access_ == FileAccess::kKept) {
    kept = Keep(path, error);
    if (kept == nullptr) return nullptr;
  } else {
    fd = OpenReadOnly(path.c_str());
    ++stats_.systemOpens;
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
  }
  FileView *view = NewView();
  view->kept = kept;
  view->fd = fd;
  view->pos = 0;
  view->path = path;  // a spare view keeps its capacity: no allocation once warm
  return view;
}

FileView *FileCache::OpenViewAnyCase(const std::string &path, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  // A remembered match spares the failing open and the directory scan. It is also tried first, so
  // it still wins if a file with the exact name appears later.
  for (const CaseMatch &match : caseMatches_) {
    if (match.asked == path) return OpenView(match.found, error);
  }
  FileView *view = OpenView(path, error);
  // Only a missing name starts the scan; a permission error or a directory is reported as it is.
  if (view != nullptr || *error != ENOENT) return view;
  const std::vector<std::string> names = NamesAnyCase(path);
  if (names.empty()) return nullptr;
  if (names.size() > 1) {
    ambiguousName_ = names[0];
    // Three names read as "A.SAV, A.sav and a.sav". No candidate is picked, and *error stays
    // ENOENT.
    for (size_t i = 1; i < names.size(); ++i) ambiguousName_ += (i + 1 < names.size() ? ", " : " and ") + names[i];
    return nullptr;
  }
  std::string found = std::string(DirectoryPart(path)) + names[0];
  view = OpenView(found, error);
  if (view != nullptr) caseMatches_.push_back({path, std::move(found)});
  return view;
}

// spare_ takes ownership, so a view may be closed only once per open. A kept file itself stays
// open in files_.
void FileCache::CloseView(FileView *view) {
  if (view == nullptr) return;
  if (view->fd >= 0) ::close(view->fd);
  view->fd = -1;
  view->kept = nullptr;
  spare_.emplace_back(view);
}

// Gives 0 to 255, or -1 both for a failure and for an offset past the end.
int FileCache::ByteAt(const std::string &path, uint64_t offset) {
  if (access_ == FileAccess::kKept) {
    int error = 0;
    // The file stays kept, and the block filled for this one byte can serve the reads that follow.
    KeptFile *file = Keep(path, &error);
    uint8_t byte = 0;
    if (file == nullptr || ReadKept(*file, offset, &byte, 1) != 1) return -1;
    return byte;
  }
  const int fd = OpenReadOnly(path.c_str());
  if (fd < 0) return -1;
  uint8_t byte = 0;
  const ssize_t n = ::pread(fd, &byte, 1, static_cast<off_t>(offset));
  ::close(fd);
  return n == 1 ? byte : -1;
}

// In kept mode this is the size from when the file was first opened; in reopen mode it is the
// current one.
int64_t FileCache::SizeOf(const std::string &path) {
  if (access_ == FileAccess::kKept) {
    int error = 0;
    const KeptFile *file = Keep(path, &error);
    return file == nullptr ? -1 : static_cast<int64_t>(file->size);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

FileBytes::~FileBytes() { ::close(fd_); }

int64_t FileBytes::Read(uint64_t offset, void *out, uint64_t count) const {
  if (offset >= size_) return 0;
  return ReadAt(fd_, offset, static_cast<uint8_t *>(out), std::min(count, size_ - offset));
}

std::unique_ptr<FileBytes> FileCache::Bytes(const std::string &path) {
  if (access_ == FileAccess::kKept) {
    int error = 0;
    const KeptFile *file = Keep(path, &error);
    // The duplicate gives FileBytes a descriptor of its own to close, so it can outlive this
    // cache.
    const int fd = file == nullptr ? -1 : ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : std::make_unique<FileBytes>(fd, file->size);
  }
  const int fd = OpenReadOnly(path.c_str());
  struct stat st {};
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileBytes>(fd, static_cast<uint64_t>(st.st_size));
}

// Scopes nest by restoring the previous cache, so they must end in reverse order, on the thread
// that began them.
ScopedFileCache::ScopedFileCache(FileCache *cache) : previous_(tCurrentCache) { tCurrentCache = cache; }
ScopedFileCache::~ScopedFileCache() { tCurrentCache = previous_; }

FileAccess DefaultFileAccess() {
  const char *value = std::getenv("DEZ_FILE_ACCESS");
  // Only the exact value "reopen" selects reopening; an unset variable or other text, even
  // "Reopen", means kept files.
  return value != nullptr && std::string_view(value) == "reopen" ? FileAccess::kReopen : FileAccess::kKept;
}

}  // namespace dezhost
