// Finding and reading the companion data file.
#include "io/DataWindow.h"

#include <cstring>

#include "io/BufStream.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The characters after the last separator, counting only separators after the first character.
const char *BareName(const char *name) {
  const char *bare = name;
  for (const char *p = name + 1; *name != '\0' && *p != '\0'; ++p) {
    if (IsSeparator(*p)) bare = p + 1;
  }
  return bare;
}

// A host that answers success with no file (null) is not believed either.
bool IsOpenFile(const HostFile *file) {
  return file != nullptr && file != reinterpret_cast<const HostFile *>(~uintptr_t{0});
}

// Opens `bare` relative to `base` as 16-bit characters in native memory, freed whatever the result.
int32_t OpenWideRelative(HostFile *base, const char *bare, HostFile **out) {
  const uint32_t size = static_cast<uint32_t>(2 * std::strlen(bare) + 2);
  void *handle = SYSNativeAlloc(size);
  if (handle == nullptr) return -1;
  int32_t result = -1;
  if (auto *wide = static_cast<uint16_t *>(SYSNativeLock(handle))) {
    UTwsstrcpy(wide, bare);
    HostOpenRelative request{base, wide};
    result = base->open(out, DEZ_OPEN_RELATIVE, &request, DEZ_OPEN_FLAGS);
    SYSNativeUnlock(handle);
  }
  SYSNativeFree(handle);
  return result;
}

void EmptyWindow(DezState &state) {
  state.windowLen = 0;
  state.window[0] = 0;
}

}  // namespace

BufStream *OpenDataFile(const char *name, DezState &state) {
  if (name == nullptr || name[0] == '\0' || IsNoStream(state.defStream)) return kNoStream;
  HostFile *base = state.defStream->hostFile;
  if (base == nullptr || base->open == nullptr) return kNoStream;

  HostFile *file = nullptr;
  // The host's file table counts a new file of all ones as a failed open (issue #17): the bare name is
  // tried next, as after an open that answers nonzero.
  if (base->open(&file, DEZ_OPEN_PATH, name, DEZ_OPEN_FLAGS) != 0 || !IsOpenFile(file)) {
    const char *bare = BareName(name);
    uint32_t wantsWide = 0;
    if (base->getInfo == nullptr || base->getInfo(base, DEZ_INFO_WIDE_NAME, &wantsWide) != 0) return kNoStream;
    file = nullptr;
    int32_t result;
    if (wantsWide == DEZ_WIDE_NAME_ANSWER) {
      result = OpenWideRelative(base, bare, &file);
    } else {
      HostOpenRelative request{base, bare};
      result = base->open(&file, DEZ_OPEN_RELATIVE, &request, DEZ_OPEN_FLAGS);
    }
    if (result != 0 || !IsOpenFile(file)) return kNoStream;
  }
  // The stream is made in the memory of the last one closed: a table's ~60,000 refills per million
  // records would otherwise each allocate and free a stream and its buffer.
  BufStream *stream = StreamCreateFrom(file, state.defStream->spare);
  if (stream == nullptr) {
    file->close(file);
    return kNoStream;
  }
  return stream;
}

void CloseDataFile(DezState &state) {
  if (IsNoStream(state.dataStream)) return;
  HostFile *file = IsNoStream(state.defStream) ? StreamDestroy(state.dataStream)
                                               : StreamRetire(state.dataStream, state.defStream->spare);
  file->close(file);
  state.dataStream = nullptr;
}

int WindowRefill(int64_t offset, int32_t length, DezState &state) {
  state.dataStream = OpenDataFile(state.fileName, state);
  if (IsNoStream(state.dataStream)) return -1;
  HostFile *file = state.dataStream->hostFile;
  state.windowStart = static_cast<uint32_t>(offset);
  if (file->seek(file, 0, static_cast<uint32_t>(offset)) != 0) {
    EmptyWindow(state);
    CloseDataFile(state);
    return -1;
  }
  uint32_t count = 0;
  const int32_t result = file->read(file, state.window, kWindowSize, &count);
  if (result != 0 || count > static_cast<uint32_t>(kWindowSize)) {
    EmptyWindow(state);
    CloseDataFile(state);
    return -1;
  }
  state.windowLen = static_cast<int16_t>(count);
  if (count < static_cast<uint32_t>(kWindowSize)) state.window[count] = 0;
  CloseDataFile(state);
  if (count == 0) return -1;
  return length > state.windowLen ? -1 : 0;
}
