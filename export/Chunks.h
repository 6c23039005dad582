// Chunks: one table's data file split into record-aligned chunks that several threads convert at once,
// each with a Table of its own (the filter shares nothing between FilterProcs), and whose outputs are
// handed on strictly in table order, with a bounded number of them in memory at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/OutBuffer.h"
#include "export/Selection.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dez {

// ChunkPlan: where the chunks of one table lie in its data file.
struct ChunkPlan {
  uint32_t recordLength = 0;  // as Table::LearnRecordLength gave it
  uint64_t chunkBytes = 0;    // a multiple of recordLength
  uint64_t chunks = 0;        // at least 2; the last one reaches to the end of the data

  // Range: the records of chunk `k`, by the offsets at which they start.
  dezhost::RecordRange Range(uint64_t k) const {
    dezhost::RecordRange range;
    range.start = static_cast<uint32_t>(k * chunkBytes);
    range.end = k + 1 == chunks ? UINT64_MAX : (k + 1) * chunkBytes;
    range.recordLength = recordLength;
    return range;
  }
};

// PlanChunks: how to split `table` for `workers` threads, or nothing when it is read in one piece: one
// worker, a record length that cannot be learned safely, or less data than two chunks. A chunk is
// about 128 KiB of data file; the environment variable DEZ_CHUNK_RECORDS, a record count, sets it
// instead (tests use it to make many chunks of small tables). Reads the first records of `table`.
std::optional<ChunkPlan> PlanChunks(dezhost::Table &table, unsigned workers);

// ChunkConverter: what one worker thread converts chunks with: a Table and a sink of its own.
class ChunkConverter {
 public:
  virtual ~ChunkConverter() = default;
  // Convert: the records of `range` into `out`, which holds nothing yet.
  virtual dezhost::ReadResult Convert(const dezhost::RecordRange &range, OutBuffer &out) = 0;
  // TakeKindCheck: what the last Convert found of guessed date and time columns (Table::TakeKindCheck).
  virtual dezhost::KindCheck TakeKindCheck() { return {}; }
};

// MakeConverter: a converter, made on the worker's thread; null with `*error` set when it cannot be.
using MakeConverter = std::function<std::unique_ptr<ChunkConverter>(std::string *error)>;
// TakeChunk: receives one chunk's complete records, the result of its reading and what it found of
// guessed kinds, on the calling thread of RunChunks, in chunk order; false stops the run.
using TakeChunk = std::function<bool(std::string_view records, const dezhost::ReadResult &result,
                                     const dezhost::RecordRange &range, const dezhost::KindCheck &kinds)>;

// OpenTwin: another Table of `table` (Table::Twin: its options and its date and time columns), for one
// worker of a split table. It must have `fieldCount` fields, as the Table the plan was made from; null
// with `*error` otherwise.
std::unique_ptr<dezhost::Table> OpenTwin(const dezhost::Table &table, size_t fieldCount, std::string *error);

// SinkChunks: a converter of one worker: a Table of its own (OpenTwin), a codec of the encoding, and
// a sink of type `Sink` (a RecordSink with SetOutput(OutBuffer &) and replaced()) that `makeSink`
// makes over the fields at `columns` (empty: all), read through a SelectingSink when some are picked.
// After each chunk, the characters the sink's codec replaced in it are added to `*replaced`.
template <typename Sink>
class SinkChunks final : public ChunkConverter {
 public:
  // MakeSink: the sink over the worker's fields and codec, writing into `unused` until the first chunk.
  using MakeSink = std::function<std::unique_ptr<Sink>(const std::vector<dezhost::Field> &fields,
                                                       dezhost::TextCodec &codec, OutBuffer &unused)>;

  static std::unique_ptr<ChunkConverter> Make(const dezhost::Table &table, const std::string &encoding,
                                              size_t fieldCount, const std::vector<size_t> &columns,
                                              std::atomic<uint64_t> *replaced, const MakeSink &makeSink,
                                              std::string *error) {
    auto chunks = std::unique_ptr<SinkChunks>(new SinkChunks);
    chunks->table_ = OpenTwin(table, fieldCount, error);
    if (!chunks->table_) return nullptr;
    chunks->codec_ = dezhost::TextCodec::Create(encoding, error);
    if (!chunks->codec_) return nullptr;
    chunks->fields_ = Picked(chunks->table_->fields(), columns);
    chunks->sink_ = makeSink(chunks->fields_, *chunks->codec_, chunks->unused_);
    if (!columns.empty()) {
      chunks->select_ = std::make_unique<SelectingSink>(*chunks->sink_, fieldCount, columns, 0, std::nullopt);
    }
    chunks->replaced_ = replaced;
    return chunks;
  }
  dezhost::ReadResult Convert(const dezhost::RecordRange &range, OutBuffer &out) override {
    sink_->SetOutput(out);
    const uint64_t before = sink_->replaced();
    const dezhost::ReadResult result = select_ ? table_->ReadRange(*select_, range) : table_->ReadRange(*sink_, range);
    *replaced_ += sink_->replaced() - before;
    return result;
  }
  dezhost::KindCheck TakeKindCheck() override { return table_->TakeKindCheck(); }

 private:
  SinkChunks() = default;
  std::unique_ptr<dezhost::Table> table_;
  std::unique_ptr<dezhost::TextCodec> codec_;
  std::vector<dezhost::Field> fields_;         // the fields the sink writes
  OutBuffer unused_{OutBuffer::kInMemory, 1};  // the sink's output until the first chunk
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<SelectingSink> select_;  // when only some fields are written
  std::atomic<uint64_t> *replaced_ = nullptr;
};

// RunChunks: converts the chunks of `plan` on `workers` threads and gives them to `take` in order.
// Stops after a chunk whose reading met the end of the data or was stopped by its sink (the chunks
// after it are dropped), after `take` answers false, or when a worker fails. False only in that last
// case, with `*error`. At most slotsPerWorker * workers + 2 chunk outputs exist at once: while the
// worker that holds the next chunk waits for a processor, the others go on with the chunks after it.
constexpr size_t kSlotsPerWorker = 3;
bool RunChunks(const ChunkPlan &plan, unsigned workers, const MakeConverter &make, const TakeChunk &take,
               std::string *error, size_t slotsPerWorker = kSlotsPerWorker);

}  // namespace dez
