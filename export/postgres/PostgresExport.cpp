#include "export/postgres/PostgresExport.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "export/Chunks.h"
#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "export/postgres/CopyEncoder.h"
#include "export/postgres/ParallelLoad.h"
#include "export/postgres/Uri.h"
#include "export/text/TextSink.h"
#include "host/TextCodec.h"

namespace dez {

namespace {

// CopySink: a table read in one piece: its tuples, made by `Encoder` (binary or text COPY), handed to
// the load in pieces of about 1 MiB.
template <typename Encoder>
class CopySink final : public dezhost::RecordSink {
 public:
  using EncoderType = Encoder;
  template <typename Make>
  CopySink(dezpg::ParallelLoad &load, ProgressTap *tap, const Make &make)
      : load_(load), tap_(tap), held_(OutBuffer::kInMemory, kSendSize + (size_t{64} << 10)), encoder_(make(held_)) {}

  void OnValue(size_t field, const dezhost::Value &value) override { encoder_->OnValue(field, value); }
  bool OnRecordEnd() override {
    const bool more = encoder_->OnRecordEnd();
    ++records_;
    if (tap_ != nullptr) tap_->Record(records_);
    if (held_.Complete().size() >= kSendSize && !Send()) return false;
    return more;
  }
  void OnRecordDropped() override { encoder_->OnRecordDropped(); }
  uint64_t replaced() const { return encoder_->replaced(); }
  // Send: the tuples held go to the server. False when that failed (the load's error says why).
  bool Send() {
    ok_ = ok_ && load_.Put(held_.Complete());
    held_.Clear();
    return ok_;
  }

 private:
  static constexpr size_t kSendSize = size_t{1} << 20;
  dezpg::ParallelLoad &load_;
  ProgressTap *tap_;
  OutBuffer held_;
  std::unique_ptr<Encoder> encoder_;
  uint64_t records_ = 0;
  bool ok_ = true;
};

// The text form of COPY is TSV's: tab-separated, \N for a missing value, backslash escapes, no header.
TextStyle CopyTextStyle() {
  TextStyle style;
  style.format = Format::kTsv;
  style.nullText = "\\N";
  style.header = false;
  return style;
}

}  // namespace

std::vector<dezpg::Column> PostgresColumns(const std::vector<dezhost::Field> &fields,
                                           const std::vector<std::string> &names, bool keepCase, bool numeric) {
  const std::vector<std::string> folded = ColumnNames(Dialect::kPostgres, names, keepCase);
  std::vector<dezpg::Column> columns;
  for (size_t i = 0; i < fields.size() && i < folded.size(); ++i) {
    columns.push_back({folded[i], ColumnType(Dialect::kPostgres, fields[i], numeric)});
  }
  return columns;
}

namespace {

// LoadTable: the job's table through `load`; false when the date and time columns guessed for it (on
// the first attempt) did not hold, the load rolled back, to be made again with the kinds now decided.
bool LoadTable(Job &job, JobTable &opened, const std::string &encoding, bool keepCase, const Selection &selection,
               const dezpg::Server &server, unsigned workers, dezpg::ParallelLoad &load, bool firstAttempt) {
  auto &[table, codec, columns, fields, names] = opened;
  const std::string name = FoldName(Dialect::kPostgres, job.name, keepCase);
  const auto fail = [&](const std::string &reason) {
    Fail(job, job.table, server.display() + ": " + reason);
    return true;
  };

  const bool numeric = server.options().numeric;
  if (!load.Begin(name, PostgresColumns(fields, names, keepCase, numeric))) return fail(load.error());
  const uint64_t replacedBefore = job.replaced.load();
  const size_t fieldCount = table->fields().size();
  // Binary COPY when the columns' types are the export's, else text that the server converts.
  TextStyle style = CopyTextStyle();
  style.numeric = numeric;
  const auto read = [&](auto &sink, const auto &makeChunkSink) {
    using Encoder = typename std::remove_reference_t<decltype(sink)>::EncoderType;
    // Several threads decode the chunks; this one hands them on in order.
    return ReadWhole(
        job, opened, sink, workers, selection,
        [&](std::string *why) {
          return SinkChunks<Encoder>::Make(*table, encoding, fieldCount, columns, &job.replaced, makeChunkSink, why);
        },
        [&](std::string_view tuples) { return load.Put(tuples); });
  };
  std::optional<CopySink<dezpg::CopyEncoder>> binary;
  std::optional<CopySink<TextSink>> text;
  Whole whole;
  if (!load.textCopy()) {
    binary.emplace(load, &job.tap, [&](OutBuffer &out) {
      return std::make_unique<dezpg::CopyEncoder>(fields, *codec, out, numeric, job.stop);
    });
    whole = read(*binary, [numeric, &job](const std::vector<dezhost::Field> &chunkFields,
                                          dezhost::TextCodec &chunkCodec, OutBuffer &unused) {
      return std::make_unique<dezpg::CopyEncoder>(chunkFields, chunkCodec, unused, numeric, job.stop);
    });
  } else {
    text.emplace(load, &job.tap, [&](OutBuffer &out) {
      return std::make_unique<TextSink>(fields, names, *codec, out, style, nullptr, job.stop);
    });
    whole = read(
        *text, [&](const std::vector<dezhost::Field> &chunkFields, dezhost::TextCodec &chunkCodec, OutBuffer &unused) {
          return std::make_unique<TextSink>(chunkFields, names, chunkCodec, unused, style, nullptr, job.stop);
        });
  }
  const auto send = [&] { return binary ? binary->Send() : text->Send(); };
  const auto sinkReplaced = [&] { return binary ? binary->replaced() : text->replaced(); };
  job.tap.table = nullptr;
  if (whole.failed) {
    load.Abort(whole.error.c_str());
    Fail(job, job.table, whole.error);
    return true;
  }
  if (Stopped(job.stop)) {
    load.Abort("interrupted");
    job.outcome = Outcome::kInterrupted;
    return true;
  }
  // The transaction is still open: what went in with a wrong guess is rolled back and loaded again.
  if (firstAttempt && !KindsHeld(job, opened, whole)) {
    load.Abort("the date and time columns are loaded again");
    job.replaced = replacedBefore;
    job.tap.table = table.get();
    return false;
  }
  if (!send() || !load.error().empty() || !load.Commit()) {
    const std::string reason = load.error();
    load.Abort("failed");
    return fail(reason);
  }
  job.replaced += sinkReplaced();
  WarnReplaced(job, encoding);
  FinishReading(job, whole.result.accounting, server.display());
  return true;
}

// The connections a split table is loaded over at most: past these the server's processes contend.
constexpr unsigned kMaxConnections = 8;

}  // namespace

void ConvertPostgres(Job &job, const std::string &encoding, bool keepCase, const Selection &selection,
                     const dezpg::Server &server, unsigned workers) {
  // A load is one transaction, undone whole: the date and time columns are guessed from the first
  // records and checked as they go in, in place of a first pass over the table.
  // Not for --append and --truncate, whose table's columns are checked against the types first.
  const bool existing = server.options().append || server.options().truncate;
  job.restartable = !existing;
  std::optional<JobTable> opened = OpenTable(job, encoding, selection.columns);
  if (!opened) return;
  // A table that splits across threads also goes over several connections, unless it is appended to
  // an existing table, which only one transaction can do whole. Over one connection the tuples are
  // still sent by a thread of their own, while the next ones are decoded.
  const bool split = workers > 1 && !existing && !selection.picksRecords() && PlanChunks(*opened->table, workers);
  for (bool first = true;; first = false) {
    dezpg::ParallelLoad load(server, split ? std::min(workers, kMaxConnections) : 1);
    if (LoadTable(job, *opened, encoding, keepCase, selection, server, workers, load, first)) return;
  }
}

namespace {

class PostgresOutput final : public Output {
 public:
  PostgresOutput(const ExportRequest &request, std::unique_ptr<dezpg::Server> server)
      : request_(request), server_(std::move(server)) {}
  void Convert(Job &job, unsigned threads) override {
    ConvertPostgres(job, request_.encoding, request_.keepCase, request_.selection, *server_, threads);
  }

 private:
  const ExportRequest &request_;
  std::unique_ptr<dezpg::Server> server_;
};

std::unique_ptr<Output> OpenPostgres(const ExportPlan &plan, ExportReporter &reporter) {
  const ExportRequest &request = *plan.request;
  dezpg::TargetOptions target;
  target.uri = *request.output;
  target.schema = request.schema;
  target.createSchema = request.createSchema;
  target.replace = request.replace;
  target.append = request.append;
  target.truncate = request.truncate;
  target.numeric = request.numeric;
  target.lockTimeout = request.lockTimeout;
  target.stop = request.stop;
  const std::string shown = dezpg::RedactUri(target.uri);
  target.waiting = [shown, &reporter](const std::string &what) {
    reporter.Message({ExportMessage::Severity::kNote, shown, what});
  };
  std::string error;
  std::unique_ptr<dezpg::Server> server = dezpg::Server::Open(target, &error);
  // One refusal for the run: the tables have not been looked at.
  if (!server) throw Refused(Refusal::kOutputFailed, {dezpg::RedactUri(target.uri), error});
  using Severity = ExportMessage::Severity;
  for (const std::string &table : server->dropped()) {
    reporter.Message(
        {Severity::kNote, server->display(), "dropped " + table + ", the private table of a load that was cut off"});
  }
  for (const std::string &reason : server->undroppable()) {
    reporter.Message(
        {Severity::kNote, server->display(), "cannot drop the private table of a load that was cut off: " + reason});
  }
  return std::make_unique<PostgresOutput>(request, std::move(server));
}

// PQlibVersion answers MAJOR * 10000 + MINOR from PostgreSQL 10 on.
std::string LibpqVersion() {
  const int v = PQlibVersion();
  return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace

const Writer kPostgresWriter = {nullptr, OpenPostgres, LibpqVersion};

}  // namespace dez
