// A job's table, whatever the format: opened, and read whole, split across threads when that pays.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/Chunks.h"
#include "export/Jobs.h"
#include "export/Selection.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dez {

// JobTable: what every format converts a job's table with.
struct JobTable {
  std::unique_ptr<dezhost::Table> table;
  std::unique_ptr<dezhost::TextCodec> codec;
  std::vector<size_t> columns;         // the fields written (SelectColumns); empty: all of them
  std::vector<dezhost::Field> fields;  // the fields written, in output order
  std::vector<std::string> names;      // their output names (UniqueNames of all the table's fields)
};

// OpenTable: the job's table, opened with the job's tableOptions and its date and time columns decided
// (DetectKinds on the job's threads; only guessed, GuessKinds, for a restartable job, whose caller
// asks KindsHeld after reading and writes again when they did not hold), with its progress tap pointed at it, a codec
// of `encoding`, and the fields that `columns` names (--columns; empty: all) with their output names; nothing after
// failing the job. Characters the codec replaced in the names count in Job::replaced.
std::optional<JobTable> OpenTable(Job &job, const std::string &encoding, const std::vector<std::string> &columns = {});

// Whole: how the reading of a whole table went.
struct Whole {
  dezhost::ReadResult result;
  bool failed = false;  // a worker failed; `error` says why
  std::string error;
  bool split = false;        // read in chunks
  dezhost::KindCheck kinds;  // split: what the chunks found of guessed kinds, in table order
};

// KindsHeld: after ReadWhole, whether the kinds OpenTable guessed for a restartable job hold for the
// whole table (Table::ConfirmKinds); when not, the table's fields and `opened.fields` have the kinds
// to write again with. True for a job whose kinds were decided before reading.
bool KindsHeld(Job &job, JobTable &opened, const Whole &whole);

// StartOver: puts a restartable job's output back where it began, to be written again once KindsHeld
// said no: standard output cut back to `stdoutStart` (the job has no target), else `file` emptied.
// False, with the job failed, when that cannot be done.
class AtomicFile;
bool StartOver(Job &job, AtomicFile &file, off_t stdoutStart);

// FinishOutput: writes the rest of the job's table that `out` holds. False when the job ends there:
// interrupted once the export was stopped (whatever the write did), the pipe closed when its reader went
// away, else failed with the write's reason about `where` (the file, or "stdout").
class OutBuffer;
bool FinishOutput(Job &job, OutBuffer &out, const std::string &where);

// ReadWhole: every record of the job's table that `selection` picks, with the fields of
// `opened.columns`. With more than one worker, a table that PlanChunks splits and no record picking,
// the chunks are made by converters from `make` and handed to `consume` in table order; otherwise
// `sink` reads the table in one piece. The result counts the records read of all chunks, and the last
// chunk's end of the data decides the cut record and the accounting, as one Read would.
// `slotsPerWorker`: the chunk outputs a worker may have made ahead of `consume` (RunChunks).
Whole ReadWhole(Job &job, JobTable &opened, dezhost::RecordSink &sink, unsigned workers, const Selection &selection,
                const MakeConverter &make, const std::function<bool(std::string_view)> &consume,
                size_t slotsPerWorker = kSlotsPerWorker);

}  // namespace dez
