// The record reader: walks the data file's fixed-length records, skips those marked to be skipped,
// delivers every field of the others and closes each record, and in the end the data, with OutBreak.
#include <cstdint>

#include "definition/FieldDesc.h"
#include "filter/OutputCalls.h"
#include "io/BufStream.h"
#include "io/DataWindow.h"
#include "records/DecodeCache.h"
#include "records/DeliverField.h"
#include "records/StatusByte.h"

namespace {

constexpr int64_t kAddressEnd = int64_t{1} << 32;  // the data file's interface addresses 32 bits

// The record length: the fields' data, then one byte per eight fields and two more.
int64_t RecordLength(const DezState &st) { return int64_t{st.recordDataLen} + (st.fieldCount - 1) / 8 + 3; }

int32_t EndOfData(FilterProc *proc) {
  const int32_t answer = CallOutBreak(proc, DEZ_BREAK_END_OF_DATA, 0);
  proc->state.stopRequest = static_cast<int16_t>(answer);
  return answer;
}

// The status byte of the record at recordPos, or -1 when the data file cannot supply the record whole.
// A record that the window can hold comes in with one fetch; a longer one is checked at its first and
// last byte, and its fields are fetched one by one.
int FetchRecordStatus(DezState &st, int64_t length) {
  const int64_t pos = st.recordPos;
  if (pos + length > kAddressEnd) return -1;
  WindowSpan record;
  if (length <= kWindowSize) return FetchSpan(pos, static_cast<int32_t>(length), st, record) ? record.At(0) : -1;
  if (!FetchSpan(pos, 1, st, record)) return -1;
  const int status = record.At(0);
  if (!FetchSpan(pos + length - 1, 1, st, record)) return -1;
  return status;
}

// CachedDescAt: descriptor `index` of the walk, at `offset`, when it was decoded from the buffer's
// current fill: the seek to it would stay in the buffer and the read would find the same 16 bytes
// there, so only the stream's position is set as they would leave it. Null otherwise.
inline const FieldDesc *CachedDescAt(BufStream *stream, DecodeCache *cache, int index, uint32_t offset) {
  if (cache == nullptr || static_cast<uint32_t>(index) >= cache->descCapacity) return nullptr;
  const CachedDesc &entry = cache->descs[index];
  if (entry.fillId != stream->fillId || entry.offset != offset) return nullptr;
  StreamAtIndex(stream, static_cast<uint32_t>(offset - stream->bufferPos) + kFieldDescSize);
  return &entry.desc;
}

// SeekAndReadDesc: StreamSeek(stream, offset), then ReadFieldDesc there into `desc`, keeping it as
// descriptor `index` when neither needed the host (both stayed in one fill). Null on failure.
const FieldDesc *SeekAndReadDesc(BufStream *stream, DecodeCache *cache, int index, uint32_t offset, FieldDesc &desc) {
  const uint64_t fill = stream->fillId;
  if (StreamSeek(stream, offset) != 0) return nullptr;
  uint32_t position = offset;
  if (ReadFieldDesc(stream, offset, position, desc) != 0) return nullptr;
  if (cache != nullptr && static_cast<uint32_t>(index) < cache->descCapacity && stream->fillId == fill) {
    cache->descs[index] = CachedDesc{fill, offset, desc};
  }
  return &desc;
}

// NextDesc: descriptor `index` of the walk at `offset`, from the cache or read; null on failure.
inline const FieldDesc *NextDesc(BufStream *stream, DecodeCache *cache, int index, uint32_t offset, FieldDesc &desc) {
  const FieldDesc *cached = CachedDescAt(stream, cache, index, offset);
  return cached != nullptr ? cached : SeekAndReadDesc(stream, cache, index, offset, desc);
}

}  // namespace

extern "C" int32_t VwStreamReadRecord(BufStream *stream, uint32_t position, FilterProc *proc) {
  if (proc == nullptr) return 0;
  DezState &st = proc->state;
  st.defStream = stream;
  if (st.readingAll == 0) st.recordPos = position;
  const int64_t length = RecordLength(st);
  // A table the open refused has no fields; its records would have a length of 0 and never advance
  // (fuzz/FINDINGS.md, "After a refused open, the record reader never advances"; the fuzz_host inputs
  // regress-refused-open-empty-records and regress-refused-open-skip-loop).
  if (IsNoStream(stream) || st.fieldCount <= 0) return EndOfData(proc);

  for (;;) {
    const int status = FetchRecordStatus(st, length);
    if (status < 0 || StatusOf(status) == RecordStatus::kEndMark) return EndOfData(proc);
    if (StatusOf(status) == RecordStatus::kDeliver) break;
    if (int64_t{st.recordPos} + length >= kAddressEnd) return EndOfData(proc);
    st.recordPos = static_cast<uint32_t>(st.recordPos + length);
  }

  DecodeCache *cache = EnsureDecodeCache(stream, st.fieldCount);
  const int count = st.fieldCount;
  const uint64_t fill = stream->fillId;
  // A walk that an earlier one served wholly from this fill finds the same descriptors in the cache.
  // Their reads would only move the stream within its buffer, and only two places can see where it
  // stands: the formatting of the last field, and the end of the data after a failed field (every
  // other reader of the stream seeks first). There the stream is put where the reads would leave it.
  bool whole = cache != nullptr && st.nextField == 0 && cache->walkFill == fill && cache->walkCount == count &&
               cache->walkStart == st.descTablePos;
  const bool fromStart = st.nextField == 0;
  FieldDesc desc{};
  const FieldDesc *current = whole ? &cache->descs[0].desc : NextDesc(stream, cache, 0, st.descTablePos, desc);
  if (current == nullptr) return EndOfData(proc);
  uint32_t walk = st.descTablePos + kFieldDescSize;
  if (whole && count == 1)
    StreamAtIndex(stream, static_cast<uint32_t>(st.descTablePos - stream->bufferPos) + kFieldDescSize);
  // A call that resumes a record after a failed field formats field k by descriptor k.
  if (st.nextField > 0 && st.nextField < st.fieldCount) {
    for (int k = 0; k < st.nextField; ++k) {
      if (ReadFieldDesc(stream, walk, walk, desc) != 0) return EndOfData(proc);
    }
    current = &desc;
  }
  // The loop keeps the field index and count in locals: the output routines cannot change them, and
  // nextField is stored wherever the loop is left.
  for (int field = st.nextField; field < count;) {
    const int result = DeliverField(proc, *current);
    if (field < count - 1) {
      if (whole && stream->fillId == fill) {
        current = &cache->descs[field + 1].desc;
        if (field + 1 == count - 1 || result != kDelivered) {
          StreamAtIndex(stream, static_cast<uint32_t>(walk - stream->bufferPos) + kFieldDescSize);
        }
      } else {
        whole = false;
        current = NextDesc(stream, cache, field + 1, walk, desc);
        if (current == nullptr) {
          st.nextField = static_cast<int16_t>(field);
          return EndOfData(proc);
        }
      }
      walk += kFieldDescSize;
    }
    ++field;
    st.nextField = static_cast<int16_t>(field);
    if (result != kDelivered) return EndOfData(proc);
  }
  // A walk from the first descriptor that stayed in one fill left every descriptor in the cache.
  if (!whole && fromStart && cache != nullptr && stream->fillId == fill && cache->walkFill != fill) {
    bool all = count <= static_cast<int>(cache->descCapacity);
    for (int k = 0; all && k < count; ++k) {
      all = cache->descs[k].fillId == fill &&
            cache->descs[k].offset == st.descTablePos + kFieldDescSize * static_cast<uint32_t>(k);
    }
    if (all) {
      cache->walkFill = fill;
      cache->walkStart = st.descTablePos;
      cache->walkCount = count;
    }
  }

  ++st.recordCount;
  // The offset just past a record at the very end of the 32-bit range cannot be named; the next search
  // there ends the data.
  const int64_t next = int64_t{st.recordPos} + length;
  st.recordPos = next >= kAddressEnd ? UINT32_MAX : static_cast<uint32_t>(next);
  st.nextField = 0;
  const int32_t answer = CallOutBreak(proc, DEZ_BREAK_RECORD, position);
  st.stopRequest = static_cast<int16_t>(answer);
  return answer;
}

extern "C" int32_t VwStreamRead(BufStream *stream, FilterProc *proc) {
  if (proc == nullptr) return 0;
  DezState &st = proc->state;
  st.defStream = stream;
  st.readingAll = 1;
  do {
    VwStreamReadRecord(stream, st.recordPos, proc);
  } while (st.stopRequest == 0);
  st.readingAll = 0;
  return 0;
}
