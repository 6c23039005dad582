/*
 * Runs jobs on a pool of threads while the calling thread reports on them. Workers claim indexes
 * from an atomic counter and mark each job done under the mutex. The caller prints finished jobs
 * in vector order and redraws the progress line in between. It reads a job's diag and outcome only
 * after seeing done under that mutex.
 */
#include "tools/dez/Jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/dez/Interrupt.h"

namespace dez {

namespace {

// An exception that left a thread's function would terminate the process, so each one becomes a
// failed job here.
void Run(Job &job, const std::function<void(Job &)> &convert) {
  try {
    convert(job);
  } catch (const std::exception &e) {
    Fail(job, job.table, e.what());
  } catch (...) {
    Fail(job, job.table, "unexpected failure");
  }
}

}  // namespace

void Fail(Job &job, const std::string &path, const std::string &reason) {
  job.diag += "dez: " + path + ": " + reason + "\n";
  job.outcome = Outcome::kFailed;
}

void WarnCut(Job &job, const dezhost::ReadResult &result) {
  Fail(job, job.table, "data ends inside record " + std::to_string(result.records + 1));
}

int RunJobs(std::vector<std::unique_ptr<Job>> &jobs, size_t workers, const std::function<void(Job &)> &convert,
            bool progress) {
  ProgressDisplay display(progress);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> nextJob{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
        Job &job = *jobs[i];
        // After an interrupt the remaining jobs are skipped but still marked done, or the
        // reporting loop would never finish.
        if (!gInterrupted) Run(job, convert);
        std::lock_guard<std::mutex> lock(mutex);
        job.done = true;
        finished.notify_all();
      }
    });
  }

  std::vector<ProgressTap *> taps;
  for (auto &job : jobs) taps.push_back(&job->tap);
  // Reads jobs[0] unless there are several, so the vector must not be empty.
  const std::string label = jobs.size() > 1 ? std::string() : jobs[0]->table;
  int status = 0;
  size_t reported = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < jobs.size()) {
      while (reported < jobs.size() && jobs[reported]->done) {
        Job &job = *jobs[reported++];
        if (!job.diag.empty()) {
          display.Clear();
          std::fputs(job.diag.c_str(), stderr);
        }
        // The max keeps an earlier 130 from being lowered to 1 by a later failure.
        if (job.outcome == Outcome::kFailed) status = std::max(status, 1);
        if (job.outcome == Outcome::kInterrupted) status = 130;
      }
      if (reported == jobs.size()) break;
      // The timeout redraws progress about five times a second even when no job finishes.
      finished.wait_for(lock, std::chrono::milliseconds(200));
      size_t done = 0;
      for (auto &job : jobs) done += job->done ? 1 : 0;
      display.Draw(taps, done, label);
    }
  }
  display.Clear();
  // The workers use this function's locals by reference, so they must end before it returns.
  for (std::thread &t : threads) t.join();
  if (gInterrupted) status = 130;
  return status;
}

}  // namespace dez
