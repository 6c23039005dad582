#include "tools/dez/TextExport.h"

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

void ConvertText(Job &job, const std::string &encoding, const TextStyle &style, unsigned workers) {
  std::optional<JobTable> opened = OpenTable(job, encoding);
  if (!opened) return;
  auto &[table, codec, names] = *opened;
  std::string error;

  AtomicFile file;
  int fd = STDOUT_FILENO;
  if (!job.target.empty()) {
    if (!file.Create(job.target, &error)) return Fail(job, job.target, error);
    fd = file.fd();
  }
  OutBuffer out(fd);
  TextSink sink(table->fields(), names, *codec, out, style, &job.tap);
  sink.WriteHeader();
  const Whole whole = ReadWhole(
      job, *table, sink, workers,
      [&](std::string *why) {
        return SinkChunks<TextSink>::Make(job.table, encoding, names.size(),
                                [&](const std::vector<dezhost::Field> &fields, TextCodec &chunkCodec, OutBuffer &unused) {
                                  return std::make_unique<TextSink>(fields, names, chunkCodec, unused, style, nullptr);
                                },
                                why);
      },
      [&](std::string_view records) { return out.WriteThrough(records); });
  const dezhost::ReadResult &result = whole.result;
  job.tap.table = nullptr;
  if (whole.failed) return Fail(job, job.table, whole.error);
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
  FinishReading(job, result.accounting, job.target.empty() ? "stdout" : job.target);
}

}  // namespace dez
