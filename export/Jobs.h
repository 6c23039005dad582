// Jobs: one table's conversion each, run by a pool of threads in table order, and reported in table
// order (messages, summaries, exit status, progress) whatever order they finish in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/Progress.h"
#include "host/DezHost.h"

namespace dez {

enum class Outcome { kConverted, kFailed, kPipeClosed, kInterrupted };

struct ExportMessage;
struct TableSummary;
class ExportReporter;

// JobMessage: one message of a job, as ExportMessage has it.
struct JobMessage {
  int severity;  // ExportMessage::Severity
  std::string path;
  std::string reason;
};

struct Job {
  std::string table;                     // the definition file, as given
  std::string name;                      // the table's name in the output: TableNameOf(table) unless renamed
  std::string target;                    // the output file, or empty for stdout or a database shared by all jobs
  std::vector<JobMessage> messages;      // what the user must hear about this table, in order
  std::string summary;                   // the table's summary line, without its newline; empty when it failed
  std::string destination;               // where it went, once read whole (FinishReading)
  dezhost::RecordAccounting accounting;  // of its reading, once read whole
  dezhost::TableOptions tableOptions;    // how its table is opened (dates)
  unsigned threads = 1;                  // for the first pass that finds its date and time columns
  bool restartable = false;              // its output can be written again: the date and time columns
                                         // are guessed and checked as it is written
  Outcome outcome = Outcome::kConverted;
  bool warned = false;  // converted, but not exactly: the run exits with 3 unless a table failed
  // Characters replaced by U+FFFD in the records written, added up by every thread of a split table.
  std::atomic<uint64_t> replaced{0};
  std::optional<uint64_t> written;  // records written, when --offset or --limit kept some of those read back
  bool done = false;                // guarded by the pool's mutex
  ProgressTap tap;
  const std::atomic<bool> *stop = nullptr;  // the export's (ExportRequest::stop); null: nothing stops it
};

// Fail: the job failed; "PATH: REASON" is reported for it.
void Fail(Job &job, const std::string &path, const std::string &reason);

// Warn: the job converted, but not exactly; "PATH: REASON" is reported for it, and the run exits
// with 3 unless a table failed.
void Warn(Job &job, const std::string &path, const std::string &reason);

// Note: "PATH: REASON" is reported for the job, and changes nothing.
void Note(Job &job, const std::string &path, const std::string &reason);

// NoteReasons: the reasons of `notes`, lines "dez: PATH: REASON" about `path` (LeftoverNotes).
std::vector<std::string> NoteReasons(const std::string &path, const std::string &notes);

// WarnReplaced: warns when the job's records held characters not valid in `encoding` (Job::replaced).
void WarnReplaced(Job &job, const std::string &encoding);

// ReadingWarnings: the host's texts (DezHost.h), which every front end warns with.
using dezhost::ReadingWarnings;

// Summary: "N records (K skipped)", the records of a reading as the summary lines give them.
std::string Summary(const dezhost::RecordAccounting &accounting);

// FinishReading: the job's table was read whole into `destination` (a file, "stdout", a database):
// warns as ReadingWarnings says and sets the job's summary line.
void FinishReading(Job &job, const dezhost::RecordAccounting &accounting, const std::string &destination);

// SummaryOf: how the job went, as the reporter hears it.
TableSummary SummaryOf(const Job &job);

// RunJobs: runs `convert` on every job with `workers` threads, each taking the next job not yet taken
// (none once `stop` is set); an exception from `convert` fails the job. Hands the reporter each job's
// messages, then its summary (also added to `summaries`), in job order as soon as it and the ones
// before it are done, and the progress figures while jobs run. The exit status: 0; 1 when any job
// failed; else 3 when any warned; 130 when stopped.
int RunJobs(std::vector<std::unique_ptr<Job>> &jobs, size_t workers, const std::function<void(Job &)> &convert,
            ExportReporter &reporter, std::vector<TableSummary> *summaries, const std::atomic<bool> *stop);

}  // namespace dez
