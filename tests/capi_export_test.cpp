// dez_export (dez/export.h): for every format that writes files, what the C API writes is byte for
// byte what dez export writes; its callbacks, its refusals and its stop.
#include "dez/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunDez.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;

deztest::Table People(int records) {
  deztest::Table t;
  t.AddField(Field::Int("ID", 4));
  t.AddField(Field::Text("Name", 12));
  for (int i = 0; i < records; ++i) t.AddRecord({deztest::Int32(i + 1), deztest::Text("Ann")});
  return t;
}

struct Recorded {
  std::vector<std::string> messages;  // "SEVERITY PATH: REASON"
  std::vector<std::string> lines;     // table_done's summary lines
  int progressCalls = 0;
  bool stop = false;
};

dez_export_request Request(Recorded &recorded) {
  dez_export_request request;
  dez_export_request_init(&request);
  request.jobs = 2;
  request.context = &recorded;
  request.progress = [](void *context, const dez_export_progress *) {
    auto *r = static_cast<Recorded *>(context);
    ++r->progressCalls;
    return r->stop ? 1 : 0;
  };
  request.message = [](void *context, int severity, const char *path, const char *reason) {
    static_cast<Recorded *>(context)->messages.push_back(std::to_string(severity) + " " + path + ": " + reason);
  };
  request.table_done = [](void *context, const dez_export_table *table) {
    static_cast<Recorded *>(context)->lines.push_back(table->line);
  };
  return request;
}

class CapiExport : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  deztest::ScratchDir scratch_{"capi_export_test_"};
  const std::string dir_ = scratch_.path();
};

// Every file format, with options of its own: the file dez export writes and the one dez_export writes.
TEST_F(CapiExport, WritesWhatDezExportWritesInEveryFormat) {
  const std::string sample = DEZ_EXAMPLES "/CUSTOMER.DBD";
  struct Case {
    const char *format;
    const char *file;
    std::vector<std::string> args;             // dez export's options
    void (*set)(dez_export_request &request);  // the same for dez_export
  } const kCases[] = {
      {"csv", "out.csv", {}, [](dez_export_request &) {}},
      {"csv",
       "semi.csv",
       {"--delimiter", ";", "--crlf", "--bom", "--quote", "all"},
       [](dez_export_request &r) {
         r.delimiter = ';';
         r.crlf = r.bom = 1;
         r.quote = 1;
       }},
      {"tsv",
       "out.tsv",
       {"--no-header", "--null", "NULL"},
       [](dez_export_request &r) {
         r.no_header = 1;
         r.null_text = "NULL";
       }},
      {"jsonl",
       "out.jsonl",
       {"--columns", "NAME,CITY", "--offset", "1", "--limit", "2"},
       [](dez_export_request &r) {
         static const char *const kColumns[] = {"NAME", "CITY"};
         r.columns = kColumns;
         r.column_count = 2;
         r.offset = 1;
         r.limit = 2;
       }},
      {"json", "out.json", {"--dates", "asis"}, [](dez_export_request &r) { r.options.dates = DEZ_DATES_AS_IS; }},
      {"sqlite", "out.db", {"--table", "customers"}, [](dez_export_request &r) { r.table_name = "customers"; }},
      {"sqlite", "numeric.db", {"--numeric"}, [](dez_export_request &r) { r.numeric = 1; }},
      {"sql", "out.sql", {"--dialect", "postgres"}, [](dez_export_request &r) { r.dialect = "postgres"; }},
      {"xlsx", "out.xlsx", {}, [](dez_export_request &) {}},
      {"parquet",
       "out.parquet",
       {"--compression", "snappy", "--row-group-size", "2"},
       [](dez_export_request &r) {
         r.compression = "snappy";
         r.row_group_size = 2;
       }},
  };
  ::mkdir(Path("tool").c_str(), 0755);
  ::mkdir(Path("capi").c_str(), 0755);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"export", "-q", "-j", "2", "-f", c.format, "-o", Path("tool/") + c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(sample);
    const deztest::Outcome tool = deztest::RunDez(dir_, args);
    if (tool.status == 2 && tool.err.find("this build of dez has no") != std::string::npos) continue;
    ASSERT_EQ(tool.status, 0) << tool.err;

    Recorded recorded;
    dez_export_request request = Request(recorded);
    const char *tables[] = {sample.c_str()};
    request.tables = tables;
    request.table_count = 1;
    request.format = c.format;
    const std::string output = Path("capi/") + c.file;
    request.output = output.c_str();
    c.set(request);
    dez_error *error = nullptr;
    EXPECT_EQ(dez_export(&request, &error), 0) << dez_error_reason(error);
    EXPECT_EQ(error, nullptr);
    dez_error_free(error);
    const std::string wanted = deztest::ReadFile(Path("tool/") + c.file);
    EXPECT_FALSE(wanted.empty());
    EXPECT_TRUE(deztest::ReadFile(output) == wanted) << "the bytes differ";
    ASSERT_EQ(recorded.lines.size(), 1u);
    EXPECT_EQ(recorded.lines[0].rfind(sample + ": ", 0), 0u) << recorded.lines[0];
  }
}

// Several tables into a directory, a warning on the way: the files, the messages and the status of
// dez export.
TEST_F(CapiExport, ADirectoryOfTablesWithTheToolsMessagesAndStatus) {
  ::mkdir(Path("tables").c_str(), 0755);
  deztest::WriteTableFiles(Path("tables"), "ONE", People(3));
  deztest::Table bad = People(2);
  bad.AddRecord({deztest::Int32(9), deztest::Text("\xff\xfe")});
  deztest::WriteTableFiles(Path("tables"), "TWO", bad);
  const deztest::Outcome tool =
      deztest::RunDez(dir_, {"export", "-q", "--encoding", "utf-8", "-o", Path("tool/"), Path("tables")});
  ASSERT_EQ(tool.status, 3) << tool.err;

  Recorded recorded;
  dez_export_request request = Request(recorded);
  const std::string tablesDir = Path("tables");
  const char *tables[] = {tablesDir.c_str()};
  request.tables = tables;
  request.table_count = 1;
  request.options.encoding = "utf-8";
  const std::string output = Path("capi/");
  request.output = output.c_str();
  EXPECT_EQ(dez_export(&request, nullptr), 3);
  for (const char *file : {"ONE.csv", "TWO.csv"}) {
    EXPECT_EQ(deztest::ReadFile(Path("capi/") + file), deztest::ReadFile(Path("tool/") + file)) << file;
  }
  ASSERT_EQ(recorded.messages.size(), 1u);
  // The tool's line is "dez: " and the message.
  EXPECT_EQ("dez: " + recorded.messages[0].substr(2) + "\n", tool.err);
  EXPECT_EQ(recorded.messages[0][0], '0' + DEZ_SEVERITY_WARNING);
  EXPECT_EQ(recorded.lines.size(), 2u);
}

// A refused request hands dez.h's error with dez's words and writes nothing; a null one is refused too.
TEST_F(CapiExport, RefusalsHandTheErrorObject) {
  Recorded recorded;
  dez_export_request request = Request(recorded);
  const std::string sample = DEZ_EXAMPLES "/CUSTOMER.DBD";
  const char *tables[] = {sample.c_str()};
  request.tables = tables;
  request.table_count = 1;
  request.format = "tsv";
  request.delimiter = ';';
  dez_error *error = nullptr;
  EXPECT_EQ(dez_export(&request, &error), 2);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(dez_error_code(error), DEZ_ERROR_ARGUMENT);
  EXPECT_STREQ(dez_error_reason(error), "--delimiter applies to csv only, not to tsv");
  dez_error_free(error);
  error = nullptr;
  request.format = "csv";
  const std::string output = Path("missing/dir/");
  request.output = output.c_str();
  request.delimiter = 0;
  const std::string other = sample;
  const char *two[] = {sample.c_str(), other.c_str()};
  request.tables = two;
  request.table_count = 2;
  request.name_by_folder = 0;
  EXPECT_EQ(dez_export(&request, &error), 2);  // two tables of one name
  dez_error_free(error);
  error = nullptr;
  EXPECT_EQ(dez_export(nullptr, &error), 2);
  EXPECT_EQ(dez_error_code(error), DEZ_ERROR_ARGUMENT);
  dez_error_free(error);
  EXPECT_TRUE(deztest::ListDir(dir_).empty());
  EXPECT_TRUE(recorded.lines.empty());
}

// The progress callback stops the export when it answers nonzero, as Ctrl-C stops dez; the next
// export is not stopped by it.
TEST_F(CapiExport, ProgressAnsweringNonzeroStops) {
  deztest::WriteTableFiles(dir_, "BIG", People(400000));
  const std::string table = Path("BIG.DBD");
  Recorded recorded;
  recorded.stop = true;
  dez_export_request request = Request(recorded);
  const char *tables[] = {table.c_str()};
  request.tables = tables;
  request.table_count = 1;
  const std::string output = Path("big.csv");
  request.output = output.c_str();
  request.jobs = 1;
  const int status = dez_export(&request, nullptr);
  // A machine fast enough converts the table before the first figures: then it is simply done.
  if (recorded.progressCalls > 0) {
    EXPECT_EQ(status, 130);
  } else {
    EXPECT_EQ(status, 0);
  }
  recorded.stop = false;
  EXPECT_EQ(dez_export(&request, nullptr), 0);
  struct stat st {};
  EXPECT_EQ(::stat(output.c_str(), &st), 0);
}

// Fifo: a FIFO read by a thread of its own once Drain is called, until every writer has closed it; a
// writer of the test's own keeps it open until then, so that an export can open it without waiting and
// cannot finish before the test reads (its output is larger than a pipe holds).
class Fifo {
 public:
  explicit Fifo(const std::string &path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    read_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    write_ = ::open(path.c_str(), O_WRONLY);
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) & ~O_NONBLOCK);
  }
  ~Fifo() {
    if (write_ >= 0) ::close(write_);
    if (reader_.joinable()) reader_.join();
    ::close(read_);
  }
  void Drain() {
    reader_ = std::thread([this] {
      char buf[1 << 16];
      ssize_t n;
      while ((n = ::read(read_, buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
    });
  }
  // Received: once the export that wrote it has returned, everything it wrote.
  const std::string &Received() {
    ::close(write_);
    write_ = -1;
    reader_.join();
    return received_;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::thread reader_;
  std::string received_;
};

// Two exports at once in one process (CSV, and SQL scripts): the one whose progress callback answers
// nonzero stops; the other, running all the while, is not stopped by it and writes what it writes
// alone, byte for byte. Each export writes into a FIFO that the test reads only when the stop has been
// asked for, so neither can finish before (with one stop for the process, the second export stopped
// too).
TEST_F(CapiExport, AStopEndsOnlyItsOwnExport) {
  deztest::WriteTableFiles(dir_, "BIG", People(400000));
  const std::string table = Path("BIG.DBD");
  const char *tables[] = {table.c_str()};
  for (const std::string extension : {".csv", ".sql"}) {
    SCOPED_TRACE(extension);
    Recorded alone;
    dez_export_request request = Request(alone);
    request.tables = tables;
    request.table_count = 1;
    const std::string reference = Path("alone" + extension);
    request.output = reference.c_str();
    ASSERT_EQ(dez_export(&request, nullptr), 0);

    Recorded going;
    dez_export_request goingRequest = Request(going);
    goingRequest.tables = tables;
    goingRequest.table_count = 1;
    const std::string goingPath = Path("going" + extension);
    Fifo goingFifo(goingPath);
    goingRequest.output = goingPath.c_str();

    // The stopped export's callback answers nonzero each time; its second call comes after the first
    // answer set the stop, on the same thread. An export stopped before it began writing (in its first
    // pass over the table) returns without a second call, and without anything read from its FIFO.
    struct Stopping {
      std::mutex mutex;
      std::condition_variable asked;
      int calls = 0;
      bool returned = false;
    } stopping;
    dez_export_request stoppedRequest;
    dez_export_request_init(&stoppedRequest);
    stoppedRequest.tables = tables;
    stoppedRequest.table_count = 1;
    stoppedRequest.jobs = 1;
    stoppedRequest.context = &stopping;
    stoppedRequest.progress = [](void *context, const dez_export_progress *) {
      auto *s = static_cast<Stopping *>(context);
      std::lock_guard<std::mutex> lock(s->mutex);
      if (++s->calls == 2) s->asked.notify_all();
      return 1;
    };
    const std::string stoppedPath = Path("stopped" + extension);
    Fifo stoppedFifo(stoppedPath);
    stoppedRequest.output = stoppedPath.c_str();

    int goingStatus = -1;
    int stoppedStatus = -1;
    std::thread goingThread([&] { goingStatus = dez_export(&goingRequest, nullptr); });
    std::thread stoppedThread([&] {
      stoppedStatus = dez_export(&stoppedRequest, nullptr);
      std::lock_guard<std::mutex> lock(stopping.mutex);
      stopping.returned = true;
      stopping.asked.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(stopping.mutex);
      stopping.asked.wait(lock, [&] { return stopping.calls >= 2 || stopping.returned; });
    }
    stoppedFifo.Drain();
    stoppedThread.join();
    EXPECT_EQ(stoppedStatus, 130);
    stoppedFifo.Received();

    goingFifo.Drain();
    goingThread.join();
    EXPECT_EQ(goingStatus, 0);
    EXPECT_TRUE(goingFifo.Received() == deztest::ReadFile(reference)) << "the bytes differ";
  }
}

}  // namespace
