// Splitting one table across threads.
#include "export/Chunks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dez {

namespace {

constexpr uint64_t kChunkTarget = 128 * 1024;
// Chunks start where the filter's 32-bit record cursor can name them. The last one reads on to the end
// of the data, which lies within 4 GiB too: it is never longer than the others, and its output is
// buffered like theirs.
constexpr uint64_t kSplitLimit = uint64_t{1} << 32;
// An idle worker is woken once this many slots are free, and converts chunks until none is: a wake per
// chunk cost the thread that takes them (and is the bottleneck of a split table) as much as the taking.
constexpr size_t kWakeBatch = 4;
// A chunk's output starts this large and grows to what the chunk needs; the buffers are reused.
constexpr size_t kChunkCapacity = 64 * 1024;

uint64_t ChunkRecords(uint32_t recordLength) {
  if (const char *value = std::getenv("DEZ_CHUNK_RECORDS")) {
    const long long records = std::atoll(value);
    if (records > 0) return static_cast<uint64_t>(records);
  }
  return std::max<uint64_t>(1, kChunkTarget / recordLength);
}

struct Slot {
  OutBuffer out{OutBuffer::kInMemory, kChunkCapacity};
  dezhost::ReadResult result;
  dezhost::KindCheck kinds;
  bool ready = false;  // converted and not yet taken
};

struct Run {
  Run(const ChunkPlan &p, const MakeConverter &m) : plan(p), make(m) {}

  const ChunkPlan &plan;
  const MakeConverter &make;
  std::mutex mutex;
  std::condition_variable toWorkers;
  std::condition_variable toTaker;
  std::vector<std::unique_ptr<Slot>> slots;
  uint64_t next = 0;              // the next chunk a worker takes
  uint64_t taken = 0;             // chunks handed to the taker
  size_t idle = 0;                // workers waiting for a free slot and not yet woken
  uint64_t awaited = UINT64_MAX;  // the chunk the taker waits for, if it waits
  bool stop = false;
  bool failed = false;
  std::string error;

  void Fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failed) error = why;
    failed = true;
    stop = true;
    toTaker.notify_all();
    toWorkers.notify_all();
  }

  void Work() {
    std::unique_ptr<ChunkConverter> converter;
    std::string why;
    try {
      converter = make(&why);
    } catch (const std::exception &e) {
      why = e.what();
    } catch (...) {
      why = "unexpected failure";
    }
    if (converter == nullptr) return Fail(why.empty() ? "cannot convert the table on several threads" : why);
    for (;;) {
      uint64_t k = 0;
      Slot *slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // A chunk's slot is free once the chunk that used it before has been taken.
        const auto free = [&] { return stop || next >= plan.chunks || next < taken + slots.size(); };
        if (!free()) {
          // Counted until a wake is sent its way (by the taker, which uncounts it).
          ++idle;
          toWorkers.wait(lock, free);
        }
        if (stop || next >= plan.chunks) return;
        k = next++;
        slot = slots[k % slots.size()].get();
      }
      dezhost::ReadResult result;
      dezhost::KindCheck kinds;
      try {
        slot->out.Clear();
        result = converter->Convert(plan.Range(k), slot->out);
        kinds = converter->TakeKindCheck();
      } catch (const std::exception &e) {
        return Fail(e.what());
      } catch (...) {
        return Fail("unexpected failure");
      }
      std::lock_guard<std::mutex> lock(mutex);
      slot->result = result;
      slot->kinds = std::move(kinds);
      slot->ready = true;
      if (k == awaited) toTaker.notify_all();
    }
  }
};

}  // namespace

std::unique_ptr<dezhost::Table> OpenTwin(const dezhost::Table &table, size_t fieldCount, std::string *error) {
  dezhost::OpenError openError;
  auto twin = table.Twin(&openError);
  if (!twin) {
    *error = openError.reason;
    return nullptr;
  }
  if (twin->fields().size() != fieldCount) {
    *error = "the table changed while it was read";
    return nullptr;
  }
  return twin;
}

std::optional<ChunkPlan> PlanChunks(dezhost::Table &table, unsigned workers) {
  if (workers < 2) return std::nullopt;
  const int64_t size = table.dataSize();
  if (size <= 0) return std::nullopt;
  ChunkPlan plan;
  plan.recordLength = table.LearnRecordLength();
  if (plan.recordLength == 0) return std::nullopt;
  plan.chunkBytes = ChunkRecords(plan.recordLength) * plan.recordLength;
  const uint64_t usable = std::min<uint64_t>(static_cast<uint64_t>(size), kSplitLimit);
  if (plan.chunkBytes >= usable) return std::nullopt;
  plan.chunks = (usable + plan.chunkBytes - 1) / plan.chunkBytes;
  return plan;
}

bool RunChunks(const ChunkPlan &plan, unsigned workers, const MakeConverter &make, const TakeChunk &take,
               std::string *error, size_t slotsPerWorker) {
  Run run(plan, make);
  const auto threads = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(workers, plan.chunks)));
  for (size_t i = 0; i < std::max<size_t>(slotsPerWorker, 1) * threads + 2; ++i)
    run.slots.push_back(std::make_unique<Slot>());
  std::vector<std::thread> pool;
  for (size_t i = 0; i < threads; ++i) pool.emplace_back([&run] { run.Work(); });

  for (uint64_t k = 0; k < plan.chunks; ++k) {
    Slot *slot = run.slots[k % run.slots.size()].get();
    {
      std::unique_lock<std::mutex> lock(run.mutex);
      if (!slot->ready && !run.failed) {
        // Idle workers held back for a batch of free slots: this chunk may be among them. (No worker
        // holds it yet: wake them all, whatever the count says.)
        if (run.idle > 0 || run.next <= k) {
          run.idle = 0;
          run.toWorkers.notify_all();
        }
        run.awaited = k;
        run.toTaker.wait(lock, [&] { return slot->ready || run.failed; });
        run.awaited = UINT64_MAX;
      }
      if (!slot->ready) break;
    }
    const bool more = take(slot->out.Complete(), slot->result, plan.Range(k), slot->kinds);
    const bool last = slot->result.endOfData || slot->result.stopped;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      slot->ready = false;
      run.taken = k + 1;
      wake = run.idle > 0 && run.taken + run.slots.size() >= run.next + kWakeBatch;
      if (wake) --run.idle;
    }
    if (wake) run.toWorkers.notify_one();
    if (!more || last) break;
  }
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.stop = true;
  }
  run.toWorkers.notify_all();
  for (std::thread &t : pool) t.join();
  if (run.failed && error != nullptr) *error = run.error;
  return !run.failed;
}

}  // namespace dez
