// Faults met by whole runs of dez, one row each: the fault, how the test brings it about, and the state
// that must hold afterwards. Every row runs the built dez as separate processes on tables that the
// builder writes into a scratch directory; README.md's "What can go wrong" lists the same rows.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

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
  int64_t sizeAfterLimit;  // bytes of data file from the first record past the limit on; negative: before it
  std::vector<Poke> pokes;  // offsets counted from that record (negative ones wrap below it)
  int status;               // of dez info
  std::string warning;      // dez info's stderr
  std::string accounting;   // of its JSON: "end" to "records_after_end"
};

std::string Accounting(const std::string &json) {
  const size_t from = json.find("\"records\":");
  const size_t to = json.find(",\"data_file\"");
  return from == std::string::npos || to == std::string::npos ? json : json.substr(from, to - from);
}

class DataPastFourGiB : public ::testing::TestWithParam<PastFourGiB> {};

TEST_P(DataPastFourGiB, RecordsPastTheAddressAreNamedNotCalledCut) {
  const PastFourGiB &c = GetParam();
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
  const deztest::Outcome info = deztest::RunDez(dir.path(), {"info", "-f", "json", "BIG.DBD"});
  EXPECT_EQ(info.status, c.status) << info.err;
  EXPECT_EQ(info.err, c.warning.empty() ? "" : "dez: BIG.DBD: " + c.warning + "\n");
  EXPECT_EQ(Accounting(info.out), c.accounting);
}

// With records of 65000 bytes the limit lies 46 bytes short of 4 GiB, after record 66076; 32768 divides
// 4 GiB, so that record 131072 ends exactly there.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataPastFourGiB,
    ::testing::Values(
        PastFourGiB{"WholeRecordsPastTheLimit", 65000, 3 * 65000, {}, 3,
                    "the format addresses 4 GiB of data: records from 66077 on are past it, not read",
                    "\"records\":66076,\"skipped\":0,\"end\":\"address limit\",\"end_record\":66077,"
                    "\"records_after_end\":2"},
        PastFourGiB{"LimitDividesTheRecordLength", 32768, 2 * 32768, {}, 3,
                    "the format addresses 4 GiB of data: records from 131073 on are past it, not read",
                    "\"records\":131072,\"skipped\":0,\"end\":\"address limit\",\"end_record\":131073,"
                    "\"records_after_end\":1"},
        PastFourGiB{"ExactlyFourGiBIsReadWhole", 32768, 0, {}, 0, "",
                    "\"records\":131072,\"skipped\":0,\"end\":\"end of file\",\"end_record\":null,"
                    "\"records_after_end\":0"},
        PastFourGiB{"LastRecordBeforeTheLimitSkipped", 32768, 32768, {{uint64_t{0} - 32768, 1}}, 3,
                    "the format addresses 4 GiB of data: records from 131073 on are past it, not read",
                    "\"records\":131071,\"skipped\":1,\"end\":\"address limit\",\"end_record\":131073,"
                    "\"records_after_end\":0"},
        PastFourGiB{"FileEndsInsideTheFirstRecordPast", 65000, 100, {}, 3, "data ends inside record 66077",
                    "\"records\":66076,\"skipped\":0,\"end\":\"cut record\",\"end_record\":66077,"
                    "\"records_after_end\":0"},
        PastFourGiB{"EndMarkRightAtTheLimit", 65000, 2 * 65000, {{0, 16}}, 3,
                    "end mark at record 66077; 1 record after it not read",
                    "\"records\":66076,\"skipped\":0,\"end\":\"end mark\",\"end_record\":66077,"
                    "\"records_after_end\":1"}),
    [](const ::testing::TestParamInfo<PastFourGiB> &row) { return std::string(row.param.name); });

}  // namespace
