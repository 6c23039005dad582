#include "export/parquet/ParquetExport.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dez/version.h"
#include "export/AtomicFile.h"
#include "export/Chunks.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "export/parquet/ColumnSink.h"
#include "export/parquet/FileWriter.h"

namespace dez {

namespace {

// Chunk outputs a decoding worker may make ahead: about a default row group of 125-byte records on 15
// workers. Three (as for the other formats) left the decoders idle, a third of a group ahead, whenever
// the row group's encoding or another process held the processors: 15% slower on 15 cores.
constexpr size_t kChunksAhead = 8;

using dezparquet::ColumnData;
using dezparquet::ColumnSpec;

// ColumnChunks: one decoding thread's converter: a Table of its own, a codec, and a ColumnSink that
// fills a set of columns from `pool` with each chunk. The chunk's output is the set's number, which the
// thread taking the chunks claims: the columns themselves go to the row groups as they are.
class ColumnChunks final : public ChunkConverter {
 public:
  static std::unique_ptr<ChunkConverter> Make(const dezhost::Table &table, const std::string &encoding,
                                              const std::vector<size_t> &columns,
                                              const std::vector<ColumnSpec> &columnSpecs, dezparquet::ColumnPool &pool,
                                              std::atomic<uint64_t> *replaced, std::atomic<uint64_t> *mismatched,
                                              const std::atomic<bool> *stop, std::string *error) {
    auto chunks = std::unique_ptr<ColumnChunks>(new ColumnChunks(columnSpecs, pool));
    const size_t fieldCount = table.fields().size();
    chunks->table_ = OpenTwin(table, fieldCount, error);
    if (!chunks->table_) return nullptr;
    chunks->codec_ = dezhost::TextCodec::Create(encoding, error);
    if (!chunks->codec_) return nullptr;
    chunks->sink_ = std::make_unique<dezparquet::ColumnSink>(columnSpecs, *chunks->codec_, chunks->unused_, stop);
    if (!columns.empty()) {
      chunks->select_ = std::make_unique<SelectingSink>(*chunks->sink_, fieldCount, columns, 0, std::nullopt);
    }
    chunks->replaced_ = replaced;
    chunks->mismatched_ = mismatched;
    return chunks;
  }

  dezhost::ReadResult Convert(const dezhost::RecordRange &range, OutBuffer &out) override {
    const uint32_t number = pool_.Get();
    std::vector<ColumnData> &columns = pool_.At(number);
    sink_->SetOutput(columns);
    const uint64_t replacedBefore = sink_->replaced();
    const uint64_t mismatchedBefore = sink_->mismatched();
    const dezhost::ReadResult result = select_ ? table_->ReadRange(*select_, range) : table_->ReadRange(*sink_, range);
    *replaced_ += sink_->replaced() - replacedBefore;
    *mismatched_ += sink_->mismatched() - mismatchedBefore;
    if (!columns.empty() && columns[0].rows() > 0) {
      std::memcpy(out.Room(sizeof number), &number, sizeof number);
      out.Advance(sizeof number);
      out.EndRecord();
    } else {
      pool_.Claim(number);  // nothing to hand on: straight back to the pool
    }
    return result;
  }
  dezhost::KindCheck TakeKindCheck() override { return table_->TakeKindCheck(); }

 private:
  ColumnChunks(const std::vector<ColumnSpec> &columnSpecs, dezparquet::ColumnPool &pool)
      : pool_(pool), unused_(columnSpecs.size()) {}
  dezparquet::ColumnPool &pool_;
  std::vector<ColumnData> unused_;  // the sink's columns until the first chunk
  std::unique_ptr<dezhost::Table> table_;
  std::unique_ptr<dezhost::TextCodec> codec_;
  std::unique_ptr<dezparquet::ColumnSink> sink_;
  std::unique_ptr<SelectingSink> select_;
  std::atomic<uint64_t> *replaced_ = nullptr;
  std::atomic<uint64_t> *mismatched_ = nullptr;
};

}  // namespace

void ConvertParquet(Job &job, const std::string &encoding, const ParquetOptions &options, const Selection &selection,
                    unsigned workers) {
  const off_t stdoutStart = job.target.empty() ? StdoutStart() : -1;
  job.restartable = Rewritable(job.target) || stdoutStart >= 0;
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  auto &table = opened->table;
  auto &codec = opened->codec;
  auto &columns = opened->columns;
  std::string error;
  const bool raw = strcasecmp(encoding.c_str(), "raw") == 0;

  AtomicFile file;
  int fd = STDOUT_FILENO;
  if (!job.target.empty()) {
    for (const std::string &reason : NoteReasons(job.target, LeftoverNotes(job.target))) Note(job, job.target, reason);
    if (!file.Create(job.target, &error)) return Fail(job, job.target, error);
    fd = file.fd();
  }
  const std::string destination = job.target.empty() ? "stdout" : job.target;
  // The -j threads shared between decoding chunks and encoding row groups, about as their work is
  // (3:2 on the benchmark table), rather than -j of each: 30 threads on 15 cores preempted the one
  // that takes the chunks, on which the rest waits (10M records, 15 cores: 0.51 -> 0.44 s). Few
  // threads keep -j of each, for a split needs two decoders.
  const unsigned encoders = workers >= 6 ? workers / 3 : workers;
  const unsigned decoders = workers >= 6 ? workers - encoders : workers;
  // Written twice only when the date and time columns guessed from the first records did not hold.
  for (int attempt = 0;; ++attempt) {
    const std::vector<ColumnSpec> columnSpecs = dezparquet::ColumnsOf(opened->fields, opened->names, raw);
    // Before the writer and the row groups, which hold pieces of its columns until they are gone.
    dezparquet::ColumnPool pool(columnSpecs.size());
    OutBuffer out(fd, 64 * 1024, job.stop);
    dezparquet::FileOptions fileOptions;
    fileOptions.encode.codec = options.codec;
    fileOptions.createdBy = std::string("dez version ") + DEZ_VERSION_STRING;
    fileOptions.keyValues = {{"dez.version", DEZ_VERSION_STRING}, {"dez.table", job.name}, {"dez.source", job.table}};
    dezparquet::FileWriter writer(
        columnSpecs, fileOptions, [&](std::string_view bytes) { return out.WriteThrough(bytes); }, encoders);
    const uint64_t groupRecords =
        options.rowGroupRecords > 0 ? options.rowGroupRecords : dezparquet::DefaultRowGroupRecords(opened->fields);
    std::vector<uint32_t> widths;
    for (const dezhost::Field &field : opened->fields) widths.push_back(field.width);
    dezparquet::RowGroups groups(writer, columnSpecs, groupRecords, widths);
    dezparquet::ColumnSink sink(columnSpecs, *codec, groups.current(), job.stop, &job.tap);
    sink.FillGroups(groups);
    std::atomic<uint64_t> mismatched{0};
    bool lost = false;  // a chunk whose columns were not there: never, but not a file short of them
    const Whole whole = ReadWhole(
        job, *opened, sink, decoders, selection,
        [&](std::string *why) {
          return ColumnChunks::Make(*table, encoding, columns, columnSpecs, pool, &job.replaced, &mismatched, job.stop,
                                    why);
        },
        [&](std::string_view block) {
          if (block.empty()) return true;
          uint32_t number = UINT32_MAX;
          if (block.size() == sizeof number) std::memcpy(&number, block.data(), sizeof number);
          const dezparquet::ColumnPiece chunk = pool.Claim(number);
          if (chunk.columns == nullptr) {
            lost = true;
            return false;
          }
          return groups.Take(chunk);
        },
        kChunksAhead);
    const dezhost::ReadResult &result = whole.result;
    job.tap.table = nullptr;
    if (whole.failed) return Fail(job, job.table, whole.error);
    if (lost) return Fail(job, job.table, "the columns of a chunk were lost on their way to the file");
    if (attempt == 0 && !Stopped(job.stop) && !KindsHeld(job, *opened, whole)) {
      writer.Stop();  // its threads write no more of this attempt once the file is back at its start
      if (!StartOver(job, file, stdoutStart)) return;
      job.tap.table = table.get();
      continue;
    }
    if (Stopped(job.stop)) {
      job.outcome = Outcome::kInterrupted;
      return;
    }
    const bool written = out.error() == 0 && writer.error().empty() && groups.Finish() && out.Finish();
    if (!written) {
      if (out.error() == EPIPE) {
        job.outcome = Outcome::kPipeClosed;
        return;
      }
      return Fail(job, destination, !writer.error().empty() ? writer.error() : std::strerror(out.error()));
    }
    if (!job.target.empty() && !file.Commit(&error)) return Fail(job, job.target, error);
    job.replaced += sink.replaced();
    WarnReplaced(job, encoding);
    if (const uint64_t n = mismatched + sink.mismatched(); n > 0) {
      Warn(job, job.table,
           std::to_string(n) + (n == 1 ? " value does" : " values do") +
               " not fit the type of its column (the table changed while it was read): written as null");
    }
    FinishReading(job, result.accounting, destination);
    return;
  }
}

namespace {

void CheckParquet(const ExportRequest &request) {
  if (request.compression && !dezparquet::CodecNamed(*request.compression)) {
    throw Refused(Refusal::kUnknownCompression, {*request.compression});
  }
}

class ParquetOutput final : public Output {
 public:
  explicit ParquetOutput(const ExportRequest &request) : request_(request) {
    options_.codec = dezparquet::CodecNamed(request.compression.value_or("zstd")).value_or(dezparquet::Codec::kZstd);
    options_.rowGroupRecords = request.rowGroupRecords.value_or(0);
  }
  void Convert(Job &job, unsigned threads) override {
    ConvertParquet(job, request_.encoding, options_, request_.selection, threads);
  }

 private:
  const ExportRequest &request_;
  ParquetOptions options_;
};

std::unique_ptr<Output> OpenParquet(const ExportPlan &plan, ExportReporter &) {
  return std::make_unique<ParquetOutput>(*plan.request);
}

}  // namespace

const Writer kParquetWriter = {CheckParquet, OpenParquet, [] { return std::string(dezparquet::ZstdVersion()); }};

}  // namespace dez
