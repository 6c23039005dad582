// Jobs: one table's conversion each, run by a pool of threads in table order, and reported in table
// order (diagnostics, exit status, the progress line) whatever order they finish in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/DezHost.h"
#include "tools/dez/Progress.h"

namespace dez {

enum class Outcome { kConverted, kFailed, kPipeClosed, kInterrupted };

struct Job {
  std::string table;   // the definition file, as given
  std::string target;  // the output file, or empty for stdout or a database shared by all jobs
  std::string diag;    // what goes to stderr for this table, whole lines
  Outcome outcome = Outcome::kConverted;
  bool done = false;   // guarded by the pool's mutex
  ProgressTap tap;
};

// Fail: the job failed; "dez: PATH: REASON" is reported for it.
void Fail(Job &job, const std::string &path, const std::string &reason);

// WarnCut: the job's data ended inside a record after `result.records` complete ones.
void WarnCut(Job &job, const dezhost::ReadResult &result);

// RunJobs: runs `convert` on every job with `workers` threads, each taking the next job not yet taken
// (none once interrupted); an exception from `convert` fails the job. Prints each job's diagnostics in
// job order as soon as it and the ones before it are done, and, when `progress`, a progress line on a
// terminal. The exit status: 0, 1 when any job failed, 130 when interrupted.
int RunJobs(std::vector<std::unique_ptr<Job>> &jobs, size_t workers, const std::function<void(Job &)> &convert,
            bool progress);

}  // namespace dez
