/*
 * Writes tables as an SQL script to a file or standard output. SqlOutput::Open writes the
 * statement that begins the transaction, each Convert call appends one table's CREATE TABLE and
 * records, and Finish adds COMMIT. These steps share one file descriptor but each has its own
 * OutBuffer, so each must flush before the next one writes. Records go through TextSink into a
 * COPY block for PostgreSQL, and through SqlInsertSink into batched INSERT statements for the
 * other dialects.
 */
#include "export/sql/SqlScript.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "export/AtomicFile.h"
#include "export/Chunks.h"
#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/JobTable.h"
#include "export/Numeric.h"
#include "export/text/TextSink.h"
#include "host/Render.h"

namespace dez {

SqlInsertSink::SqlInsertSink(const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, OutBuffer &out,
                             Dialect dialect, std::string head, bool numeric, const std::atomic<bool> *stop)
    : fields_(fields), codec_(codec), out_(out), dialect_(dialect), head_(std::move(head)), stop_(stop) {
  // Without `numeric` the vector stays empty, which OnValue tests before it indexes by field.
  if (numeric) {
    for (const dezhost::Field &field : fields) places_.push_back(NumericPlaces(field));
  }
}

// Starts a record on its first value, or at its end if it had none. The first row of a batch gets
// the INSERT head, later ones a comma after the previous row; this way no separator is written
// before it is known that another row follows.
void SqlInsertSink::Open() {
  if (open_) return;
  out_.Append(inBatch_ == 0 ? std::string_view(head_) : std::string_view(",\n"));
  out_.Put('(');
  open_ = true;
}

void SqlInsertSink::Text(std::string_view text) {
  // A CR is written apart: sqlite3 reads a script's CR LF as LF, even inside a literal.
  constexpr std::string_view kSqliteCr = "'||char(13)||'";
  // Room for the worst case, in which each character is a CR that grows to the 14 characters of
  // kSqliteCr, plus the two enclosing quotes. A text of 3 characters reserves 44.
  char *o = out_.Room(kSqliteCr.size() * text.size() + 2);
  char *p = o;
  *p++ = '\'';
  for (const char c : text) {
    if (c == '\r') {
      if (dialect_ == Dialect::kMysql) {
        *p++ = '\\';
        *p++ = 'r';
      } else {
        // Closes the literal, concatenates the character and opens a new literal: a, CR, b becomes
        // 'a'||char(13)||'b'.
        p = std::copy(kSqliteCr.begin(), kSqliteCr.end(), p);
      }
      continue;
    }
    *p++ = c;
    if (c == '\'' || (c == '\\' && dialect_ == Dialect::kMysql)) *p++ = c;
  }
  *p++ = '\'';
  out_.Advance(static_cast<size_t>(p - o));
}

void SqlInsertSink::OnValue(size_t field, const dezhost::Value &value) {
  // Values must come in ascending field order; a second value for a field, or one for an earlier
  // field, is ignored because its place in the row is already written.
  if (field >= fields_.size() || field < next_) return;
  Open();
  // Fields skipped since the last value become NULL, which keeps the row aligned with the column
  // list. With next_ at 1 and a value for field 3, ",NULL,NULL" is written, then the comma and the
  // value, and next_ becomes 4.
  for (; next_ < field; ++next_) out_.Append(next_ == 0 ? "NULL" : ",NULL");
  if (field > 0) out_.Put(',');
  next_ = field + 1;
  using dezhost::ValueType;
  switch (value.type) {
    case ValueType::kText:
      return Text(codec_.Decode(value.text));
    case ValueType::kInt32:
    case ValueType::kInt64: {
      char *o = out_.Room(dezhost::kNumberRoom);
      out_.Advance(static_cast<size_t>(dezhost::RenderInteger(o, value.integer) - o));
      return;
    }
    case ValueType::kFloat32:
    case ValueType::kFloat64: {
      const bool single = value.type == ValueType::kFloat32;
      // Tested before either rendering, since SQL has no plain number literal for NaN or the
      // infinities.
      if (single ? !std::isfinite(value.real32) : !std::isfinite(value.real)) return out_.Append("NULL");
      if (!places_.empty() && places_[field] >= 0) {
        char *o = out_.Room(kDecimalRoom);
        char *end =
            single ? RoundedDecimal(o, value.real32, places_[field]) : RoundedDecimal(o, value.real, places_[field]);
        out_.Advance(static_cast<size_t>(end - o));
        return;
      }
      char *o = out_.Room(dezhost::kNumberRoom);
      char *end = single ? dezhost::RenderReal(o, value.real32, false) : dezhost::RenderReal(o, value.real, false);
      out_.Advance(static_cast<size_t>(end - o));
      return;
    }
    case ValueType::kDate:
    case ValueType::kTime: {
      // The two extra bytes are for the quotes around the date or time.
      char *o = out_.Room(dezhost::kDateTimeRoom + 2);
      char *p = o;
      *p++ = '\'';
      p = value.type == ValueType::kDate ? dezhost::RenderIsoDate(p, value.date)
                                         : dezhost::RenderIsoTime(p, value.time);
      *p++ = '\'';
      out_.Advance(static_cast<size_t>(p - o));
      return;
    }
    default:
      out_.Append("NULL");
  }
}

// Fills the fields that got no value with NULL, so each row has as many values as there are
// fields. The result is false when the buffer reports failure or a stop was requested.
bool SqlInsertSink::OnRecordEnd() {
  Open();
  for (; next_ < fields_.size(); ++next_) out_.Append(next_ == 0 ? "NULL" : ",NULL");
  out_.Put(')');
  next_ = 0;
  open_ = false;
  // The semicolon goes in before EndRecord, as part of the batch's last row. With 1200 records,
  // two statements of 500 end here and Finish ends the one of 200.
  if (++inBatch_ == kBatch) {
    out_.Append(";\n");
    inBatch_ = 0;
  }
  replaced_ += codec_.TakeReplaced();
  return out_.EndRecord() && !Stopped(stop_);
}

// Undoes a record that was begun. inBatch_ is left alone because it counts finished rows only: if
// the dropped record was the first of its batch, the next Open writes the head again. The codec's
// count is taken and discarded, so that replacements in a dropped record are not added to the next
// one's.
void SqlInsertSink::OnRecordDropped() {
  codec_.TakeReplaced();
  out_.DropPartial();
  next_ = 0;
  open_ = false;
}

void SqlInsertSink::Finish() {
  if (inBatch_ > 0) out_.Append(";\n");
  inBatch_ = 0;
  out_.EndRecord();
}

namespace {

class SqlOutput final : public Output {
 public:
  SqlOutput(const ExportRequest &request, Dialect dialect) : request_(request), dialect_(dialect) {}

  bool Open(std::string *error) {
    if (request_.output) {
      if (!file_.Create(*request_.output, error)) return false;
      fd_ = file_.fd();
    }
    // This buffer is flushed here, so that the opening statement precedes what Convert writes
    // through its own buffer.
    OutBuffer out(fd_);
    out.Append(dialect_ == Dialect::kMysql ? "START TRANSACTION;\n" : "BEGIN;\n");
    if (!out.EndRecord() || !out.Finish()) {
      *error = std::strerror(out.error());
      return false;
    }
    return true;
  }

  void Convert(Job &job, unsigned threads) override {
    (void)threads;
    std::optional<JobTable> opened = OpenTable(job, request_.encoding, request_.selection.columns);
    if (!opened) return;
    auto &[table, codec, columns, fields, names] = *opened;
    const std::string where = request_.output.value_or("stdout");
    DdlOptions ddl;
    ddl.keepCase = request_.keepCase;
    ddl.numeric = request_.numeric;
    // Table and column names with their quotes, as in "t" ("a", "b"), shared by COPY and INSERT.
    // The folding uses the same keepCase as the DDL options, since quoted names have to match the
    // created ones exactly.
    std::string into = QuoteName(dialect_, FoldName(dialect_, job.name, request_.keepCase)) + " (";
    const std::vector<std::string> columnNames = ColumnNames(dialect_, names, request_.keepCase);
    for (size_t i = 0; i < columnNames.size(); ++i) into += (i == 0 ? "" : ", ") + QuoteName(dialect_, columnNames[i]);
    into += ")";

    OutBuffer out(fd_, OutBuffer::kCapacity, job.stop);
    out.Append("\n" + CreateTableSql(dialect_, job.name, names, fields, ddl));
    Whole whole;
    uint64_t replaced = 0;
    // No chunk converter is offered and one thread is asked for, so `threads` has no effect on
    // this format.
    const auto noChunks = [](std::string *) { return std::unique_ptr<ChunkConverter>(); };
    const auto noConsume = [](std::string_view) { return true; };
    if (dialect_ == Dialect::kPostgres) {
      // COPY's text form, as the load sends it when the types differ.
      TextStyle style;
      style.format = Format::kTsv;
      style.nullText = "\\N";
      style.header = false;
      style.numeric = request_.numeric;
      out.Append("COPY " + into + " FROM stdin;\n");
      TextSink sink(fields, names, *codec, out, style, &job.tap, job.stop);
      whole = ReadWhole(job, *opened, sink, 1, request_.selection, noChunks, noConsume);
      // A line of backslash and period ends the COPY data; psql reads what follows as SQL again.
      out.Append("\\.\n");
      replaced = sink.replaced();
    } else {
      SqlInsertSink sink(fields, *codec, out, dialect_, "INSERT INTO " + into + " VALUES\n", request_.numeric,
                         job.stop);
      whole = ReadWhole(job, *opened, sink, 1, request_.selection, noChunks, noConsume);
      sink.Finish();
      replaced = sink.replaced();
    }
    // Cleared ahead of the failure check, so that both ways out leave the job's tap without a
    // table.
    job.tap.table = nullptr;
    if (whole.failed) return Fail(job, job.table, whole.error);
    out.EndRecord();
    // The replaced characters are added to the job and warned about only once the table's output
    // has been finished successfully.
    if (!FinishOutput(job, out, where)) return;
    job.replaced += replaced;
    WarnReplaced(job, request_.encoding);
    FinishReading(job, whole.result.accounting, where);
  }

  // Finish: the transaction is committed only when every table went in; a file is kept only then.
  int Finish(int status, ExportReporter &reporter) override {
    // With any other status the script gets no COMMIT and the file is not committed under its
    // name.
    if (status != 0 && status != 3) return status;
    OutBuffer out(fd_);
    out.Append("COMMIT;\n");
    std::string error;
    if (!out.EndRecord() || !out.Finish()) {
      if (out.error() == EPIPE) return status;  // the reader went away, as for the text formats
      error = std::strerror(out.error());
    } else if (request_.output && !file_.Commit(&error)) {
      // error set
    } else {
      return status;
    }
    reporter.Message({ExportMessage::Severity::kError, request_.output.value_or("stdout"), error});
    return 1;
  }

 private:
  // Held by reference, so the plan's request must outlive this object.
  const ExportRequest &request_;
  const Dialect dialect_;
  AtomicFile file_;
  int fd_ = STDOUT_FILENO;
};

// SQLite is the default when no dialect is given. An unknown name would also end up there;
// CheckSql is what refuses it.
Dialect DialectOf(const ExportRequest &request) {
  std::string name = request.dialect.value_or("sqlite");
  for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return DialectNamed(name).value_or(Dialect::kSqlite);
}

void CheckSql(const ExportRequest &request) {
  if (!request.dialect) return;
  std::string name = *request.dialect;
  // Folds ASCII letters only, independent of the locale, just as DialectOf does: "MySQL" is looked
  // up as "mysql". The refusal shows the name as the user typed it.
  for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!DialectNamed(name)) throw Refused(Refusal::kUnknownDialect, {*request.dialect});
}

std::unique_ptr<Output> OpenSql(const ExportPlan &plan, ExportReporter &) {
  auto output = std::make_unique<SqlOutput>(*plan.request, DialectOf(*plan.request));
  std::string error;
  if (!output->Open(&error)) throw Refused(Refusal::kOutputFailed, {plan.request->output.value_or("stdout"), error});
  return output;
}

}  // namespace

const Writer kSqlWriter = {CheckSql, OpenSql, nullptr};

}  // namespace dez
