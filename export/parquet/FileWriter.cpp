#include "export/parquet/FileWriter.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "export/parquet/Thrift.h"

namespace dezparquet {

namespace {

constexpr std::string_view kMagic = "PAR1";
// Row groups on their way at once: enough column chunks for every thread while the next group fills
// (a group of ten columns keeps ten busy), few enough that memory stays a few groups' worth.
constexpr size_t kWaiting = 4;

// Parquet's physical Type ids.
int32_t PhysicalType(Kind kind) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kDate:
      return 1;  // INT32
    case Kind::kInt64:
    case Kind::kTime:
      return 2;  // INT64
    case Kind::kFloat:
      return 4;  // FLOAT
    case Kind::kDouble:
      return 5;  // DOUBLE
    default:
      return 6;  // BYTE_ARRAY
  }
}

void AppendStats(CompactWriter &w, int16_t id, const Stats &stats) {
  w.BeginStruct(id);
  w.I64(3, stats.nulls);
  if (stats.hasMinMax) {
    w.Binary(5, stats.max);
    w.Binary(6, stats.min);
  }
  w.EndStruct();
}

}  // namespace

// Pending: one row group on its way: its columns (or the pieces they are in), and their chunks once
// encoded.
struct FileWriter::Pending {
  std::vector<ColumnData> columns;
  std::vector<ColumnPiece> pieces;
  uint64_t rows = 0;
  std::vector<EncodedChunk> encoded;
  size_t done = 0;  // chunks encoded
};

FileWriter::FileWriter(std::vector<ColumnSpec> columns, FileOptions options, Write write, unsigned threads)
    : columns_(std::move(columns)),
      options_(std::move(options)),
      write_(std::move(write)),
      threads_(std::max(threads, 1u)) {}

FileWriter::~FileWriter() { Stop(); }

void FileWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  toPool_.notify_all();
  // A thread in the middle of a row group finishes writing it; none starts another.
  for (std::thread &t : pool_) t.join();
  pool_.clear();
}

bool FileWriter::Put(std::string_view bytes) {
  if (writeFailed_) return false;
  if (!write_(bytes)) {
    writeFailed_ = true;
    return false;
  }
  offset_ += bytes.size();
  return true;
}

EncodedChunk FileWriter::Encode(const Pending &pending, size_t c, EncodeSpace &space) const {
  if (pending.pieces.empty()) return EncodeColumn(columns_[c], pending.columns[c], options_.encode, &space);
  const Kind kind = columns_[c].kind;
  // The present flags in one block (a byte a record); the values where they are, a part a piece.
  ColumnParts &parts = space.parts;
  std::vector<uint8_t> &present = space.present;
  present.clear();
  parts.parts.clear();
  parts.count = 0;
  parts.bytes = 0;
  for (const ColumnPiece &piece : pending.pieces) {
    const ColumnData &column = (*piece.columns)[c];
    const uint8_t *flags = column.present.data();
    present.insert(present.end(), flags + piece.from, flags + piece.to);
    uint64_t n = column.count;
    size_t from = 0;
    size_t to = column.values.size();
    if (piece.from != 0 || piece.to != column.rows()) {
      uint64_t before = 0;
      for (uint64_t r = 0; r < piece.from; ++r) before += flags[r];
      n = 0;
      for (uint64_t r = piece.from; r < piece.to; ++r) n += flags[r];
      from = PlainEnd(column.values, 0, before, kind);
      to = PlainEnd(column.values, from, n, kind);
    }
    parts.parts.push_back(std::string_view(column.values).substr(from, to - from));
    parts.count += n;
    parts.bytes += to - from;
  }
  parts.present = present.data();
  parts.rows = present.size();
  return EncodeColumn(columns_[c], parts, options_.encode, &space);
}

bool FileWriter::RunTask(std::unique_lock<std::mutex> &lock, EncodeSpace &space) {
  if (stop_ || tasks_.empty()) return false;
  const auto [pending, c] = tasks_.front();
  tasks_.pop_front();
  if (!spareBytes_.empty()) {
    space.bytes = std::move(spareBytes_.back());
    spareBytes_.pop_back();
  }
  lock.unlock();
  EncodedChunk chunk;
  try {
    chunk = Encode(*pending, c, space);
  } catch (...) {
    chunk.failed = true;
  }
  lock.lock();
  pending->encoded[c] = std::move(chunk);
  if (++pending->done == columns_.size()) WriteReady(lock);
  return true;
}

void FileWriter::Work() {
  EncodeSpace space;  // this thread's, kept with its room from one column chunk to the next
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    toPool_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (stop_) return;
    RunTask(lock, space);
  }
}

bool FileWriter::AddRowGroup(std::vector<ColumnData> columns, uint64_t rows) {
  auto pending = std::make_unique<Pending>();
  pending->columns = std::move(columns);
  pending->rows = rows;
  return Add(std::move(pending));
}

bool FileWriter::AddRowGroup(std::vector<ColumnPiece> pieces, uint64_t rows) {
  auto pending = std::make_unique<Pending>();
  pending->pieces = std::move(pieces);
  pending->rows = rows;
  return Add(std::move(pending));
}

bool FileWriter::Add(std::unique_ptr<Pending> pending) {
  if (stop_) return false;  // set by this thread alone
  // Before the first row group is on its way: no other thread writes yet.
  if (!started_) {
    started_ = true;
    if (!Put(kMagic)) return false;
  }
  pending->encoded.resize(columns_.size());
  if (threads_ == 1 || columns_.empty()) {
    if (writeFailed_) return false;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (!spareBytes_.empty()) {
        space_.bytes = std::move(spareBytes_.back());
        spareBytes_.pop_back();
      }
      pending->encoded[c] = Encode(*pending, c, space_);
    }
    pending->done = columns_.size();
    const bool ok = WriteGroup(*pending);
    for (EncodedChunk &e : pending->encoded) spareBytes_.push_back(std::move(e.bytes));
    for (ColumnData &column : pending->columns) column.Clear();
    if (pending->pieces.empty()) spare_.push_back(std::move(pending->columns));
    return ok;
  }
  if (pool_.empty()) {
    for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { Work(); });
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Room for this one: at most kWaiting row groups on their way. Meanwhile the caller encodes too:
    // the encoders are behind, and the decoding threads are ahead as far as they may go.
    while (!failed_ && !stop_ && pending_.size() >= kWaiting) {
      if (!RunTask(lock, space_)) toWriter_.wait(lock);
    }
    if (failed_ || stop_) return false;
    for (size_t c = 0; c < columns_.size(); ++c) tasks_.emplace_back(pending.get(), c);
    pending_.push_back(std::move(pending));
  }
  toPool_.notify_all();
  return true;
}

void FileWriter::WriteReady(std::unique_lock<std::mutex> &lock) {
  while (!stop_ && !writing_ && !pending_.empty() && pending_.front()->done == columns_.size()) {
    writing_ = true;
    Pending *front = pending_.front().get();
    lock.unlock();
    // Once a row group could not be written, the ones after it are dropped.
    const bool ok = WriteGroup(*front);
    lock.lock();
    for (EncodedChunk &e : front->encoded) spareBytes_.push_back(std::move(e.bytes));
    std::unique_ptr<Pending> done = std::move(pending_.front());
    pending_.pop_front();
    writing_ = false;
    if (!ok) failed_ = true;
    if (done->pieces.empty()) {
      for (ColumnData &column : done->columns) column.Clear();
      spare_.push_back(std::move(done->columns));
    }
    toWriter_.notify_all();
    // The pieces go back to their pool outside the lock.
    lock.unlock();
    done.reset();
    lock.lock();
  }
}

bool FileWriter::TakeSpare(std::vector<ColumnData> *columns) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return false;
  *columns = std::move(spare_.back());
  spare_.pop_back();
  return true;
}

bool FileWriter::WriteGroup(Pending &pending) {
  if (writeFailed_) return false;
  Group group;
  group.rows = static_cast<int64_t>(pending.rows);
  for (EncodedChunk &e : pending.encoded) {
    if (e.failed) {
      error_ = "out of memory while compressing";
      writeFailed_ = true;
      return false;
    }
    Chunk chunk;
    chunk.start = static_cast<int64_t>(offset_);
    chunk.dataOffset = chunk.start + static_cast<int64_t>(e.dataOffset);
    if (e.dictionary) chunk.dictionaryOffset = chunk.start;
    chunk.compressed = static_cast<int64_t>(e.bytes.size());
    chunk.uncompressed = e.uncompressedSize;
    chunk.rows = e.rows;
    chunk.dataPages = static_cast<int32_t>(e.pages.size());
    chunk.stats = std::move(e.stats);
    chunk.pages = std::move(e.pages);
    for (PageInfo &page : chunk.pages) page.offset += static_cast<uint64_t>(chunk.start);
    if (!Put(e.bytes)) return false;
    e.bytes.clear();  // its room, for a chunk to come
    group.chunks.push_back(std::move(chunk));
  }
  rows_ += static_cast<uint64_t>(group.rows);
  groups_.push_back(std::move(group));
  return true;
}

void FileWriter::AppendSchema(const std::vector<ColumnSpec> &columns, CompactWriter &w) {
  w.BeginList(2, CompactType::kStruct, columns.size() + 1);
  w.BeginElement();
  w.Binary(4, "schema");
  w.I32(5, static_cast<int32_t>(columns.size()));
  w.EndStruct();
  for (const ColumnSpec &column : columns) {
    w.BeginElement();
    w.I32(1, PhysicalType(column.kind));
    w.I32(3, 1);  // OPTIONAL: a missing value is a null
    w.Binary(4, column.name);
    // The converted type, for readers older than logical types; none for a time not adjusted to UTC,
    // which TIME_MICROS would claim it is.
    if (column.kind == Kind::kString) w.I32(6, 0);  // UTF8
    if (column.kind == Kind::kDate) w.I32(6, 6);    // DATE
    if (column.kind == Kind::kString || column.kind == Kind::kDate || column.kind == Kind::kTime) {
      w.BeginStruct(10);  // LogicalType, a union
      if (column.kind == Kind::kString) {
        w.BeginStruct(1);  // STRING
        w.EndStruct();
      } else if (column.kind == Kind::kDate) {
        w.BeginStruct(6);  // DATE
        w.EndStruct();
      } else {
        w.BeginStruct(7);  // TIME
        w.Bool(1, false);  // isAdjustedToUTC
        w.BeginStruct(2);  // unit
        w.BeginStruct(2);  // MICROS
        w.EndStruct();
        w.EndStruct();
        w.EndStruct();
      }
      w.EndStruct();
    }
    w.EndStruct();
  }
}

void FileWriter::AppendFooter(std::string *out) const {
  CompactWriter w(*out);
  w.I32(1, 1);
  AppendSchema(columns_, w);
  w.I64(3, static_cast<int64_t>(rows_));
  w.BeginList(4, CompactType::kStruct, groups_.size());
  for (const Group &group : groups_) {
    w.BeginElement();
    w.BeginList(1, CompactType::kStruct, group.chunks.size());
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    for (size_t c = 0; c < group.chunks.size(); ++c) {
      const Chunk &chunk = group.chunks[c];
      compressed += chunk.compressed;
      uncompressed += chunk.uncompressed;
      w.BeginElement();
      w.I64(2, chunk.start);
      w.BeginStruct(3);  // ColumnMetaData
      w.I32(1, PhysicalType(columns_[c].kind));
      const bool dictionary = chunk.dictionaryOffset >= 0;
      w.BeginList(2, CompactType::kI32, dictionary ? 3 : 2);
      if (dictionary) {
        w.ElementI32(static_cast<int32_t>(Encoding::kPlain));
        w.ElementI32(static_cast<int32_t>(Encoding::kRle));
        w.ElementI32(static_cast<int32_t>(Encoding::kRleDictionary));
      } else {
        w.ElementI32(static_cast<int32_t>(Encoding::kPlain));
        w.ElementI32(static_cast<int32_t>(Encoding::kRle));
      }
      w.BeginList(3, CompactType::kBinary, 1);
      w.ElementBinary(columns_[c].name);
      w.I32(4, static_cast<int32_t>(options_.encode.codec));
      w.I64(5, chunk.rows);
      w.I64(6, chunk.uncompressed);
      w.I64(7, chunk.compressed);
      w.I64(9, chunk.dataOffset);
      if (dictionary) w.I64(11, chunk.dictionaryOffset);
      AppendStats(w, 12, chunk.stats);
      w.BeginList(13, CompactType::kStruct, dictionary ? 2 : 1);
      if (dictionary) {
        w.BeginElement();
        w.I32(1, 2);  // DICTIONARY_PAGE
        w.I32(2, static_cast<int32_t>(Encoding::kPlain));
        w.I32(3, 1);
        w.EndStruct();
      }
      w.BeginElement();
      w.I32(1, 0);  // DATA_PAGE
      w.I32(2, static_cast<int32_t>(dictionary ? Encoding::kRleDictionary : Encoding::kPlain));
      w.I32(3, chunk.dataPages);
      w.EndStruct();
      w.EndStruct();
      if (chunk.offsetIndexOffset >= 0) {
        w.I64(4, chunk.offsetIndexOffset);
        w.I32(5, chunk.offsetIndexLength);
      }
      if (chunk.columnIndexOffset >= 0) {
        w.I64(6, chunk.columnIndexOffset);
        w.I32(7, chunk.columnIndexLength);
      }
      w.EndStruct();
    }
    w.I64(2, uncompressed);
    w.I64(3, group.rows);
    if (!group.chunks.empty()) w.I64(5, group.chunks.front().start);
    w.I64(6, compressed);
    w.EndStruct();
  }
  if (!options_.keyValues.empty()) {
    w.BeginList(5, CompactType::kStruct, options_.keyValues.size());
    for (const auto &[key, value] : options_.keyValues) {
      w.BeginElement();
      w.Binary(1, key);
      w.Binary(2, value);
      w.EndStruct();
    }
  }
  if (!options_.createdBy.empty()) w.Binary(6, options_.createdBy);
  // Every column's statistics are ordered by its type (signed numbers, unsigned bytes): readers may use
  // min_value and max_value.
  w.BeginList(7, CompactType::kStruct, columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    w.BeginElement();
    w.BeginStruct(1);  // TYPE_ORDER
    w.EndStruct();
    w.EndStruct();
  }
  w.End();
}

bool FileWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The caller encodes the last row groups with the encoding threads (it has nothing else to do).
    while (!stop_ && (!pending_.empty() || writing_)) {
      if (!RunTask(lock, space_)) toWriter_.wait(lock);
    }
    if (failed_ || stop_) return false;
  }
  if (writeFailed_) return false;
  if (!started_) {
    started_ = true;
    if (!Put(kMagic)) return false;
  }
  // The page index: every chunk's column index, then every chunk's offset index, before the footer.
  std::string index;
  for (Group &group : groups_) {
    for (Chunk &chunk : group.chunks) {
      // A page of NaNs only has no bounds, which a column index must give for every page with values.
      const bool bounded = std::all_of(chunk.pages.begin(), chunk.pages.end(), [](const PageInfo &p) {
        return p.stats.hasMinMax || static_cast<uint64_t>(p.stats.nulls) == p.rows;
      });
      if (!bounded) continue;
      index.clear();
      CompactWriter w(index);
      w.BeginList(1, CompactType::kTrue, chunk.pages.size());
      for (const PageInfo &p : chunk.pages) w.ElementBool(!p.stats.hasMinMax);
      w.BeginList(2, CompactType::kBinary, chunk.pages.size());
      for (const PageInfo &p : chunk.pages) w.ElementBinary(p.stats.min);
      w.BeginList(3, CompactType::kBinary, chunk.pages.size());
      for (const PageInfo &p : chunk.pages) w.ElementBinary(p.stats.max);
      w.I32(4, 0);  // UNORDERED
      w.BeginList(5, CompactType::kI64, chunk.pages.size());
      for (const PageInfo &p : chunk.pages) w.ElementI64(p.stats.nulls);
      w.End();
      chunk.columnIndexOffset = static_cast<int64_t>(offset_);
      chunk.columnIndexLength = static_cast<int32_t>(index.size());
      if (!Put(index)) return false;
    }
  }
  for (Group &group : groups_) {
    for (Chunk &chunk : group.chunks) {
      index.clear();
      CompactWriter w(index);
      w.BeginList(1, CompactType::kStruct, chunk.pages.size());
      for (const PageInfo &p : chunk.pages) {
        w.BeginElement();
        w.I64(1, static_cast<int64_t>(p.offset));
        w.I32(2, p.size);
        w.I64(3, static_cast<int64_t>(p.firstRow));
        w.EndStruct();
      }
      w.End();
      chunk.offsetIndexOffset = static_cast<int64_t>(offset_);
      chunk.offsetIndexLength = static_cast<int32_t>(index.size());
      if (!Put(index)) return false;
    }
  }
  std::string footer;
  AppendFooter(&footer);
  const auto length = static_cast<uint32_t>(footer.size());
  for (int b = 0; b < 4; ++b) footer.push_back(static_cast<char>(length >> (8 * b) & 0xFF));
  footer += kMagic;
  return Put(footer);
}

}  // namespace dezparquet
