// Several threads converting tables at once, each with its own FilterProc: different tables and the
// same table, started together. Every conversion must give exactly what the same table gives on one
// thread, and the ThreadSanitizer build must stay silent. The host here takes no lock anywhere (the
// file contents are fixed before the threads start, the output routines write to the calling thread's
// own tape), so that no synchronisation of the host's could hide shared state in the filter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filter/DezFilter.h"
#include "tests/support/Recorder.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;
using Lines = std::vector<std::string>;
namespace b = deztest;

// ---- A lock-free in-memory host ----

// The files of every table, by name; filled before any thread starts and only read afterwards.
std::map<std::string, b::Bytes> &Files() {
  static std::map<std::string, b::Bytes> files;
  return files;
}

// What one converting thread's host keeps: how many files the filter has open.
struct HostContext {
  int64_t liveFiles = 0;
  int64_t opens = 0;
};
thread_local HostContext *tContext = nullptr;

struct MemoryFile {
  HostFile host;  // first: the filter sees only &host
  const b::Bytes *bytes = nullptr;
  int64_t position = 0;
  bool ownedByHost = false;  // the definition file, closed by the host itself
};

MemoryFile *Self(HostFile *file) { return reinterpret_cast<MemoryFile *>(file); }

int32_t CloseFile(HostFile *file) {
  if (!Self(file)->ownedByHost) {
    --tContext->liveFiles;
    delete Self(file);
  }
  return 0;
}

int32_t ReadFile(HostFile *file, void *buf, uint32_t size, uint32_t *count) {
  MemoryFile *f = Self(file);
  const int64_t total = static_cast<int64_t>(f->bytes->size());
  const int64_t left = f->position < total ? total - f->position : 0;
  const auto n = static_cast<uint32_t>(left < size ? left : size);
  if (n > 0) std::memcpy(buf, f->bytes->data() + f->position, n);
  f->position += n;
  *count = n;
  return 0;
}

int32_t SeekFile(HostFile *file, int32_t origin, uint32_t offset) {
  if (origin != 0) return -1;
  Self(file)->position = offset;
  return 0;
}

int32_t TellFile(HostFile *file, uint32_t *pos) {
  *pos = static_cast<uint32_t>(Self(file)->position);
  return 0;
}

int32_t Seek64File(HostFile *file, int32_t origin, int64_t offset) {
  if (origin != 0 || offset < 0) return -1;
  Self(file)->position = offset;
  return 0;
}

int32_t Tell64File(HostFile *file, int64_t *pos) {
  *pos = Self(file)->position;
  return 0;
}

int32_t GetInfo(HostFile *, int32_t id, void *answer) {
  if (id == DEZ_INFO_WIDE_NAME) {
    const uint32_t narrow = 0;
    std::memcpy(answer, &narrow, sizeof narrow);
  }
  return 0;
}

int32_t OpenFile(HostFile **out, int32_t kind, const void *request, int32_t flags);

MemoryFile *NewFile(const b::Bytes *bytes, bool ownedByHost) {
  auto *f = new MemoryFile;
  f->host.close = &CloseFile;
  f->host.read = &ReadFile;
  f->host.reserved = nullptr;
  f->host.seek = &SeekFile;
  f->host.tell = &TellFile;
  f->host.getInfo = &GetInfo;
  f->host.open = &OpenFile;
  f->host.seek64 = &Seek64File;
  f->host.tell64 = &Tell64File;
  f->bytes = bytes;
  f->ownedByHost = ownedByHost;
  return f;
}

// Only full names are looked up: the tables are always opened by the names they are stored under.
int32_t OpenFile(HostFile **out, int32_t kind, const void *request, int32_t flags) {
  if (kind != DEZ_OPEN_PATH || flags != 1 || request == nullptr) return -1;
  const auto it = Files().find(static_cast<const char *>(request));
  if (it == Files().end()) return -1;
  ++tContext->opens;
  ++tContext->liveFiles;
  *out = &NewFile(&it->second, false)->host;
  return 0;
}

// ConvertTable: the whole host order over the table stored under `name`, on the calling thread.
Lines ConvertTable(const std::string &name) {
  HostContext context;
  tContext = &context;
  deztest::Tape tape;
  MemoryFile *definition = NewFile(&Files().at(name), true);
  FilterProc *proc = VwAllocProc();
  if (proc == nullptr) return {"no FilterProc"};
  BufStream *stream = nullptr;
  VwLocalUp(&definition->host, &stream, proc);
  tape.Install(proc);
  FilterInfo info{};
  const int32_t status = VwStreamOpen(stream, 0, name.c_str(), &info, proc);
  tape.lines.push_back("status " + std::to_string(status));
  if (status == DEZ_STATUS_OK) {
    VwStreamSection(stream, proc);
    VwStreamRead(stream, proc);
  }
  HostFile *back = nullptr;
  VwLocalDown(stream, &back);
  VwFreeProc(proc);
  if (back != &definition->host) tape.lines.push_back("VwLocalDown gave back another file");
  delete definition;
  tape.lines.push_back("opens " + std::to_string(context.opens) + ", left open " + std::to_string(context.liveFiles));
  tContext = nullptr;
  return tape.lines;
}

// ---- The tables ----

b::Table ChoicesAndPictures() {
  b::Table t;
  t.AddField(Field::NumericString("PHONE", 127, 8, "000-0000"));
  t.AddField(Field::Choice("COLOR", {"Red", "Green", "Blue"}));
  t.AddField(Field::Text("NAME", 16));
  t.AddField(Field::NumericString("SSN", 3, 11));
  for (int r = 0; r < 300; ++r) {
    t.AddRecord({b::Chars(std::to_string(1000000 + r)), b::Raw({static_cast<uint8_t>(1 + r % 3)}),
                 b::Text("name " + std::to_string(r)), b::Chars("123456789")},
                r % 7 == 6 ? 1 : 0);
  }
  return t;
}

b::Table LongRecords() {
  b::Table t;
  for (int k = 0; k < 9; ++k) t.AddField(Field::Text("T" + std::to_string(k), 250));
  t.AddField(Field::Int("N", 4));
  for (int r = 0; r < 20; ++r) {
    std::vector<b::Value> values;
    for (int k = 0; k < 9; ++k) values.push_back(b::Text(std::string(100 + r + k, static_cast<char>('a' + k))));
    values.push_back(b::Int32(r));
    t.AddRecord(values);
  }
  return t;
}

b::Table Numbers() {
  b::Table t;
  t.AddField(Field::Int("I1", 1));
  t.AddField(Field::Int("I2", 2));
  t.AddField(Field::Int("I4", 4));
  t.AddField(Field::Real("F", 1, 4, 9, 2));
  t.AddField(Field::Real("D", 2, 8, 12, 3));
  t.AddField(Field::Date("DAY"));
  t.AddField(Field::Time("AT"));
  for (int r = 0; r < 400; ++r) {
    t.AddRecord({b::Int8(static_cast<int8_t>(r)), b::Int16(static_cast<int16_t>(r * 3)), b::Int32(r * 100000),
                 b::Float(static_cast<float>(r) / 8.0f), b::Double(r * 1.25), b::Chars("010203"), b::Chars("235959")},
                r % 11 == 10 ? 3 : 0);
  }
  return t;
}

b::Table Skips() {
  b::Table t;
  t.AddField(Field::Text("S", 5));
  for (int r = 0; r < 500; ++r) t.AddRecord({b::Text(std::to_string(r))}, static_cast<uint8_t>(r % 16));
  return t;
}

struct TableCase {
  const char *name;
  b::Table (*make)();
};

const TableCase kTables[] = {
    {"dir0/CHOICES.DBD", ChoicesAndPictures},
    {"dir1/LONG.DBD", LongRecords},
    {"dir2/NUMBERS.DBD", Numbers},
    {"dir3/SKIPS.DBD", Skips},
};

class Threads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const TableCase &table : kTables) {
      const b::TableFiles files = table.make().Build();
      std::string data = table.name;
      data.replace(data.size() - 3, 3, "dbm");
      Files()[table.name] = files.definition;
      Files()[data] = files.data;
    }
  }

  // Runs `threads` threads at once, thread i converting kTables[pick(i)] `rounds` times, and
  // compares every result with the single-threaded one.
  template <typename Pick>
  void RunAtOnce(int threads, int rounds, Pick pick) {
    std::map<std::string, Lines> alone;
    for (const TableCase &table : kTables) alone[table.name] = ConvertTable(table.name);
    for (const auto &[name, lines] : alone) {
      ASSERT_GT(lines.size(), 20u) << name;
      ASSERT_EQ(lines[0], "status 0") << name;
    }
    std::atomic<int> waiting{threads};
    std::vector<int> mismatches(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
      pool.emplace_back([&, i] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        const std::string name = kTables[pick(i)].name;
        for (int r = 0; r < rounds; ++r) {
          if (ConvertTable(name) != alone.at(name)) ++mismatches[static_cast<size_t>(i)];
        }
      });
    }
    for (std::thread &t : pool) t.join();
    for (int i = 0; i < threads; ++i) {
      EXPECT_EQ(mismatches[static_cast<size_t>(i)], 0) << "thread " << i << " on " << kTables[pick(i)].name;
    }
  }
};

TEST_F(Threads, DifferentTablesAtOnceGiveTheSingleThreadedResults) {
  RunAtOnce(8, 6, [](int i) { return i % 4; });
}

TEST_F(Threads, TheSameTableAtOnceGivesTheSingleThreadedResult) {
  for (int table = 0; table < 4; ++table) {
    SCOPED_TRACE(kTables[table].name);
    RunAtOnce(6, 4, [table](int) { return table; });
  }
}

}  // namespace
