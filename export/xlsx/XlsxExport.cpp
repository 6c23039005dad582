#include "export/xlsx/XlsxExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "export/Chunks.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "export/xlsx/SheetNames.h"
#include "export/xlsx/XlsxSink.h"
#include "export/xlsx/Zip.h"
#include "host/DezHost.h"
#include "host/Utf8.h"

namespace dez {

namespace {

// NeedsZip64: whether the sheets of `tables` may pass what a plain ZIP holds (4 GiB a member, 4 GiB
// the archive): a sheet takes about 40 bytes a cell and 3 a character of text; the archive about a
// quarter of its sheets. Tables that cannot be opened count for nothing: they get no sheet.
bool NeedsZip64(const std::vector<std::string> &tables) {
  constexpr double kMember = 3.5 * (1ull << 30);
  double all = 0;
  for (const std::string &path : tables) {
    dezhost::OpenError ignored;
    auto table = dezhost::Table::Open(path, &ignored);
    if (!table || table->dataSize() <= 0) continue;
    double perRecord = 0;
    for (const dezhost::Field &field : table->fields()) perRecord += 40 + 3.0 * field.width;
    const uint32_t length = table->LearnRecordLength();
    const double records = static_cast<double>(table->dataSize()) / std::max<uint32_t>(length, 1);
    if (std::min<double>(records, dezxlsx::kRecordsPerSheet) * perRecord > kMember) return true;
    all += records * perRecord;
  }
  return all / 4 > kMember;
}

std::string TmpDir() {
  const char *dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// CopyFile: the whole file at `path` written to `fd`; a signal cuts it off only once `stop` is set.
// False with `*error`.
bool CopyFile(const std::string &path, int fd, const std::atomic<bool> *stop, std::string *error) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = std::strerror(errno);
    return false;
  }
  static constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, block.get(), kBlock);
    if (n < 0 && errno == EINTR && !Stopped(stop)) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(fd, block.get() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR && !Stopped(stop)) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  if (!ok) *error = std::strerror(errno);
  ::close(in);
  return ok;
}

// SheetTitle: the table's output name as UTF-8: as it is when it is UTF-8 already (as file names are
// on most systems), else decoded like the table's text.
std::string SheetTitle(const std::string &name, dezhost::TextCodec &codec) {
  return dezhost::Utf8ValidPrefix(name) == name.size() ? name : std::string(codec.Decode(name));
}

std::string SheetList(const std::vector<std::string> &sheets) {
  std::string list;
  for (size_t i = 0; i < sheets.size(); ++i) list += (i == 0 ? "" : ", ") + sheets[i];
  return list;
}

}  // namespace

XlsxBook::~XlsxBook() {
  workbook_.reset();
  if (!spool_.empty()) ::unlink(spool_.c_str());
}

bool XlsxBook::Open(const std::string &output, const std::vector<std::string> &tables, unsigned threads,
                    std::string *error) {
  name_ = output.empty() ? "stdout" : output;
  std::string target;
  if (output.empty()) {
    fd_ = STDOUT_FILENO;
  } else {
    notes_ = LeftoverNotes(output);
    if (!file_.Create(output, error)) return false;
    if (file_.temp().empty()) {
      fd_ = file_.fd();
    } else {
      target = file_.temp();
    }
  }
  if (target.empty()) {
    // Standard output and FIFOs cannot be written by seeking, as a ZIP is: the workbook is written
    // to a file of its own and copied.
    std::string pattern = TmpDir() + "/dez-xlsx-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = TmpDir() + ": " + std::strerror(errno);
      return false;
    }
    ::close(fd);
    spool_ = target = pattern;
  }
  dezxlsx::WorkbookOptions options;
  options.zip64 = NeedsZip64(tables);
  options.threads = threads;
  options.compressor = compressor_;
  workbook_ = dezxlsx::Workbook::Create(target, options, error);
  return workbook_ != nullptr;
}

int XlsxBook::Finish(int status, ExportReporter &reporter) {
  using Severity = ExportMessage::Severity;
  if (Stopped(stop_)) return 130;
  if (abandoned_) {
    reporter.Message({Severity::kError, name_, "not written: a table failed while it was being written"});
    return 1;
  }
  if (workbook_->tables() == 0) return status;
  std::string error;
  reporter.Writing(name_, false);
  bool ok = workbook_->Close(&error);
  workbook_.reset();
  reporter.Writing(name_, true);
  if (ok && Stopped(stop_)) return 130;
  if (ok && !spool_.empty()) ok = CopyFile(spool_, fd_, stop_, &error);
  // A stop that cuts the copy off is a stop, not a failure to write.
  if (Stopped(stop_)) return 130;
  if (ok && fd_ != STDOUT_FILENO) ok = file_.Commit(&error);
  if (!ok) {
    reporter.Message({Severity::kError, name_, error});
    return 1;  // a failure outweighs the warnings (3) of the tables
  }
  return status;
}

void ConvertXlsx(Job &job, const std::string &encoding, const Selection &selection, XlsxBook &book, unsigned workers) {
  if (book.abandoned()) {
    return Fail(job, job.table, "not converted: " + book.name() + " will not be written (an earlier table failed)");
  }
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  // Named references, not a structured binding: clang before 16 (the WebAssembly build's) cannot capture
  // those in the lambdas below.
  auto &table = opened->table;
  auto &codec = opened->codec;
  auto &columns = opened->columns;
  auto &fields = opened->fields;
  auto &names = opened->names;
  std::string error;
  dezxlsx::Workbook &workbook = book.workbook();
  // From here a failure leaves part of a sheet, which the workbook cannot take back.
  const std::string title = SheetTitle(job.name, *codec);
  codec->TakeReplaced();  // the name's replacements are no record's
  if (!workbook.BeginTable(title, dezxlsx::ColumnsOf(fields, names), &error)) {
    book.Abandon();
    return Fail(job, book.name(), error);
  }
  dezxlsx::XlsxSink sink(workbook, fields, *codec, &job.tap, job.stop);
  const size_t fieldCount = table->fields().size();
  const Whole whole = ReadWhole(
      job, *opened, sink, workers, selection,
      [&](std::string *why) {
        return SinkChunks<dezxlsx::RowEncoder>::Make(
            *table, encoding, fieldCount, columns, &job.replaced,
            [&job](const std::vector<dezhost::Field> &chunkFields, dezhost::TextCodec &chunkCodec, OutBuffer &unused) {
              return std::make_unique<dezxlsx::RowEncoder>(chunkFields, chunkCodec, unused, job.stop);
            },
            why);
      },
      [&](std::string_view records) { return sink.WriteRows(records); });
  const dezhost::ReadResult &result = whole.result;
  if (!whole.failed && !Stopped(job.stop)) sink.Finish();
  job.tap.table = nullptr;
  const std::vector<std::string> &sheets = workbook.EndTable();
  if (Stopped(job.stop)) {
    job.outcome = Outcome::kInterrupted;
    return;
  }
  if (whole.failed || !sink.error().empty()) {
    book.Abandon();
    return whole.failed ? Fail(job, job.table, whole.error) : Fail(job, book.name(), sink.error());
  }
  if (sheets.size() > 1) {
    Note(job, job.table,
         std::to_string(workbook.records()) + " records, more than a sheet holds (" +
             std::to_string(dezxlsx::kRecordsPerSheet) + "): on sheets " + SheetList(sheets));
  }
  job.replaced += sink.replaced();
  WarnReplaced(job, encoding);
  FinishReading(job, result.accounting, book.name());
}

namespace {

class XlsxOutput final : public Output {
 public:
  explicit XlsxOutput(const ExportRequest &request) : request_(request) {}
  XlsxBook &book() { return book_; }
  void Convert(Job &job, unsigned threads) override {
    ConvertXlsx(job, request_.encoding, request_.selection, book_, threads);
  }
  int Finish(int status, ExportReporter &reporter) override { return book_.Finish(status, reporter); }

 private:
  const ExportRequest &request_;
  XlsxBook book_;
};

std::unique_ptr<Output> OpenXlsx(const ExportPlan &plan, ExportReporter &reporter) {
  auto output = std::make_unique<XlsxOutput>(*plan.request);
  std::vector<std::string> tables;
  for (const PlannedTable &t : plan.tables) tables.push_back(t.table);
  std::string error;
  output->book().StopWith(plan.request->stop);
  if (!output->book().Open(plan.request->output.value_or(""), tables, std::max(plan.request->jobs, 1u), &error)) {
    throw Refused(Refusal::kOutputFailed, {output->book().name(), error});
  }
  for (const std::string &reason : NoteReasons(output->book().name(), output->book().notes())) {
    reporter.Message({ExportMessage::Severity::kNote, output->book().name(), reason});
  }
  return output;
}

// The deflate of XLSX workbooks; a build without zlib writes them stored.
std::string ZlibVersion() {
  const char *version = dezxlsx::ZlibVersion();
  return version != nullptr ? version : "(none: workbooks stored uncompressed)";
}

}  // namespace

const Writer kXlsxWriter = {nullptr, OpenXlsx, ZlibVersion};

}  // namespace dez
