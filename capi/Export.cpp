// dez_export (dez/export.h): the C request turned into the export library's, its callbacks into a
// reporter.
#include "dez/export.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capi/Error.h"
#include "export/Export.h"
#include "host/DezHost.h"

namespace {

// CallbackReporter: the request's callbacks, with the texts they are handed kept alive for the call,
// and the stop of this one export, which a nonzero answer of the progress callback sets.
class CallbackReporter final : public dez::ExportReporter {
 public:
  // Keeps a reference, not a copy, so the request must outlive the reporter; dez_export satisfies
  // this by holding the reporter as a local of the call that was given the request.
  explicit CallbackReporter(const dez_export_request &request) : request_(request) {}

  void Progress(const dez::ProgressFigures &f) override {
    if (request_.progress == nullptr) return;
    // The label pointer is borrowed from f, so a callback that wants the text later has to copy
    // it.
    const dez_export_progress progress = {f.label.c_str(), f.tables,     f.tablesDone, f.records,
                                          f.bytesDone,     f.bytesTotal, f.seconds};
    // The flag is only ever set here, so a later zero answer doesn't withdraw a stop already asked
    // for.
    if (request_.progress(request_.context, &progress) != 0) stop.store(true);
  }
  void Message(const dez::ExportMessage &m) override {
    if (request_.message == nullptr) return;
    request_.message(request_.context, static_cast<int>(m.severity), m.path.c_str(), m.reason.c_str());
  }
  void TableDone(const dez::TableSummary &t) override {
    if (request_.table_done == nullptr) return;
    dez_export_table table = {};
    table.table = t.table.c_str();
    table.name = t.name.c_str();
    table.outcome = static_cast<int>(t.outcome);
    table.warned = t.warned ? 1 : 0;
    table.destination = t.destination.c_str();
    table.records = t.records;
    table.skipped = t.skipped;
    // -1 stands for "no count"; a count of 0 is passed on as 0, so the two stay distinct.
    table.written = t.written ? static_cast<int64_t>(*t.written) : -1;
    table.line = t.line.c_str();
    request_.table_done(request_.context, &table);
  }

  // Atomic because the export reads it through r.stop while a progress callback may be setting it.
  std::atomic<bool> stop{false};

 private:
  const dez_export_request &request_;
};

// Returns null when the object itself can't be allocated, so callers must accept a null error
// beside a failing status.
dez_error *NewError(dez_code code, const std::string &reason) {
  auto *error = new (std::nothrow) dez_error;
  if (error == nullptr) return nullptr;
  // Copying the text may throw; the error then keeps its code and goes out with an empty reason.
  try {
    error->reason = reason;
  } catch (...) {
    error->reason.clear();
  }
  error->code = code;
  return error;
}

// Passes ownership to the caller, or frees the error at once when the caller gave no place for it.
// A null error is fine on both paths.
void Hand(dez_error **out, dez_error *error) {
  if (out != nullptr) {
    *out = error;
  } else {
    delete error;
  }
}

// A null array gives an empty list whatever the count says. A null entry becomes an empty string,
// so later entries keep their positions.
std::vector<std::string> Strings(const char *const *texts, size_t count) {
  std::vector<std::string> strings;
  for (size_t i = 0; texts != nullptr && i < count; ++i) strings.emplace_back(texts[i] != nullptr ? texts[i] : "");
  return strings;
}

}  // namespace

extern "C" {

void dez_export_request_init(dez_export_request *request) {
  if (request == nullptr) return;
  *request = dez_export_request{};
  // Must follow the assignment above, which would otherwise overwrite these defaults with zeros.
  dez_options_init(&request->options);
  // Zero is a real setting for this field and the next two, so -1 marks them as not set.
  request->limit = -1;
  request->quote = -1;
  request->busy_timeout_ms = -1;
}

// Returns 2 for a missing request or bad options, 1 after an exception, and otherwise the status
// of the export itself.
int dez_export(const dez_export_request *request, dez_error **error) {
  // Cleared first, so the caller never reads a stale pointer on a path that makes no error.
  if (error != nullptr) *error = nullptr;
  if (request == nullptr) {
    Hand(error, NewError(DEZ_ERROR_ARGUMENT, "no request given"));
    return 2;
  }
  try {
    const dez_options &o = request->options;
    if ((o.dates != DEZ_DATES_ISO && o.dates != DEZ_DATES_AS_IS) || o.date_order < 0 ||
        o.date_order > DEZ_DATE_ORDER_YMD || o.century_from < 0 || o.century_from > 9900) {
      Hand(error, NewError(DEZ_ERROR_ARGUMENT, "invalid options"));
      return 2;
    }
    dez::ExportRequest r;
    r.tables = Strings(request->tables, request->table_count);
    if (request->format != nullptr) r.format = request->format;
    if (request->output != nullptr && *request->output != '\0') r.output = request->output;
    r.encoding = o.encoding != nullptr ? o.encoding : "cp437";
    r.tableOptions.dates = o.dates == DEZ_DATES_ISO ? dezhost::DatesMode::kIso : dezhost::DatesMode::kAsIs;
    r.tableOptions.centuryFrom = o.century_from;
    r.tableOptions.dateOrder = o.date_order == DEZ_DATE_ORDER_DMY   ? dezhost::DateOrder::kDmy
                               : o.date_order == DEZ_DATE_ORDER_YMD ? dezhost::DateOrder::kYmd
                                                                    : dezhost::DateOrder::kMdy;
    r.jobs = request->jobs > 0 ? request->jobs : dezhost::UsableCpus();
    r.selection.columns = Strings(request->columns, request->column_count);
    r.selection.offset = request->offset;
    // A limit of 0 is passed on as 0. A negative one must not reach the cast, where -1 would
    // become 18446744073709551615.
    if (request->limit >= 0) r.selection.limit = static_cast<uint64_t>(request->limit);
    r.nameByFolder = request->name_by_folder != 0;
    if (request->table_name != nullptr) r.tableName = request->table_name;
    r.header = request->no_header == 0;
    if (request->delimiter != 0) r.delimiter = request->delimiter;
    if (request->null_text != nullptr) r.nullText = request->null_text;
    r.crlf = request->crlf != 0;
    r.bom = request->bom != 0;
    // Three states: negative keeps the request's default, 0 turns quoting of everything off, and a
    // positive value turns it on.
    if (request->quote >= 0) r.quoteAll = request->quote != 0;
    r.replace = request->replace != 0;
    r.truncate = request->truncate != 0;
    if (request->busy_timeout_ms >= 0) r.busyTimeoutMs = request->busy_timeout_ms;
    r.numeric = request->numeric != 0;
    r.append = request->append != 0;
    if (request->schema != nullptr) r.schema = request->schema;
    r.createSchema = request->create_schema != 0;
    r.keepCase = request->keep_case != 0;
    // Unlike busy_timeout_ms, a 0 here keeps the default.
    if (request->lock_timeout > 0) r.lockTimeout = request->lock_timeout;
    if (request->dialect != nullptr) r.dialect = request->dialect;
    if (request->compression != nullptr) r.compression = request->compression;
    if (request->row_group_size > 0) r.rowGroupRecords = request->row_group_size;

    CallbackReporter reporter(*request);
    r.stop = &reporter.stop;
    const dez::ExportResult result = dez::Export(r, reporter);
    // Only a refusal produces an error object; a nonzero status without one leaves *error null, so
    // callers have to check the return value.
    if (result.refusal) {
      Hand(error, NewError(result.status == 2 ? DEZ_ERROR_ARGUMENT : DEZ_ERROR_SYSTEM, result.message));
    }
    return result.status;
  } catch (const std::bad_alloc &) {
    // This handler has to precede the std::exception one, since std::bad_alloc derives from it and
    // would be reported as DEZ_ERROR_SYSTEM.
    Hand(error, NewError(DEZ_ERROR_NO_MEMORY, "out of memory"));
  } catch (const std::exception &e) {
    Hand(error, NewError(DEZ_ERROR_SYSTEM, e.what()));
  } catch (...) {
    Hand(error, NewError(DEZ_ERROR_SYSTEM, "unexpected failure"));
  }
  return 1;
}

}  // extern "C"
