/*
 * Carries a job's table from opening to finished output, for whatever writer converts it.
 * OpenTable settles column kinds, codec, names and picked fields; ReadWhole then feeds the records
 * to a sink or, in chunks, to a consumer. For a restartable job KindsHeld comes next, and
 * StartOver before a second writing if the guess was wrong. Failures are recorded in the Job,
 * whose tap carries the progress figures meanwhile.
 */
#include "export/JobTable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "export/AtomicFile.h"
#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/OutBuffer.h"

namespace dez {

std::optional<JobTable> OpenTable(Job &job, const std::string &encoding, const std::vector<std::string> &columns) {
  JobTable opened;
  dezhost::OpenError openError;
  opened.table = dezhost::Table::Open(job.table, &openError, job.tableOptions);
  if (!opened.table) {
    Fail(job, job.table, openError.reason);
    return std::nullopt;
  }
  // A plain pointer into the table that `opened` owns. Returning `opened` moves the unique_ptr but
  // not the Table itself, so the pointer stays good.
  job.tap.table = opened.table.get();
  job.tap.dataSize.store(opened.table->dataSize(), std::memory_order_relaxed);
  // The kinds are known before the first value is written, and every chunk's Twin has them. An output
  // that can be written again spares the first pass: the reading checks the guess (ConfirmKinds).
  if (job.restartable) {
    opened.table->GuessKinds();
  } else {
    job.tap.findingDates.store(true, std::memory_order_relaxed);
    const bool read = opened.table->DetectKinds(job.threads, &job.tap.firstPass);
    // Cleared before the result is looked at, so that a failed pass does not leave the flag set.
    job.tap.findingDates.store(false, std::memory_order_relaxed);
    if (!read) {
      Fail(job, job.table, "the records cannot be read");
      return std::nullopt;
    }
  }
  std::string error;
  opened.codec = TextCodec::Create(encoding, &error);
  if (!opened.codec) {
    Fail(job, job.table, error);
    return std::nullopt;
  }
  // Names are made unique over all fields before any are picked, so a column's output name does
  // not depend on which others were asked for.
  const std::vector<std::string> names = UniqueNames(opened.table->fields(), *opened.codec);
  job.replaced += opened.codec->TakeReplaced();
  std::optional<std::vector<size_t>> picked = SelectColumns(names, columns, &error);
  if (!picked) {
    Fail(job, job.table, error);
    return std::nullopt;
  }
  opened.columns = std::move(*picked);
  opened.fields = Picked(opened.table->fields(), opened.columns);
  opened.names = Picked(names, opened.columns);
  return opened;
}

Whole ReadWhole(Job &job, JobTable &opened, dezhost::RecordSink &sink, unsigned workers, const Selection &selection,
                const MakeConverter &make, const std::function<bool(std::string_view)> &consume,
                size_t slotsPerWorker) {
  Whole whole;
  dezhost::Table &table = *opened.table;
  const std::optional<ChunkPlan> plan = selection.picksRecords() ? std::nullopt : PlanChunks(table, workers);
  if (!plan) {
    if (!selection.any()) {
      whole.result = table.Read(sink);
      return whole;
    }
    SelectingSink select(sink, table.fields().size(), opened.columns, selection.offset, selection.limit);
    whole.result = table.Read(select);
    // Set only when records are picked, which is what makes FinishReading add "N written" to the
    // summary.
    if (selection.picksRecords()) job.written = select.passed();
    return whole;
  }
  // The progress comes from the chunks taken, not from this Table's cursor.
  job.tap.table = nullptr;
  const uint64_t size = static_cast<uint64_t>(table.dataSize());
  whole.split = true;
  const TakeChunk take = [&](std::string_view records, const dezhost::ReadResult &r, const dezhost::RecordRange &range,
                             const dezhost::KindCheck &kinds) {
    whole.kinds.Append(kinds);
    const bool more = consume(records);
    // `r` counts one chunk's records, and assigning it overwrites the running total, so the total
    // is saved and added back: chunks of 1000, 1000 and 400 records end at 2400. The other fields
    // stay those of the last chunk.
    const uint64_t before = whole.result.records;
    whole.result = r;
    whole.result.records += before;
    job.tap.records.store(whole.result.records, std::memory_order_relaxed);
    job.tap.position.store(std::min(range.end, size), std::memory_order_relaxed);
    return more && !Stopped(job.stop);
  };
  whole.failed = !RunChunks(*plan, workers, make, take, &whole.error, slotsPerWorker);
  whole.result.accounting = table.Account(whole.result, plan->recordLength);
  return whole;
}

bool StartOver(Job &job, AtomicFile &file, off_t stdoutStart) {
  std::string error;
  if (job.target.empty()) {
    // ftruncate leaves the file offset where it was; without the lseek the next write would land
    // past the new end and leave a gap of zero bytes.
    if (::ftruncate(STDOUT_FILENO, stdoutStart) == 0 && ::lseek(STDOUT_FILENO, stdoutStart, SEEK_SET) >= 0) return true;
    Fail(job, "stdout", std::strerror(errno));
    return false;
  }
  if (file.Rewind(&error)) return true;
  Fail(job, job.target, error);
  return false;
}

bool FinishOutput(Job &job, OutBuffer &out, const std::string &where) {
  const bool written = out.Finish();
  // Asked before the write's result, because a signal that stops the export can also make the
  // write fail, and that must count as interrupted, not failed.
  if (Stopped(job.stop)) {
    job.outcome = Outcome::kInterrupted;
    return false;
  }
  if (written) return true;
  if (out.error() == EPIPE) {
    job.outcome = Outcome::kPipeClosed;
  } else {
    Fail(job, where, std::strerror(out.error()));
  }
  return false;
}

bool KindsHeld(Job &job, JobTable &opened, const Whole &whole) {
  dezhost::Table &table = *opened.table;
  const bool held = whole.split
                        ? table.ConfirmKinds(whole.kinds, whole.result.endOfData && !whole.result.stopped, job.threads)
                        : table.ConfirmKinds(job.threads);
  // Only the kinds can have changed, so the same column indexes are picked again and
  // `opened.names` stays as it is.
  if (!held) opened.fields = Picked(table.fields(), opened.columns);
  return held;
}

}  // namespace dez
