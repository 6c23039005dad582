/*
 * Carries one table from its source to finished text output. ConvertText opens the table, then
 * renders its records through a sink into a buffer over the target's descriptor, with chunks made
 * by workers joined in behind what the buffer already took. That is one attempt, and it is made a
 * second time if the column kinds assumed at the start did not hold. The footer, the commit of the
 * file and the warnings follow only once an attempt is accepted. TextOutput fits this to the
 * writer interface by turning a request into a style.
 */
#include "export/text/TextExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "export/AtomicFile.h"
#include "export/Chunks.h"
#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "host/TextCodec.h"

namespace dez {

void ConvertText(Job &job, const std::string &encoding, const TextStyle &style, const Selection &selection,
                 unsigned workers) {
  // Taken before anything is written, since a second attempt has to know where the output began.
  // With a file target it is -1, and Rewritable alone decides the next line.
  const off_t stdoutStart = job.target.empty() ? StdoutStart() : -1;
  job.restartable = Rewritable(job.target) || stdoutStart >= 0;
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  // Named references, not a structured binding: clang before 16 cannot capture those in the lambdas below.
  auto &table = opened->table;
  auto &codec = opened->codec;
  auto &columns = opened->columns;
  auto &fields = opened->fields;
  auto &names = opened->names;
  std::string error;

  AtomicFile file;
  int fd = STDOUT_FILENO;
  if (!job.target.empty()) {
    for (const std::string &reason : NoteReasons(job.target, LeftoverNotes(job.target))) Note(job, job.target, reason);
    if (!file.Create(job.target, &error)) return Fail(job, job.target, error);
    fd = file.fd();
  }
  // Written twice only when the date and time columns guessed from the first records did not hold.
  for (int attempt = 0;; ++attempt) {
    // Buffer and sink are built anew for each attempt, so that the record count, the replaced
    // count and the JSON separator state start from zero.
    OutBuffer out(fd, OutBuffer::kCapacity, job.stop);
    TextSink sink(fields, names, *codec, out, style, &job.tap, job.stop);
    sink.WriteHeader();
    bool anyChunk = false;  // a chunk of a split table held records
    const Whole whole = ReadWhole(
        job, *opened, sink, workers, selection,
        [&](std::string *why) {
          return SinkChunks<TextSink>::Make(
              *table, encoding, table->fields().size(), columns, &job.replaced,
              [&](const std::vector<dezhost::Field> &chunkFields, TextCodec &chunkCodec, OutBuffer &unused) {
                return std::make_unique<TextSink>(chunkFields, names, chunkCodec, unused, style, nullptr, job.stop);
              },
              why);
        },
        [&](std::string_view records) {
          // Each chunk's JSON array records begin without their separator; it goes between chunks.
          if (style.format == Format::kJson && !records.empty() && anyChunk) {
            // Chunks of {"a":1}, nothing and {"a":2} get one separator: the empty chunk adds none
            // and leaves anyChunk set.
            out.Append(TextSink::kJsonSeparator);
            if (!out.EndRecord()) return false;
          }
          anyChunk = anyChunk || !records.empty();
          return out.WriteThrough(records);
        });
    const dezhost::ReadResult &result = whole.result;
    job.tap.table = nullptr;
    if (whole.failed) return Fail(job, job.table, whole.error);
    if (attempt == 0 && !Stopped(job.stop) && !KindsHeld(job, *opened, whole)) {
      // The next attempt writes to the same `fd`, so StartOver must leave that descriptor usable.
      if (!StartOver(job, file, stdoutStart)) return;
      job.tap.table = table.get();
      continue;
    }
    // Records of a split table pass through the chunks' own sinks, so sink.written() alone can be
    // 0 although the array is not empty.
    sink.WriteFooter(anyChunk || sink.written() > 0);
    if (!FinishOutput(job, out, job.target.empty() ? "stdout" : job.target)) return;
    // Committed only after FinishOutput succeeded; a failed write returns above with the target
    // uncommitted.
    if (!job.target.empty() && !file.Commit(&error)) return Fail(job, job.target, error);
    job.replaced += sink.replaced();
    WarnReplaced(job, encoding);
    FinishReading(job, result.accounting, job.target.empty() ? "stdout" : job.target);
    return;
  }
}

namespace {

class TextOutput final : public Output {
 public:
  // Only a reference to the request is kept, so the request must outlive this object.
  explicit TextOutput(const ExportPlan &plan) : request_(*plan.request) {
    style_.format = plan.format->format;
    style_.delimiter = request_.delimiter.value_or(',');
    style_.header = request_.header;
    style_.crlf = request_.crlf;
    style_.bom = request_.bom;
    style_.quoteAll = request_.quoteAll.value_or(false);
    style_.nullText = request_.nullText.value_or(style_.format == Format::kTsv ? "\\N" : "");
  }
  void Convert(Job &job, unsigned threads) override {
    ConvertText(job, request_.encoding, style_, request_.selection, threads);
  }

 private:
  const ExportRequest &request_;
  TextStyle style_;
};

std::unique_ptr<Output> OpenText(const ExportPlan &plan, ExportReporter &) {
  return std::make_unique<TextOutput>(plan);
}

}  // namespace

const Writer kTextWriter = {nullptr, OpenText, nullptr};

}  // namespace dez
