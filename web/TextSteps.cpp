// The text export of the page, a chunk of the table at a time: what ConvertText does for one table,
// with its reading split into record-aligned chunks as dez export -j splits it, and the module
// returning to JavaScript after each chunk. Between two chunks the worker takes the next one's bytes
// from its reader, which read them while this one converted: the reading of the user's file then costs
// the conversion almost nothing. The output is the one ConvertText writes, header, chunk order, the
// guessed date columns and the start over when they do not hold.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/AtomicFile.h"
#include "export/Chunks.h"
#include "export/FieldNames.h"
#include "export/Format.h"
#include "export/JobTable.h"
#include "export/OutBuffer.h"
#include "export/Selection.h"
#include "export/text/TextSink.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"
#include "web/WebOptions.h"

namespace {

// Chunks start where the filter's 32-bit record cursor can name them (as in Chunks.cpp); the last one
// reads on to the end of the data.
constexpr uint64_t kSplitLimit = uint64_t{1} << 32;

// Steps: one text export under way, from dezweb_steps_begin to dezweb_steps_end.
struct Steps {
  dez::Job job;
  std::string encoding;
  dez::TextStyle style;
  dez::Selection selection;
  std::optional<dez::JobTable> opened;
  dez::AtomicFile file;
  int fd = -1;
  std::optional<dez::ChunkPlan> plan;  // none: the table is read in one step

  // The attempt being written: the first, or the second once the guessed kinds did not hold.
  int attempt = 0;
  std::unique_ptr<dez::OutBuffer> out;
  std::unique_ptr<dez::TextSink> sink;
  std::unique_ptr<dez::ChunkConverter> converter;
  dez::OutBuffer chunk{dez::OutBuffer::kInMemory, size_t{1} << 20};
  dez::Whole whole;
  bool anyChunk = false;  // a chunk held records
  uint64_t next = 0;      // the chunk the next step converts
  bool finished = false;
};

Steps *gSteps = nullptr;

// PlanOf: the chunks of about `chunkBytes` of data file each that `table` is read in, or none when it
// is read in one piece: no chunk size, a record length that cannot be learned, less than two chunks.
std::optional<dez::ChunkPlan> PlanOf(dezhost::Table &table, double chunkBytes) {
  if (chunkBytes < 1) return std::nullopt;
  const int64_t size = table.dataSize();
  if (size <= 0) return std::nullopt;
  dez::ChunkPlan plan;
  plan.recordLength = table.LearnRecordLength();
  if (plan.recordLength == 0) return std::nullopt;
  plan.chunkBytes = std::max<uint64_t>(1, static_cast<uint64_t>(chunkBytes) / plan.recordLength) * plan.recordLength;
  const uint64_t usable = std::min<uint64_t>(static_cast<uint64_t>(size), kSplitLimit);
  if (plan.chunkBytes >= usable) return std::nullopt;
  plan.chunks = (usable + plan.chunkBytes - 1) / plan.chunkBytes;
  return plan;
}

// Start: the output begun for an attempt: the header written, a converter for the chunks made with
// the kinds the table now has. False with the job failed.
bool Start(Steps &s) {
  dez::JobTable &opened = *s.opened;
  s.out = std::make_unique<dez::OutBuffer>(s.fd);
  s.sink = std::make_unique<dez::TextSink>(opened.fields, opened.names, *opened.codec, *s.out, s.style, &s.job.tap);
  s.sink->WriteHeader();
  s.whole = dez::Whole{};
  s.anyChunk = false;
  s.next = 0;
  s.converter.reset();
  if (!s.plan) return true;
  // The progress comes from the chunks taken, not from the Table's cursor.
  s.job.tap.table = nullptr;
  s.whole.split = true;
  std::string error;
  const std::vector<std::string> &names = opened.names;
  const dez::TextStyle &style = s.style;
  s.converter = dez::SinkChunks<dez::TextSink>::Make(
      *opened.table, s.encoding, opened.table->fields().size(), opened.columns, &s.job.replaced,
      [&](const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, dez::OutBuffer &unused) {
        return std::make_unique<dez::TextSink>(fields, names, codec, unused, style, nullptr);
      },
      &error);
  if (!s.converter) {
    dez::Fail(s.job, s.job.table, error.empty() ? "cannot convert the table in chunks" : error);
    return false;
  }
  return true;
}

// ReadChunk: the next chunk converted and written after what came before; true when it was the last.
bool ReadChunk(Steps &s) {
  const dez::ChunkPlan &plan = *s.plan;
  const dezhost::RecordRange range = plan.Range(s.next);
  s.chunk.Clear();
  const dezhost::ReadResult result = s.converter->Convert(range, s.chunk);
  s.whole.kinds.Append(s.converter->TakeKindCheck());
  const std::string_view records = s.chunk.Complete();
  // Each chunk's JSON array records begin without their separator; it goes between chunks.
  bool more = true;
  if (s.style.format == dez::Format::kJson && !records.empty() && s.anyChunk) {
    s.out->Append(dez::TextSink::kJsonSeparator);
    more = s.out->EndRecord();
  }
  s.anyChunk = s.anyChunk || !records.empty();
  more = more && s.out->WriteThrough(records);
  const uint64_t before = s.whole.result.records;
  s.whole.result = result;
  s.whole.result.records += before;
  s.job.tap.records.store(s.whole.result.records, std::memory_order_relaxed);
  ++s.next;
  const bool last = !more || result.endOfData || result.stopped || s.next == plan.chunks;
  if (last) s.whole.result.accounting = s.opened->table->Account(s.whole.result, plan.recordLength);
  return last;
}

// ReadAll: the table in one piece into the attempt's sink, as ReadWhole reads a table it does not split.
void ReadAll(Steps &s) {
  dezhost::Table &table = *s.opened->table;
  if (!s.selection.any()) {
    s.whole.result = table.Read(*s.sink);
    return;
  }
  dez::SelectingSink select(*s.sink, table.fields().size(), s.opened->columns, s.selection.offset, s.selection.limit);
  s.whole.result = table.Read(select);
  if (s.selection.picksRecords()) s.job.written = select.passed();
}

// Finish: the attempt read whole: the kinds checked (false when the output starts over, Start made
// anew), else the footer written and the file committed, or the job failed.
bool Finish(Steps &s) {
  dez::Job &job = s.job;
  const dezhost::ReadResult &result = s.whole.result;
  job.tap.table = nullptr;
  if (s.attempt == 0 && !dez::KindsHeld(job, *s.opened, s.whole)) {
    if (!dez::StartOver(job, s.file, -1)) return true;
    ++s.attempt;
    job.tap.table = s.opened->table.get();
    return !Start(s);
  }
  s.sink->WriteFooter(s.anyChunk || s.sink->written() > 0);
  if (!s.out->Finish()) {
    dez::Fail(job, job.target, std::strerror(s.out->error()));
    return true;
  }
  std::string error;
  if (!s.file.Commit(&error)) {
    dez::Fail(job, job.target, error);
    return true;
  }
  job.replaced += s.sink->replaced();
  dez::WarnReplaced(job, s.encoding);
  dez::FinishReading(job, result.accounting, job.target);
  return true;
}

}  // namespace

extern "C" {

// dezweb_steps_begin: `dez export -f FORMAT -o TARGET TABLE` for csv, tsv, jsonl and json, with the
// options of the page: header and delimiter (csv), the text of a missing value (csv, tsv; null: the
// default), the encoding, the dates, --columns (a comma-separated list, empty for all), --offset and
// --limit (negative: none), read in chunks of about `chunkBytes` of data file (0: in one piece). TARGET
// may be a device whose writes go to the page. -1 when the export is under way: call dezweb_steps_next
// until it answers 0, then dezweb_steps_end. Otherwise dez export's exit status, diagnostics on stderr.
EMSCRIPTEN_KEEPALIVE int dezweb_steps_begin(const char *table, const char *target, const char *format,
                                            const char *encoding, int header, int delimiter, const char *nullText,
                                            int datesIso, int centuryFrom, int order, const char *columns,
                                            double offset, double limit, double chunkBytes) {
  const std::optional<dez::Format> chosen = dez::FormatNamed(format);
  if (!chosen || (*chosen != dez::Format::kCsv && *chosen != dez::Format::kTsv && *chosen != dez::Format::kJsonl &&
                  *chosen != dez::Format::kJson)) {
    std::fprintf(stderr, "dez: -f %s: not a text format of this build\n", format);
    return 2;
  }
  std::string error;
  if (!dezhost::TextCodec::Create(encoding, &error)) {
    std::fprintf(stderr, "dez: %s\n", error.c_str());
    return 2;
  }
  if (std::strcmp(encoding, "raw") == 0 && (*chosen == dez::Format::kJsonl || *chosen == dez::Format::kJson)) {
    std::fprintf(stderr, "dez: --encoding raw cannot be used with -f %s: JSON text is UTF-8\n", format);
    return 2;
  }
  dezhost::TableOptions tableOptions;
  if (!dezweb::TableOptionsOf(datesIso, centuryFrom, order, &tableOptions)) return 2;
  delete gSteps;
  gSteps = new Steps;
  Steps &s = *gSteps;
  dez::Job &job = s.job;
  job.tableOptions = tableOptions;
  job.table = table;
  job.name = dez::TableNameOf(table);
  job.target = target;
  job.threads = 1;
  s.encoding = encoding;
  s.style.format = *chosen;
  s.style.delimiter = static_cast<char>(delimiter);
  s.style.header = header != 0;
  s.style.nullText = nullText != nullptr ? nullText : *chosen == dez::Format::kTsv ? "\\N" : "";
  s.selection.columns = dezweb::Split(columns);
  if (offset > 0) s.selection.offset = static_cast<uint64_t>(offset);
  if (limit >= 0) s.selection.limit = static_cast<uint64_t>(limit);

  job.restartable = dez::Rewritable(job.target);
  s.opened = dez::OpenTable(job, s.encoding, s.selection.columns);
  if (!s.opened) {
    s.finished = true;
    return -1;
  }
  for (const std::string &reason : dez::NoteReasons(job.target, dez::LeftoverNotes(job.target)))
    dez::Note(job, job.target, reason);
  if (!s.file.Create(job.target, &error)) {
    dez::Fail(job, job.target, error);
    s.finished = true;
    return -1;
  }
  s.fd = s.file.fd();
  if (!s.selection.picksRecords()) s.plan = PlanOf(*s.opened->table, chunkBytes);
  s.finished = !Start(s);
  return -1;
}

// dezweb_steps_next: converts the next chunk (or the whole table when it is read in one piece); 1 while
// more is to come, 0 once the export is over.
EMSCRIPTEN_KEEPALIVE int dezweb_steps_next() {
  if (gSteps == nullptr || gSteps->finished) return 0;
  Steps &s = *gSteps;
  bool whole = true;
  if (s.plan) {
    whole = ReadChunk(s);
  } else {
    ReadAll(s);
  }
  if (whole) s.finished = Finish(s);
  return s.finished ? 0 : 1;
}

// dezweb_steps_chunk: the data file offsets [at[0], at[1]) the next step reads records from (the
// chunk's records; a record may reach past the end), or -1 when the table is read in one piece or the
// export is over.
EMSCRIPTEN_KEEPALIVE int dezweb_steps_chunk(double *at) {
  if (gSteps == nullptr || gSteps->finished || !gSteps->plan) return -1;
  const Steps &s = *gSteps;
  const dezhost::RecordRange range = s.plan->Range(s.next);
  at[0] = static_cast<double>(range.start);
  at[1] = static_cast<double>(std::min<uint64_t>(range.end, static_cast<uint64_t>(s.opened->table->dataSize())));
  return 0;
}

// dezweb_steps_data: the data file the export reads, as the filter opened it; empty before it is open.
EMSCRIPTEN_KEEPALIVE const char *dezweb_steps_data() {
  static const std::string kNone;
  return gSteps != nullptr && gSteps->opened ? gSteps->opened->table->dataPath().c_str() : kNone.c_str();
}

// dezweb_steps_records: the records written so far, for the page's progress bar.
EMSCRIPTEN_KEEPALIVE double dezweb_steps_records() {
  return gSteps != nullptr ? static_cast<double>(gSteps->job.tap.records.load(std::memory_order_relaxed)) : 0;
}

// dezweb_steps_end: ends the export: its messages and summary line on stderr, as the tool prints
// them, and dez export's exit status.
EMSCRIPTEN_KEEPALIVE int dezweb_steps_end() {
  if (gSteps == nullptr) return 1;
  std::unique_ptr<Steps> s(gSteps);
  gSteps = nullptr;
  if (!s->finished) dez::Fail(s->job, s->job.table, "the export was left unfinished");
  s->sink.reset();
  s->out.reset();
  const dez::Job &job = s->job;
  for (const dez::JobMessage &m : job.messages) std::fprintf(stderr, "dez: %s: %s\n", m.path.c_str(), m.reason.c_str());
  const bool converted = job.outcome == dez::Outcome::kConverted;
  if (converted && !job.summary.empty()) std::fprintf(stderr, "%s\n", job.summary.c_str());
  if (job.outcome == dez::Outcome::kInterrupted) return 130;
  return job.outcome == dez::Outcome::kFailed ? 1 : converted && job.warned ? 3 : 0;
}

}  // extern "C"
