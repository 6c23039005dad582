/*
 * Runs the jobs of an export on worker threads and reports them from the calling thread, in the
 * order of the list. Workers take jobs by a shared counter, convert them and mark them done under
 * a mutex; the caller waits on the condition variable, passes on messages and summaries, and shows
 * progress in between. While converting, a job gathers its messages, outcome and summary through
 * the helpers here, and these are reported only once it is done. The outcomes together decide the
 * exit code.
 */
#include "export/Jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "export/Export.h"
#include "export/Interrupt.h"

namespace dez {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// An exception that leaves a thread's function terminates the whole process, so each one becomes a
// failure of its own job and the worker goes on to the next.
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
  // The severity is kept as an int and cast back to ExportMessage::Severity when RunJobs reports
  // it.
  job.messages.push_back({static_cast<int>(ExportMessage::Severity::kError), path, reason});
  job.outcome = Outcome::kFailed;
}

void Warn(Job &job, const std::string &path, const std::string &reason) {
  job.messages.push_back({static_cast<int>(ExportMessage::Severity::kWarning), path, reason});
  job.warned = true;
}

void Note(Job &job, const std::string &path, const std::string &reason) {
  job.messages.push_back({static_cast<int>(ExportMessage::Severity::kNote), path, reason});
}

namespace {

std::string Counted(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void WarnReplaced(Job &job, const std::string &encoding) {
  const uint64_t n = job.replaced.load();
  if (n > 0) Warn(job, job.table, dezhost::ReplacedWarning(n, encoding));
}

std::string Summary(const dezhost::RecordAccounting &a) {
  std::string text = Counted(a.delivered, "record", "records");
  if (a.skipped > 0) text += " (" + std::to_string(a.skipped) + " skipped)";
  return text;
}

void FinishReading(Job &job, const dezhost::RecordAccounting &accounting, const std::string &destination) {
  for (const std::string &warning : ReadingWarnings(accounting)) Warn(job, job.table, warning);
  const std::string written = job.written ? ", " + std::to_string(*job.written) + " written" : "";
  // For example "a.dat: 10 records (2 skipped), 5 written -> a.csv"; the bracket and the written
  // count appear only when they apply.
  job.summary = job.table + ": " + Summary(accounting) + written + " -> " + destination;
  job.destination = destination;
  job.accounting = accounting;
}

std::vector<std::string> NoteReasons(const std::string &path, const std::string &notes) {
  const std::string prefix = "dez: " + path + ": ";
  std::vector<std::string> reasons;
  for (size_t at = 0; at < notes.size();) {
    size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    const std::string line = notes.substr(at, end - at);
    // rfind with position 0 tests only the start of the line, so a prefix further in is left
    // alone. A newline at the end of the notes adds no empty reason, but a blank line between two
    // others does.
    reasons.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    at = end + 1;
  }
  return reasons;
}

TableSummary SummaryOf(const Job &job) {
  TableSummary s;
  s.table = job.table;
  s.name = job.name;
  s.outcome = job.outcome;
  // A job can warn and then fail or be interrupted; its warning messages are still reported, but
  // only a converted table counts as warned.
  s.warned = job.outcome == Outcome::kConverted && job.warned;
  if (job.outcome == Outcome::kConverted) {
    s.destination = job.destination;
    s.records = job.accounting.delivered;
    s.skipped = job.accounting.skipped;
    s.written = job.written;
    s.line = job.summary;
  }
  return s;
}

int RunJobs(std::vector<std::unique_ptr<Job>> &jobs, size_t workers, const std::function<void(Job &)> &convert,
            ExportReporter &reporter, std::vector<TableSummary> *summaries, const std::atomic<bool> *stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastProgress{};
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> nextJob{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // fetch_add hands each index to one worker only. The counter runs past the end, once per
      // worker, which is how the workers learn that nothing is left.
      for (size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
        Job &job = *jobs[i];
        // After a stop the remaining jobs are not converted but are still marked done; otherwise
        // the reporting loop below would wait for them forever.
        if (!Stopped(stop)) Run(job, convert);
        // Besides guarding `done`, the lock makes everything the conversion wrote to the job
        // visible to the reporting thread, which reads it after seeing `done` under the same
        // mutex.
        std::lock_guard<std::mutex> lock(mutex);
        job.done = true;
        finished.notify_all();
      }
    });
  }

  std::vector<ProgressTap *> taps;
  for (auto &job : jobs) taps.push_back(&job->tap);
  // Every table's size and slots, while the first ones convert: the total and the ETA count them all
  // from the start.
  for (auto &job : jobs) {
    if (Stopped(stop)) break;
    Measure(job->tap, job->table, job->tableOptions);
  }
  // Reads the first job when there are not several, so the list must hold at least one.
  const std::string label = jobs.size() > 1 ? std::string() : jobs[0]->table;
  bool failed = false;
  bool warned = false;
  bool interrupted = false;
  size_t reported = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < jobs.size()) {
      // Stops at the first unfinished job: if the second ends before the first, its report waits.
      // The reporter is called with the mutex held, so a slow one delays workers that are
      // finishing a job.
      while (reported < jobs.size() && jobs[reported]->done) {
        Job &job = *jobs[reported++];
        const bool converted = job.outcome == Outcome::kConverted;
        for (const JobMessage &m : job.messages) {
          reporter.Message({static_cast<ExportMessage::Severity>(m.severity), m.path, m.reason});
        }
        const TableSummary summary = SummaryOf(job);
        reporter.TableDone(summary);
        if (summaries != nullptr) summaries->push_back(summary);
        failed = failed || job.outcome == Outcome::kFailed;
        warned = warned || (converted && job.warned);
        interrupted = interrupted || job.outcome == Outcome::kInterrupted;
      }
      if (reported == jobs.size()) break;
      // Wakes when a job ends or after 100 ms, so that progress moves during long conversions. An
      // early or spurious wake does no harm: both loops check again, and kProgressInterval limits
      // how often figures are shown.
      finished.wait_for(lock, std::chrono::milliseconds(100));
      std::vector<bool> done;
      for (auto &job : jobs) done.push_back(job->done);
      // Once the last table is done its summary follows at once: figures now would only flash.
      const Clock::time_point now = Clock::now();
      if (std::find(done.begin(), done.end(), false) != done.end() && now - lastProgress >= kProgressInterval) {
        reporter.Progress(Figures(taps, done, label, std::chrono::duration<double>(now - start).count()));
        lastProgress = now;
      }
    }
  }
  for (std::thread &t : threads) t.join();
  // An interruption outranks a failure, and a failure outranks a warning: one failed and one
  // warned table give 1. 130 is the shell's convention for a run ended by SIGINT, 128 + 2.
  if (interrupted || Stopped(stop)) return 130;
  return failed ? 1 : warned ? 3 : 0;
}

}  // namespace dez
