// Faults met by whole runs of dez, one row each: the fault, how the test brings it about, and the state
// that must hold afterwards. Every row runs the built dez as separate processes on tables that the
// builder writes into a scratch directory; README.md's "What can go wrong" lists the same rows.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/DezHost.h"
#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// ---- Outputs: concurrent runs, a full disk, a killed run ----

// The records of the table that fills a small disk (1 MiB) in every format.
constexpr int kLarge = 12000;

// Notes: a table of `records` records of a 200-byte text of letters that do not compress much, so
// that any format of them fills a small disk.
deztest::Table Notes(int records) {
  deztest::Table t;
  t.AddField(Field::Int("N", 4));
  t.AddField(Field::Text("NOTE", 200));
  uint64_t state = 1;
  for (int i = 0; i < records; ++i) {
    std::string note;
    for (int k = 0; k < 200; ++k) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      note += static_cast<char>('a' + (state >> 59));
    }
    t.AddRecord({deztest::Int32(i), deztest::Text(note)});
  }
  return t;
}

// WriteTable: DIR/NAME.DBD and DIR/NAME.DBM.
void WriteTable(const std::string &dir, const std::string &name, const deztest::Table &table) {
  const deztest::TableFiles files = table.Build();
  deztest::WriteFile(dir + "/" + name + ".DBD", files.definition);
  deztest::WriteFile(dir + "/" + name + ".DBM", files.data);
}

// SmallDisk: a tmpfs of `size` mounted at `path` (made), unmounted again at the end. Needs root.
class SmallDisk {
 public:
  SmallDisk(const std::string &path, const char *size) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a small tmpfs to fill (") + std::strerror(errno) +
             "): this row needs root and the right to mount";
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// RunTogether: `runs` dez processes started at once in `dir`, the k-th with args(k); their outcomes.
std::vector<deztest::Outcome> RunTogether(const std::string &dir, int runs,
                                          const std::function<std::vector<std::string>(int)> &args) {
  std::vector<deztest::Outcome> outcomes(static_cast<size_t>(runs));
  std::vector<std::thread> threads;
  for (int k = 0; k < runs; ++k) {
    threads.emplace_back([&, k] {
      deztest::RunOptions options;
      options.timeoutSeconds = 240;
      outcomes[static_cast<size_t>(k)] = deztest::RunDez(dir, args(k), options);
    });
  }
  for (std::thread &t : threads) t.join();
  return outcomes;
}

std::vector<std::string> Tables(const std::string &db) {
  return deztest::SqliteRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

// The runs wait for each other as long as needed, so that the rows hold however slow the machine.
const std::vector<std::string> kPatient = {"--busy-timeout", "600000", "-q"};

std::vector<std::string> ExportArgs(std::vector<std::string> args) {
  args.insert(args.begin() + 1, kPatient.begin(), kPatient.end());
  return args;
}

constexpr int kRuns = 6;

// Fault: several runs into one database that does not exist yet, a table each. Afterwards: every run
// succeeded, every table is in the one database, which is sound, and nothing else is left.
TEST(Outputs, RunsTogetherIntoOneNewDatabase) {
  deztest::ScratchDir dir("dez-runs");
  WriteTable(dir.path(), "PEOPLE", Notes(300));
  const auto outcomes = RunTogether(dir.path(), kRuns, [](int k) {
    return ExportArgs({"export", "-o", "all.db", "--table", "T" + std::to_string(k), "PEOPLE.DBD"});
  });
  std::vector<std::string> expected;
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_EQ(outcomes[static_cast<size_t>(k)].status, 0) << outcomes[static_cast<size_t>(k)].err;
    expected.push_back("text:T" + std::to_string(k));
  }
  EXPECT_EQ(Tables(dir.path() + "/all.db"), expected);
  EXPECT_EQ(deztest::SqliteRows(dir.path() + "/all.db", "PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_EQ(deztest::SqliteRows(dir.path() + "/all.db", "SELECT count(*) FROM T" + std::to_string(k)),
              std::vector<std::string>{"int:300"});
  }
  EXPECT_EQ(deztest::ListDir(dir.path()), (std::vector<std::string>{"PEOPLE.DBD", "PEOPLE.DBM", "all.db"}));
}

// Fault: several runs into one existing database at once. Afterwards: each waited its turn, every
// table is there beside the one before, and the database is sound.
TEST(Outputs, RunsTogetherIntoOneExistingDatabase) {
  deztest::ScratchDir dir("dez-runs");
  WriteTable(dir.path(), "PEOPLE", Notes(300));
  ASSERT_EQ(deztest::RunDez(dir.path(), {"export", "-q", "-o", "all.db", "--table", "FIRST", "PEOPLE.DBD"}).status, 0);
  const auto outcomes = RunTogether(dir.path(), kRuns, [](int k) {
    return ExportArgs({"export", "-o", "all.db", "--table", "T" + std::to_string(k), "PEOPLE.DBD"});
  });
  std::vector<std::string> expected = {"text:FIRST"};
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_EQ(outcomes[static_cast<size_t>(k)].status, 0) << outcomes[static_cast<size_t>(k)].err;
    expected.push_back("text:T" + std::to_string(k));
  }
  EXPECT_EQ(Tables(dir.path() + "/all.db"), expected);
  EXPECT_EQ(deztest::SqliteRows(dir.path() + "/all.db", "PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
  EXPECT_EQ(deztest::ListDir(dir.path()), (std::vector<std::string>{"PEOPLE.DBD", "PEOPLE.DBM", "all.db"}));
}

// Fault: two runs put the same table into one new database. Afterwards: one of them wrote it, the other
// failed saying so, and the database holds the table once, whole.
TEST(Outputs, TwoRunsWithTheSameTableIntoOneNewDatabase) {
  deztest::ScratchDir dir("dez-runs");
  WriteTable(dir.path(), "PEOPLE", Notes(300));
  const auto outcomes = RunTogether(dir.path(), 2, [](int) {
    return ExportArgs({"export", "-o", "all.db", "PEOPLE.DBD"});
  });
  std::vector<int> statuses = {outcomes[0].status, outcomes[1].status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{0, 1})) << outcomes[0].err << outcomes[1].err;
  const std::string &failed = outcomes[0].status == 1 ? outcomes[0].err : outcomes[1].err;
  EXPECT_NE(failed.find("table \"PEOPLE\" already exists in all.db (use --replace"), std::string::npos) << failed;
  EXPECT_EQ(Tables(dir.path() + "/all.db"), std::vector<std::string>{"text:PEOPLE"});
  EXPECT_EQ(deztest::SqliteRows(dir.path() + "/all.db", "SELECT count(*) FROM PEOPLE"),
            std::vector<std::string>{"int:300"});
  EXPECT_EQ(deztest::ListDir(dir.path()), (std::vector<std::string>{"PEOPLE.DBD", "PEOPLE.DBM", "all.db"}));
}

// Fault: another program holds the database (a write transaction) for longer than --busy-timeout.
// Afterwards: the run failed saying why, and the database is as it was.
TEST(Outputs, ADatabaseHeldLongerThanTheBusyTimeout) {
  deztest::ScratchDir dir("dez-busy");
  WriteTable(dir.path(), "PEOPLE", Notes(20));
  ASSERT_EQ(deztest::RunDez(dir.path(), {"export", "-q", "-o", "all.db", "--table", "FIRST", "PEOPLE.DBD"}).status, 0);
  const std::string path = dir.path() + "/all.db";
  const std::string before = deztest::ReadFile(path);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const deztest::Outcome run =
      deztest::RunDez(dir.path(), {"export", "-q", "--busy-timeout", "100", "-o", "all.db", "PEOPLE.DBD"});
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "dez: all.db: database is locked (another program held it for longer than --busy-timeout 100 ms)\n");
  EXPECT_TRUE(deztest::ReadFile(path) == before);
  EXPECT_EQ(deztest::ListDir(dir.path()), (std::vector<std::string>{"PEOPLE.DBD", "PEOPLE.DBM", "all.db"}));
}

// Fault: the disk fills while a table goes into an existing database, a new database, or a CSV file
// (over an existing one, and new). Afterwards: what was there is byte for byte as before, and nothing
// else is left on the disk: no journal, no temporary file, no half-written output.
struct FullDisk {
  const char *name;
  std::vector<std::string> args;  // the run that fills the disk; its output under disk/
  bool existing;                  // disk/OUT exists before, written by a run that fits
  const char *error;              // what the run says
};

class DiskFills : public ::testing::TestWithParam<FullDisk> {};

TEST_P(DiskFills, LeavesWhatWasThereAsItWas) {
  const FullDisk &c = GetParam();
  deztest::ScratchDir dir("dez-full");
  SmallDisk disk(dir.path() + "/disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  WriteTable(dir.path(), "SMALL", Notes(20));
  WriteTable(dir.path(), "LARGE", Notes(kLarge));
  const std::string out = c.args.back();
  std::vector<std::string> args = {"export", "-q", "-j", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end() - 1);
  if (c.existing) {
    std::vector<std::string> first = args;
    first.insert(first.end(), {"-o", out, "SMALL.DBD"});
    ASSERT_EQ(deztest::RunDez(dir.path(), first).status, 0);
  }
  const std::vector<std::string> before = deztest::ListDir(dir.path() + "/disk");
  const std::string bytes = c.existing ? deztest::ReadFile(dir.path() + "/" + out) : "";
  args.insert(args.end(), {"-o", out, "LARGE.DBD"});
  const deztest::Outcome full = deztest::RunDez(dir.path(), args);
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_NE(full.err.find(std::string("dez: ") + c.error), std::string::npos) << full.err;
  EXPECT_EQ(deztest::ListDir(dir.path() + "/disk"), before);
  if (c.existing) {
    EXPECT_TRUE(deztest::ReadFile(dir.path() + "/" + out) == bytes) << out << " changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiskFills,
    ::testing::Values(FullDisk{"ExistingDatabase", {"disk/c.db"}, true, "disk/c.db: database or disk is full"},
                      FullDisk{"NewDatabase", {"disk/c.db"}, false, "disk/c.db: database or disk is full"},
                      FullDisk{
                          "ExistingCsv", {"-f", "csv", "disk/out.csv"}, true, "disk/out.csv: No space left on device"},
                      FullDisk{"NewCsv", {"-f", "csv", "disk/out.csv"}, false, "disk/out.csv: No space left on device"},
                      FullDisk{"ExistingXlsx", {"disk/book.xlsx"}, true, "disk/book.xlsx: No space left on device"},
                      FullDisk{"NewXlsx", {"disk/book.xlsx"}, false, "disk/book.xlsx: No space left on device"}
#ifdef DEZ_TEST_PARQUET
                      ,
                      FullDisk{"ExistingParquet", {"disk/t.parquet"}, true, "disk/t.parquet: No space left on device"}
#endif
                      ),
    [](const ::testing::TestParamInfo<FullDisk> &row) { return std::string(row.param.name); });

// Fault: the disk fills at the second table of a new database. Afterwards: the database holds the
// first table, whole and sound, and nothing else is on the disk.
TEST(Outputs, TheDiskFillsAtTheSecondTableOfANewDatabase) {
  deztest::ScratchDir dir("dez-full");
  SmallDisk disk(dir.path() + "/disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  WriteTable(dir.path(), "SMALL", Notes(20));
  WriteTable(dir.path(), "LARGE", Notes(kLarge));
  const deztest::Outcome run =
      deztest::RunDez(dir.path(), {"export", "-q", "-o", "disk/c.db", "SMALL.DBD", "LARGE.DBD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dez: disk/c.db: database or disk is full\n");
  EXPECT_EQ(deztest::ListDir(dir.path() + "/disk"), std::vector<std::string>{"c.db"});
  EXPECT_EQ(Tables(dir.path() + "/disk/c.db"), std::vector<std::string>{"text:SMALL"});
  EXPECT_EQ(deztest::SqliteRows(dir.path() + "/disk/c.db", "PRAGMA integrity_check"),
            std::vector<std::string>{"text:ok"});
}

// Temporaries: the names dez's temporary files for OUTPUT have (.OUTPUT.XXXXXX).
std::vector<std::string> Temporaries(const std::string &dir, const std::string &output) {
  std::vector<std::string> found;
  for (const std::string &name : deztest::ListDir(dir)) {
    if (name.rfind("." + output + ".", 0) == 0) found.push_back(name);
  }
  return found;
}

// Fault: a run killed (SIGKILL) or interrupted (SIGINT, SIGTERM) while it writes its output, as soon as
// its temporary file is seen. Afterwards: the output is absent or complete, never partial. A killed run
// may leave its temporary, which the next run into the same place names, removes not, and writes the
// output whole beside; an interrupted one leaves nothing (exit 130).
struct Killed {
  const char *name;
  std::vector<std::string> args;  // export's options, the output last
  int signal;
};

class KilledRun : public ::testing::TestWithParam<Killed> {};

TEST_P(KilledRun, LeavesNoPartialOutput) {
  const Killed &c = GetParam();
  deztest::ScratchDir dir("dez-kill");
  WriteTable(dir.path(), "LARGE", Notes(kLarge));
  const std::string out = c.args.back();
  std::vector<std::string> args = {"export", "-q", "-j", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end() - 1);
  args.insert(args.end(), {"-o", out, "LARGE.DBD"});
  deztest::RunOptions options;
  bool sent = false;
  options.whileRunning = [&](pid_t pid) {
    if (!sent && !Temporaries(dir.path(), out).empty()) sent = ::kill(pid, c.signal) == 0;
  };
  const std::string path = dir.path() + "/" + out;
  auto expectComplete = [&] {
    if (c.args.front() == "-f") {
      const std::string csv = deztest::ReadFile(path);
      EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kLarge + 1);
    } else if (out.ends_with(".db")) {
      EXPECT_EQ(deztest::SqliteRows(path, "SELECT count(*) FROM LARGE"),
                std::vector<std::string>{"int:" + std::to_string(kLarge)});
    } else {
      EXPECT_EQ(deztest::ReadFile(path).substr(0, 2), "PK");  // a workbook: what it holds is xlsx_test's
    }
  };
  const deztest::Outcome killed = deztest::RunDez(dir.path(), args, options);
  const std::vector<std::string> left = Temporaries(dir.path(), out);
  if (::access(path.c_str(), F_OK) == 0) {
    expectComplete();  // renamed into place before the signal, or done before it came
  } else if (c.signal == SIGKILL) {
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    EXPECT_FALSE(left.empty());
  } else {
    EXPECT_EQ(killed.status, 130) << killed.err;
  }
  if (c.signal != SIGKILL) {
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  const deztest::Outcome next = deztest::RunDez(dir.path(), args);
  EXPECT_EQ(next.status, 0) << next.err;
  std::string notes;
  for (const std::string &name : left) {
    notes += "dez: " + out + ": " + name + " is left by an earlier run that did not finish; dez does not touch it\n";
  }
  EXPECT_EQ(next.err, notes);
  EXPECT_EQ(Temporaries(dir.path(), out), left);
  expectComplete();
}

INSTANTIATE_TEST_SUITE_P(Rows, KilledRun,
                         ::testing::Values(Killed{"KilledCsv", {"-f", "csv", "out.csv"}, SIGKILL},
                                           Killed{"KilledNewDatabase", {"new.db"}, SIGKILL},
                                           Killed{"KilledXlsx", {"book.xlsx"}, SIGKILL},
                                           Killed{"InterruptedCsv", {"-f", "csv", "out.csv"}, SIGINT},
                                           Killed{"InterruptedNewDatabase", {"new.db"}, SIGINT},
                                           Killed{"TerminatedXlsx", {"book.xlsx"}, SIGTERM}),
                         [](const ::testing::TestParamInfo<Killed> &row) { return std::string(row.param.name); });

// Fault: a temporary file of the same output that another run holds while it writes. Afterwards: it is
// not named as left over, and stays.
TEST(Outputs, ATemporaryInUseIsNotNamed) {
  deztest::ScratchDir dir("dez-held");
  WriteTable(dir.path(), "SMALL", Notes(20));
  const std::string held = dir.path() + "/.out.csv.AbC123";
  const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a running dez holds its temporary
  deztest::WriteFile(dir.path() + "/.out.csv.XyZ789", "left by a killed run");
  const deztest::Outcome run = deztest::RunDez(dir.path(), {"export", "-q", "-o", "out.csv", "SMALL.DBD"});
  ::close(fd);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "dez: out.csv: .out.csv.XyZ789 is left by an earlier run that did not finish; dez does not "
            "touch it\n");
  EXPECT_EQ(Temporaries(dir.path(), "out.csv"), (std::vector<std::string>{".out.csv.AbC123", ".out.csv.XyZ789"}));
}

// ---- Reading: a data file past 4 GiB ----

// LongRecords: a table whose records are `length` bytes (at least 260): an integer N and fields that
// hold no value, so that reading the 4 GiB of a data file costs few records and cheap cells.
deztest::Table LongRecords(uint32_t length) {
  for (uint32_t fields = 2;; ++fields) {
    const uint32_t data = length - (fields - 1) / 8 - 3;
    if (data > 4 + 255 * (fields - 1)) continue;
    deztest::Table t;
    t.AddField(Field::Int("N", 4));
    uint32_t left = data - 4;
    for (uint32_t i = 1; i < fields; ++i) {
      const uint32_t share = left / (fields - i);
      t.AddField(Field::Empty("E" + std::to_string(i), 0, static_cast<uint8_t>(share)));
      left -= share;
    }
    return t;
  }
}

// SparseData: the data file as `size` bytes of zeros (records to deliver) without writing them, and
// status bytes put at the given offsets. False when the file system cannot hold it sparsely.
struct Poke {
  uint64_t offset;
  uint8_t status;
};
bool SparseData(const std::string &path, uint64_t size, const std::vector<Poke> &pokes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const Poke &poke : pokes) {
    ok = ok && ::pwrite(fd, &poke.status, 1, static_cast<off_t>(poke.offset)) == 1;
  }
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0 && st.st_blocks * 512 < 64 * 1024 * 1024;
  ::close(fd);
  return ok;
}

// SparseBase: where the sparse files go: /dev/shm when it is a tmpfs, whose holes read back as the
// zero page (a disk file system fills the page cache with 4 GiB of zeros), else the temporary directory.
std::string SparseBase() {
  struct statfs fs {};
  return ::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC ? "/dev/shm" : "";
}

// A data file larger than 4 GiB: which records a 32-bit record address reaches, what dez says of the
// rest, and the accounting dez info gives.
struct PastFourGiB {
  const char *name;
  uint32_t recordLength;
  int64_t sizeAfterLimit;   // bytes of data file from the first record past the limit on; negative: before it
  std::vector<Poke> pokes;  // offsets counted from that record (negative ones wrap below it)
  int status;               // of dez info
  std::string warning;      // dez info's stderr
  std::string accounting;   // of its JSON: "end" to "records_after_end"
  bool split = false;       // also exported on several threads, in chunks, which must stop there too
};

std::string Accounting(const std::string &json) {
  const size_t from = json.find("\"records\":");
  const size_t to = json.find(",\"data_file\"");
  return from == std::string::npos || to == std::string::npos ? json : json.substr(from, to - from);
}

class DataPastFourGiB : public ::testing::TestWithParam<PastFourGiB> {};

TEST_P(DataPastFourGiB, RecordsPastTheAddressAreNamedNotCalledCut) {
  const PastFourGiB &c = GetParam();
  // Each reading of 4 GiB takes 16 million cells; under ThreadSanitizer only the split one, the one
  // with threads, is worth its time.
  if (kThreadSanitizer && !c.split) GTEST_SKIP() << "a reading on one thread: the other builds run it";
  deztest::ScratchDir dir("dez-4gib", SparseBase());
  const deztest::TableFiles files = LongRecords(c.recordLength).Build();
  ASSERT_EQ(files.layout.recordLength, c.recordLength);
  deztest::WriteFile(dir.path() + "/BIG.DBD", files.definition);
  const uint64_t limit = k4GiB / c.recordLength * c.recordLength;
  std::vector<Poke> pokes;
  for (const Poke &poke : c.pokes) pokes.push_back({limit + poke.offset, poke.status});
  if (!SparseData(dir.path() + "/BIG.DBM", static_cast<uint64_t>(static_cast<int64_t>(limit) + c.sizeAfterLimit),
                  pokes)) {
    GTEST_SKIP() << "the file system of " << dir.path() << " cannot hold a sparse file of 4 GiB";
  }
  if (!kThreadSanitizer) {
    const deztest::Outcome info = deztest::RunDez(dir.path(), {"info", "-f", "json", "BIG.DBD"});
    EXPECT_EQ(info.status, c.status) << info.err;
    EXPECT_EQ(info.err, c.warning.empty() ? "" : "dez: BIG.DBD: " + c.warning + "\n");
    EXPECT_EQ(Accounting(info.out), c.accounting);
  }
  if (c.split && !kThreadSanitizer) {
    // Pulled record by record (as the C API reads), the end is the same.
    dezhost::OpenError error;
    const std::unique_ptr<dezhost::Table> table = dezhost::Table::Open(dir.path() + "/BIG.DBD", &error);
    ASSERT_TRUE(table) << error.reason;
    struct Count final : dezhost::RecordSink {
      void OnValue(size_t, const dezhost::Value &) override {}
      bool OnRecordEnd() override { return true; }
    } sink;
    uint64_t pulled = 0;
    dezhost::ReadResult end;
    while ((end = table->ReadNext(sink)).records == 1) ++pulled;
    EXPECT_EQ(pulled, limit / c.recordLength);
    EXPECT_TRUE(end.addressLimit);
    EXPECT_FALSE(end.cutRecord);
    EXPECT_EQ(end.accounting.ending, dezhost::RecordAccounting::Ending::kAddressLimit);
    EXPECT_EQ(end.accounting.endSlot, limit / c.recordLength);
  }
  if (c.split) {
    deztest::RunOptions options;
    options.env = {"DEZ_CHUNK_RECORDS=4096"};
    const deztest::Outcome csv = deztest::RunDez(
        dir.path(), {"export", "-q", "-j", "4", "-f", "csv", "--columns", "N", "-o", "out.csv", "BIG.DBD"}, options);
    EXPECT_EQ(csv.status, c.status);
    EXPECT_EQ(csv.err, "dez: BIG.DBD: " + c.warning + "\n");
    const std::string out = deztest::ReadFile(dir.path() + "/out.csv");
    EXPECT_EQ(static_cast<uint64_t>(std::count(out.begin(), out.end(), '\n')), limit / c.recordLength + 1);
  }
}

// With records of 65000 bytes the limit lies 46 bytes short of 4 GiB, after record 66076; 32768 divides
// 4 GiB, so that record 131072 ends exactly there.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataPastFourGiB,
    ::testing::Values(PastFourGiB{"WholeRecordsPastTheLimit",
                                  65000,
                                  3 * 65000,
                                  {},
                                  3,
                                  "the format addresses 4 GiB of data: records from 66077 on are past it, not read",
                                  "\"records\":66076,\"skipped\":0,\"end\":\"address limit\",\"end_record\":66077,"
                                  "\"records_after_end\":2",
                                  true},
                      PastFourGiB{"LimitDividesTheRecordLength",
                                  32768,
                                  2 * 32768,
                                  {},
                                  3,
                                  "the format addresses 4 GiB of data: records from 131073 on are past it, not read",
                                  "\"records\":131072,\"skipped\":0,\"end\":\"address limit\",\"end_record\":131073,"
                                  "\"records_after_end\":1"},
                      PastFourGiB{"ExactlyFourGiBIsReadWhole",
                                  32768,
                                  0,
                                  {},
                                  0,
                                  "",
                                  "\"records\":131072,\"skipped\":0,\"end\":\"end of file\",\"end_record\":null,"
                                  "\"records_after_end\":0"},
                      PastFourGiB{"LastRecordBeforeTheLimitSkipped",
                                  32768,
                                  32768,
                                  {{uint64_t{0} - 32768, 1}},
                                  3,
                                  "the format addresses 4 GiB of data: records from 131073 on are past it, not read",
                                  "\"records\":131071,\"skipped\":1,\"end\":\"address limit\",\"end_record\":131073,"
                                  "\"records_after_end\":0"},
                      PastFourGiB{"FileEndsInsideTheFirstRecordPast",
                                  65000,
                                  100,
                                  {},
                                  3,
                                  "data ends inside record 66077",
                                  "\"records\":66076,\"skipped\":0,\"end\":\"cut record\",\"end_record\":66077,"
                                  "\"records_after_end\":0"},
                      PastFourGiB{"EndMarkRightAtTheLimit",
                                  65000,
                                  2 * 65000,
                                  {{0, 16}},
                                  3,
                                  "end mark at record 66077; 1 record after it not read",
                                  "\"records\":66076,\"skipped\":0,\"end\":\"end mark\",\"end_record\":66077,"
                                  "\"records_after_end\":1"}),
    [](const ::testing::TestParamInfo<PastFourGiB> &row) { return std::string(row.param.name); });

}  // namespace
