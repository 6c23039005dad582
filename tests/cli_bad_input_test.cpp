// The dez tool under bad input, run as a separate process on tables made by the test builder in a
// scratch directory: truncated, empty, garbage and lying-length tables, directories and FIFOs where
// files belong, an output that cannot be written, a read-only database. Each run must end by itself
// (a run still going after 20 s is killed and fails), with exit status 1 and one line "dez: PATH:
// reason" on stderr, no output file left unless every record in it is whole, and no change to a
// database it could not write.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Bytes;
using deztest::Field;
namespace b = deztest;

constexpr int kTimeLimitSeconds = 20;

using deztest::Outcome;

bool IsFifo(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class CliBadInput : public testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.c_str(), 0755);  // readable by the unprivileged user of the read-only database case
  }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  void WriteBytes(const std::string &name, const Bytes &bytes) { deztest::WriteFile(Path(name), bytes); }

  // The files of the scratch directory.
  std::vector<std::string> Listing() const { return deztest::ListDir(dir_); }

  // Runs dez with `args` in the scratch directory, stdout to `stdoutPath` (collected when empty), as
  // user `uid` when it is not -1, killed after kTimeLimitSeconds.
  Outcome Dez(const std::vector<std::string> &args, const std::string &stdoutPath = "", int uid = -1) {
    deztest::RunOptions options;
    options.stdoutPath = stdoutPath;
    options.uid = uid;
    options.timeoutSeconds = kTimeLimitSeconds;
    return deztest::RunDez(dir_, args, options);
  }

  deztest::ScratchDir scratch_{"dez_cli_"};
  const std::string dir_ = scratch_.path();
};

// The sample: a text, a choice whose list is the whole text area, an integer; every record's choice
// is the last one, so a text area cut anywhere fails the first record's second field.
b::Table Sample() {
  b::Table t;
  t.AddField(Field::Text("NAME", 8));
  t.AddField(Field::Choice("COLOR", {"Red", "Green", "Blue"}));
  t.AddField(Field::Int("N", 2));
  for (int r = 1; r <= 3; ++r)
    t.AddRecord({b::Text("rec" + std::to_string(r)), b::Raw({3}), b::Int16(static_cast<int16_t>(r))});
  return t;
}

const char kSampleCsv[] = "NAME,COLOR,N\nrec1,Blue,1\nrec2,Blue,2\nrec3,Blue,3\n";
const char kHeader[] = "NAME,COLOR,N\n";
constexpr uint32_t kSampleRecordLength = 14;  // 8 + 1 + 2 data bytes, 3 more

// The first `lines` lines of a text.
std::string FirstLines(const std::string &text, int lines) {
  size_t at = 0;
  for (int i = 0; i < lines && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

TEST_F(CliBadInput, TruncatedDefinitionFileAtEveryLength) {
  const b::TableFiles files = Sample().Build();
  ASSERT_EQ(files.layout.recordLength, kSampleRecordLength);
  const uint32_t textArea = files.layout.textAreaPos;
  WriteBytes("T.DBM", files.data);
  for (uint32_t size = 0; size <= files.definition.size(); ++size) {
    SCOPED_TRACE("definition file of " + std::to_string(size) + " bytes");
    WriteBytes("T.DBD", Bytes(files.definition.begin(), files.definition.begin() + size));
    std::string err, csv;
    int status = 1;
    if (size < 2) {
      err = "dez: T.DBD: empty or unreadable definition file\n";  // no first length word
    } else if (size < textArea) {
      err = "dez: T.DBD: damaged definition file\n";  // a length word or a descriptor cut off
    } else if (size < files.definition.size()) {
      // The choice list cut off: the first record fails, and no record end shows the record length
      // that would count the records after it.
      err = "dez: T.DBD: data ends inside record 1\n";
      csv = kHeader;
      status = 3;
    } else {
      status = 0;
      csv = kSampleCsv;
    }
    const Outcome run = Dez({"export", "-q", "-o", "out.csv", "T.DBD"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> expected = csv.empty() ? std::vector<std::string>{"T.DBD", "T.DBM"}
                                                          : std::vector<std::string>{"T.DBD", "T.DBM", "out.csv"};
    EXPECT_EQ(Listing(), expected);  // no temporary file left behind either
    if (!csv.empty()) {
      EXPECT_EQ(deztest::ReadFile(Path("out.csv")), csv);
    }
    ::unlink(Path("out.csv").c_str());
  }
}

TEST_F(CliBadInput, TruncatedDataFileAtEveryLength) {
  const b::TableFiles files = Sample().Build();
  WriteBytes("T.DBD", files.definition);
  for (uint32_t size = 0; size <= files.data.size(); ++size) {
    SCOPED_TRACE("data file of " + std::to_string(size) + " bytes");
    WriteBytes("T.DBM", Bytes(files.data.begin(), files.data.begin() + size));
    const int whole = static_cast<int>(size / kSampleRecordLength);
    const bool cut = size % kSampleRecordLength != 0;
    const Outcome run = Dez({"export", "-q", "T.DBD"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, cut ? 3 : 0);
    EXPECT_EQ(run.err, cut ? "dez: T.DBD: data ends inside record " + std::to_string(whole + 1) + "\n" : "");
    EXPECT_EQ(run.out, FirstLines(kSampleCsv, 1 + whole));
  }
}

TEST_F(CliBadInput, LyingLengthWords) {
  struct Case {
    const char *name;
    b::Word word;
    uint16_t value;
    bool opens;
  } const kCases[] = {
      {"L1 far past the end", b::Word::L1, 0x7fff, false},
      {"L1 of -1", b::Word::L1, 0xffff, false},
      {"L2 far past the end", b::Word::L2, 0x7fff, false},
      {"L3 of 2047 descriptors", b::Word::L3, 0x7ff0, false},
      {"L3 of -2048 descriptors", b::Word::L3, 0x8000, false},
      {"L3 of -1 descriptor", b::Word::L3, 0xfff0, false},
      {"L4 far past the end", b::Word::L4, 0x7fff, false},
      {"L4 of -32768", b::Word::L4, 0x8000, false},
      {"L5 far past the end", b::Word::L5, 0x7fff, false},
      {"text area length, never used", b::Word::TextLength, 0x7fff, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    b::Table t = Sample();
    t.OverrideWord(c.word, c.value);
    const b::TableFiles files = t.Build();
    WriteBytes("T.DBD", files.definition);
    WriteBytes("T.DBM", files.data);
    const Outcome run = Dez({"export", "-q", "-o", "out.csv", "T.DBD"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.opens ? 0 : 1);
    EXPECT_EQ(run.err, c.opens ? "" : "dez: T.DBD: damaged definition file\n");
    EXPECT_EQ(deztest::ReadFile(Path("out.csv")), c.opens ? kSampleCsv : "");
    ::unlink(Path("out.csv").c_str());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"T.DBD", "T.DBM"}));
  }
}

// Zero-length files, random bytes and the sample with one byte changed at each offset: whatever comes,
// dez answers with a clean outcome.
TEST_F(CliBadInput, EmptyAndGarbageTablesEndCleanly) {
  const b::TableFiles sample = Sample().Build();
  struct Case {
    std::string name;
    Bytes definition;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"both empty", {}, {}},
      {"empty definition file", {}, sample.data},
      {"empty data file", sample.definition, {}},
  };
  std::mt19937 random(20240611);
  for (size_t size : {1, 2, 39, 40, 41, 56, 100, 1000, 5000}) {
    Bytes definition(size), data(random() % 200);
    for (uint8_t &byte : definition) byte = static_cast<uint8_t>(random());
    for (uint8_t &byte : data) byte = static_cast<uint8_t>(random());
    cases.push_back({"random definition of " + std::to_string(size), definition, data});
    // Random bytes behind a valid header, so that the descriptors themselves are garbage.
    Bytes behind = sample.definition;
    for (size_t i = 40; i < behind.size(); ++i) behind[i] = static_cast<uint8_t>(random());
    cases.push_back({"random descriptors " + std::to_string(size), behind, data});
  }
  for (size_t offset = 0; offset < sample.definition.size(); ++offset) {
    Bytes changed = sample.definition;
    changed[offset] ^= 0x80;
    cases.push_back({"definition byte " + std::to_string(offset) + " changed", changed, sample.data});
  }
  // Random bytes that happen to be text are "not a DataEase 4.x definition file".
  const std::string reasons[] = {
      "empty or unreadable definition file",      "damaged definition file",  "not a DataEase 4.x definition file",
      "data file not found (tried T.dbm, T.DBM)", "data ends inside record ", "end mark at record "};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("T.DBD", c.definition);
    WriteBytes("T.DBM", c.data);
    const Outcome run = Dez({"export", "-q", "-o", "out.jsonl", "T.DBD"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3)
        << "status " << run.status << ", stderr " << run.err;
    if (run.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      const std::string prefix = "dez: T.DBD: ";
      ASSERT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
      ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      const std::string reason = run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1);
      bool known = false;
      for (const std::string &r : reasons) known |= reason.compare(0, r.size(), r) == 0;
      EXPECT_TRUE(known) << reason;
      // Only a table that converted with a warning keeps its output.
      const bool kept = run.status == 3;
      EXPECT_EQ(::access(Path("out.jsonl").c_str(), F_OK) == 0, kept);
    }
    ::unlink(Path("out.jsonl").c_str());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"T.DBD", "T.DBM"}));
  }
}

TEST_F(CliBadInput, DirectoriesWhereFilesBelong) {
  const b::TableFiles files = Sample().Build();
  ::mkdir(Path("D.DBD").c_str(), 0755);
  WriteBytes("E.DBD", files.definition);
  ::mkdir(Path("E.dbm").c_str(), 0755);
  ::mkdir(Path("E.DBM").c_str(), 0755);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *err;
  } const kCases[] = {
      {"definition file", {"export", "-q", "-o", "out.csv", "D.DBD"}, "dez: D.DBD: Is a directory\n"},
      {"data file",
       {"export", "-q", "-o", "out.csv", "E.DBD"},
       "dez: E.DBD: data file not found (tried E.dbm, E.DBM)\n"},
      {"info on a directory data file", {"info", "E.DBD"}, "dez: E.DBD: data file not found (tried E.dbm, E.DBM)\n"},
  };
  const std::vector<std::string> before = Listing();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Dez(c.args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Listing(), before);
  }
}

// fuzz/FINDINGS.md, "dez waits forever on a FIFO": open(2) of a FIFO without a writer blocked, and the
// EINTR retry kept it blocked through SIGINT and SIGTERM; such files are now refused at once.
TEST_F(CliBadInput, FifosWhereFilesBelongAreRefusedAtOnce) {
  const b::TableFiles files = Sample().Build();
  ASSERT_EQ(::mkfifo(Path("F.DBD").c_str(), 0644), 0);
  WriteBytes("F.DBM", files.data);
  WriteBytes("G.DBD", files.definition);
  ASSERT_EQ(::mkfifo(Path("G.DBM").c_str(), 0644), 0);
  for (const char *table : {"F.DBD", "G.DBD"}) {
    SCOPED_TRACE(table);
    const Outcome run = Dez({"export", "-q", "-o", "out.csv", table});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.compare(0, 10, std::string("dez: ") + table), 0) << run.err;
    EXPECT_EQ(::access(Path("out.csv").c_str(), F_OK), -1);
  }
}

// fuzz/FINDINGS.md, "dez replaces an output that is no regular file": the output is written to a
// temporary file renamed over the path, so a FIFO (or, run as root, a device such as /dev/full) given
// with -o was replaced by a regular file; such outputs are now written directly.
TEST_F(CliBadInput, AnOutputThatIsNoRegularFileIsNotReplaced) {
  const b::TableFiles files = Sample().Build();
  WriteBytes("T.DBD", files.definition);
  WriteBytes("T.DBM", files.data);
  ASSERT_EQ(::mkfifo(Path("out.fifo").c_str(), 0644), 0);
  // Opened for reading before dez runs, without waiting for a writer; what dez writes stays buffered.
  const int fifo = ::open(Path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const Outcome run = Dez({"export", "-q", "-f", "csv", "-o", "out.fifo", "T.DBD"});
  std::string received;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fifo, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  ::close(fifo);
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(IsFifo(Path("out.fifo")));
  if (run.status == 0) {
    EXPECT_EQ(received, kSampleCsv);
  }
}

TEST_F(CliBadInput, OutputsThatCannotBeWritten) {
  const b::TableFiles files = Sample().Build();
  WriteBytes("T.DBD", files.definition);
  WriteBytes("T.DBM", files.data);
  WriteBytes("U.DBD", files.definition);
  WriteBytes("U.DBM", files.data);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string stdoutPath;
    const char *err;
  } const kCases[] = {
      {"stdout on /dev/full", {"export", "-q", "T.DBD"}, "/dev/full", "dez: stdout: No space left on device\n"},
      {"json lines on /dev/full",
       {"export", "-q", "-f", "jsonl", "T.DBD"},
       "/dev/full",
       "dez: stdout: No space left on device\n"},
      {"file in a missing directory",
       {"export", "-q", "-o", "missing/out.csv", "T.DBD"},
       "",
       "dez: missing/out.csv: No such file or directory\n"},
      {"database in a missing directory",
       {"export", "-q", "-o", "missing/out.db", "T.DBD"},
       "",
       "dez: missing/out.db: No such file or directory\n"},
      {"directory for two tables under a missing one",
       {"export", "-q", "-o", "missing/deeper", "T.DBD", "U.DBD"},
       "",
       "dez: missing/deeper: No such file or directory\n"},
  };
  const std::vector<std::string> before = Listing();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Dez(c.args, c.stdoutPath);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(CliBadInput, ReadOnlyDatabaseIsLeftUnchanged) {
  const b::TableFiles files = Sample().Build();
  WriteBytes("T.DBD", files.definition);
  WriteBytes("T.DBM", files.data);
  WriteBytes("U.DBD", files.definition);
  WriteBytes("U.DBM", files.data);
  ASSERT_EQ(Dez({"export", "-q", "-o", "ro.db", "T.DBD"}).status, 0);
  ASSERT_EQ(::chmod(Path("ro.db").c_str(), 0444), 0);
  const std::string before = deztest::ReadFile(Path("ro.db"));
  const std::vector<std::string> listing = Listing();
  // Permissions do not hold the superuser back: run as nobody then, in a directory it cannot write.
  const int uid = ::geteuid() == 0 ? 65534 : -1;
  for (const char *table : {"U.DBD", "T.DBD"}) {
    SCOPED_TRACE(table);
    std::vector<std::string> args = {"export", "-q", "-o", "ro.db", table};
    if (std::string(table) == "T.DBD") args.insert(args.begin() + 2, "--replace");
    const Outcome run = Dez(args, "", uid);
    if (uid != -1 && run.status == 126) GTEST_SKIP() << "the unprivileged user cannot run " << DEZ_TOOL;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dez: ro.db: attempt to write a readonly database\n");
    EXPECT_EQ(deztest::ReadFile(Path("ro.db")), before);
    EXPECT_EQ(Listing(), listing);  // no journal left behind
  }
}

}  // namespace
