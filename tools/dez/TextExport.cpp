#include "tools/dez/TextExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/dez/AtomicFile.h"
#include "tools/dez/Chunks.h"
#include "tools/dez/JobTable.h"
#include "tools/dez/FieldNames.h"
#include "tools/dez/Interrupt.h"
#include "tools/dez/OutBuffer.h"
#include "host/TextCodec.h"

namespace dez {

namespace {

// Rewritable: an output file that can be written again before it is renamed into place: a new or a
// regular file (a FIFO or a device is written directly, once).
bool Rewritable(const std::string &target) {
  struct stat st {};
  if (target.empty()) return false;
  return ::stat(target.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

}  // namespace

void ConvertText(Job &job, const std::string &encoding, const TextStyle &style, const Selection &selection,
                 unsigned workers) {
  job.restartable = Rewritable(job.target);
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  auto &[table, codec, columns, fields, names] = *opened;
  std::string error;

  AtomicFile file;
  int fd = STDOUT_FILENO;
  if (!job.target.empty()) {
    if (!file.Create(job.target, &error)) return Fail(job, job.target, error);
    fd = file.fd();
  }
  // Written twice only when the date and time columns guessed from the first records did not hold.
  for (int attempt = 0;; ++attempt) {
    OutBuffer out(fd);
    TextSink sink(fields, names, *codec, out, style, &job.tap);
    sink.WriteHeader();
    bool anyChunk = false;  // a chunk of a split table held records
    const Whole whole = ReadWhole(
        job, *opened, sink, workers, selection,
        [&](std::string *why) {
          return SinkChunks<TextSink>::Make(*table, encoding, table->fields().size(), columns, &job.replaced,
                                  [&](const std::vector<dezhost::Field> &chunkFields, TextCodec &chunkCodec, OutBuffer &unused) {
                                    return std::make_unique<TextSink>(chunkFields, names, chunkCodec, unused, style, nullptr);
                                  },
                                  why);
        },
        [&](std::string_view records) {
          // Each chunk's JSON array records begin without their separator; it goes between chunks.
          if (style.format == Format::kJson && !records.empty() && anyChunk) {
            out.Append(TextSink::kJsonSeparator);
            if (!out.EndRecord()) return false;
          }
          anyChunk = anyChunk || !records.empty();
          return out.WriteThrough(records);
        });
    const dezhost::ReadResult &result = whole.result;
    job.tap.table = nullptr;
    if (whole.failed) return Fail(job, job.table, whole.error);
    if (attempt == 0 && !gInterrupted && !KindsHeld(job, *opened, whole)) {
      if (!file.Rewind(&error)) return Fail(job, job.target, error);
      job.tap.table = table.get();
      continue;
    }
    sink.WriteFooter(anyChunk || sink.written() > 0);
    const bool written = out.Finish();
    if (gInterrupted) {
      job.outcome = Outcome::kInterrupted;
      return;
    }
    if (!written) {
      if (out.error() == EPIPE) {
        job.outcome = Outcome::kPipeClosed;
        return;
      }
      return Fail(job, job.target.empty() ? "stdout" : job.target, std::strerror(out.error()));
    }
    if (!job.target.empty() && !file.Commit(&error)) return Fail(job, job.target, error);
    job.replaced += sink.replaced();
    WarnReplaced(job, encoding);
    FinishReading(job, result.accounting, job.target.empty() ? "stdout" : job.target);
    return;
  }
}

}  // namespace dez
