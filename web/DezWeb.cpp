// The WebAssembly module's entry points: dez's tables, info, schema and text export, called from
// JavaScript with paths in the module's file system (WORKERFS over the user's files, or MEMFS). Each
// prints what the tool prints: the listings on stdout, the diagnostics on stderr, as the page shows them.
// The module is built without C++ exceptions: what would throw here (a usage mistake) is checked first,
// and an exhausted heap aborts the instance, which the worker reports and replaces.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dez/dez.h"
#include "export/Export.h"
#include "export/FieldNames.h"
#include "export/Format.h"
#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/sqlite/SqliteDatabase.h"
#include "export/sqlite/SqliteExport.h"
#include "export/text/TextExport.h"
#include "export/text/TextSink.h"
#include "export/xlsx/XlsxExport.h"
#include "export/xlsx/Zip.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"
#include "tools/dez/Info.h"
#include "tools/dez/Schema.h"
#include "tools/dez/Tables.h"
#include "web/WebOptions.h"

// The page's deflate: fflate (in the worker's global scope), a piece at a time, each piece a stream of its
// own ended by a sync flush (the last one by the final block), as the workbook's Compressor must make
// them. The result is malloc'ed here and freed by the caller; null when fflate is not there (dez.mjs
// under Node: stored parts) or memory runs out.
// clang-format off
EM_JS(int, dezweb_has_deflate, (), { return typeof fflate !== 'undefined' && !!fflate.Deflate; });
EM_JS(char *, dezweb_deflate, (const char *input, int length, int last, int *outLength), {
  var parts = [];
  var deflate = new fflate.Deflate({ level: 6 });
  deflate.ondata = function (chunk) { parts.push(chunk.slice()); };
  deflate.push(HEAPU8.subarray(input, input + length), last !== 0);
  if (last === 0) deflate.flush(true);
  var total = 0;
  for (var i = 0; i < parts.length; ++i) total += parts[i].length;
  var out = _malloc(total > 0 ? total : 1);
  if (out === 0) return 0;
  var at = out;
  for (var j = 0; j < parts.length; ++j) {
    HEAPU8.set(parts[j], at);
    at += parts[j].length;
  }
  HEAP32[outLength >> 2] = total;
  return out;
});
// clang-format on

namespace {

// The module starts with a umask of 0777, which would leave the temporary file of an output (made
// writable only by the mask) without write permission the first time it is cut back to be written
// again. Set before any file is made.
const mode_t kUmaskSet = ::umask(022);

// FflateCompressor: the workbook's parts deflated by the page's fflate.
class FflateCompressor final : public dezxlsx::Compressor {
 public:
  uint16_t method() const override { return 8; }
  bool Compress(std::string_view in, bool last, std::string *out) const override {
    int length = 0;
    char *bytes = dezweb_deflate(in.data(), static_cast<int>(in.size()), last ? 1 : 0, &length);
    if (bytes == nullptr) return false;
    out->append(bytes, static_cast<size_t>(length));
    std::free(bytes);
    return true;
  }
};

// The running export's counters, for dezweb_progress; null between exports.
const dez::ProgressTap *gTap = nullptr;

// TablesOf: the paths of a list of one a line.
std::vector<std::string> TablesOf(std::string_view list) {
  std::vector<std::string> tables;
  for (std::string_view rest = list; !rest.empty();) {
    const size_t end = rest.find('\n');
    if (end != 0) tables.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return tables;
}

// SetUp: `job` as one table's job of an export into `target`.
void SetUp(dez::Job *job, const std::string &table, const char *target, const dezhost::TableOptions &tableOptions) {
  job->table = table;
  job->name = dez::TableNameOf(table);
  job->target = target;
  job->tableOptions = tableOptions;
}

// Report: a finished job's diagnostics and summary on stderr, as dez export prints them, and whether
// it failed or warned.
void Report(const dez::Job &job, bool *failed, bool *warned) {
  for (const dez::JobMessage &m : job.messages) std::fprintf(stderr, "dez: %s: %s\n", m.path.c_str(), m.reason.c_str());
  const bool converted = job.outcome == dez::Outcome::kConverted;
  if (converted && !job.summary.empty()) std::fprintf(stderr, "%s\n", job.summary.c_str());
  *failed = *failed || job.outcome == dez::Outcome::kFailed;
  *warned = *warned || (converted && job.warned);
}

}  // namespace

// Split: the names of a comma-separated list, as --columns takes them; none for an empty list.
std::vector<std::string> dezweb::Split(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    names.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// TableOptionsOf: the date options as dez export takes them; false with a message on stderr, as the
// tool's usage error says it, when they do not fit together.
bool dezweb::TableOptionsOf(int datesIso, int centuryFrom, int order, dezhost::TableOptions *options) {
  options->access = dezhost::FileAccess::kKept;
  options->dates = datesIso != 0 ? dezhost::DatesMode::kIso : dezhost::DatesMode::kAsIs;
  if (centuryFrom < 1000 || centuryFrom > 9900) {
    std::fprintf(stderr, "dez: --century-from must be a year from 1000 to 9900\n");
    return false;
  }
  options->centuryFrom = centuryFrom;
  options->dateOrder = order == 1   ? dezhost::DateOrder::kDmy
                       : order == 2 ? dezhost::DateOrder::kYmd
                                    : dezhost::DateOrder::kMdy;
  return true;
}

extern "C" {

// dezweb_tables: `dez tables --format json DIR`. The exit status.
EMSCRIPTEN_KEEPALIVE int dezweb_tables(const char *dir) { return dez::RunTables({dir}, "json"); }

// dezweb_info: `dez info --format json TABLE`. The exit status.
EMSCRIPTEN_KEEPALIVE int dezweb_info(const char *table) { return dez::RunInfo({table}, "json"); }

// dezweb_schema: `dez schema --format FORMAT TABLE` (json, or sql: the CREATE TABLE of the SQLite
// export) with the encoding and date options of an export.
EMSCRIPTEN_KEEPALIVE int dezweb_schema(const char *table, const char *format, const char *encoding, int datesIso,
                                       int centuryFrom, int order) {
  dez::SchemaOptions options;
  if (!dezweb::TableOptionsOf(datesIso, centuryFrom, order, &options.tableOptions)) return 2;
  std::string error;
  if (!dezhost::TextCodec::Create(encoding, &error)) {
    std::fprintf(stderr, "dez: %s\n", error.c_str());
    return 2;
  }
  const std::string chosen = std::strcmp(format, "sql") == 0 ? "sql" : "json";
  return dez::RunSchema({table}, chosen, encoding, options);
}

// StderrReporter: the workbook's messages as the tool prints them.
class StderrReporter final : public dez::ExportReporter {
 public:
  void Message(const dez::ExportMessage &m) override {
    std::fprintf(stderr, "dez: %s: %s\n", m.path.c_str(), m.reason.c_str());
  }
};

// dezweb_xlsx: `dez export -f xlsx -o TARGET TABLE...`: the tables (one path a line) as the sheets of one
// workbook, with the encoding, the dates and --columns. TARGET is a regular file whose writes go to the
// page as they are made, the workbook's writes back into its parts' headers too, so that the module
// holds no more of the workbook than the piece it is making (a device would be spooled whole to a file
// in memory first). Diagnostics and summary lines go to stderr; the exit status is dez export's.
EMSCRIPTEN_KEEPALIVE int dezweb_xlsx(const char *tableList, const char *target, const char *encoding, int datesIso,
                                     int centuryFrom, int order, const char *columns) {
  std::string error;
  if (!dezhost::TextCodec::Create(encoding, &error) || std::strcmp(encoding, "raw") == 0) {
    std::fprintf(stderr, "dez: %s\n", error.empty() ? "--encoding raw does not fit -f xlsx" : error.c_str());
    return 2;
  }
  dezhost::TableOptions tableOptions;
  if (!dezweb::TableOptionsOf(datesIso, centuryFrom, order, &tableOptions)) return 2;
  const std::vector<std::string> tables = TablesOf(tableList);
  dez::Selection selection;
  selection.columns = dezweb::Split(columns);
  dez::XlsxBook book;
  if (dezweb_has_deflate() != 0) book.UseCompressor(std::make_shared<FflateCompressor>());
  if (!book.Open(target, tables, 1, &error)) {
    std::fprintf(stderr, "dez: %s: %s\n", book.name().c_str(), error.c_str());
    return 1;
  }
  bool failed = false;
  bool warned = false;
  for (const std::string &table : tables) {
    dez::Job job;
    SetUp(&job, table, target, tableOptions);
    gTap = &job.tap;
    if (!book.abandoned()) dez::ConvertXlsx(job, encoding, selection, book, 1);
    gTap = nullptr;
    Report(job, &failed, &warned);
  }
  StderrReporter reporter;
  return book.Finish(failed ? 1 : warned ? 3 : 0, reporter);
}

// dezweb_sqlite: `dez export -o TARGET TABLE...` into an SQLite database: the tables (one path a line),
// each in a transaction of its own, with the encoding, the dates and --columns. TARGET is an empty file
// the page made (kept in the browser's private file system where it has one, else in memory), so the
// database is written where it is instead of under a temporary name renamed into place, which that
// file system cannot do while the module runs; it gets the page size dez export gives a new
// database. Diagnostics and summary lines go to stderr; the exit status is dez export's.
EMSCRIPTEN_KEEPALIVE int dezweb_sqlite(const char *tableList, const char *target, const char *encoding, int datesIso,
                                       int centuryFrom, int order, const char *columns) {
  std::string error;
  if (!dezhost::TextCodec::Create(encoding, &error)) {
    std::fprintf(stderr, "dez: %s\n", error.c_str());
    return 2;
  }
  dezhost::TableOptions tableOptions;
  if (!dezweb::TableOptionsOf(datesIso, centuryFrom, order, &tableOptions)) return 2;
  dez::Selection selection;
  selection.columns = dezweb::Split(columns);
  dez::SqliteDatabase database;
  if (!database.Open(target, 0, &error) || !database.Exec(dez::kSqliteNewDatabaseSettings, &error)) {
    std::fprintf(stderr, "dez: %s: %s\n", target, error.c_str());
    return 1;
  }
  bool failed = false;
  bool warned = false;
  for (const std::string &table : TablesOf(tableList)) {
    dez::Job job;
    SetUp(&job, table, target, tableOptions);
    gTap = &job.tap;
    dez::ConvertSqlite(job, encoding, false, false, false, selection, database, 1);
    gTap = nullptr;
    Report(job, &failed, &warned);
  }
  return database.Finish(failed ? 1 : warned ? 3 : 0);
}

// dezweb_replaced: the characters not valid in `encoding` that a reading of every record replaces by
// U+FFFD, in the field names and the values, as an export counts them for its warning; -1 when the
// table does not open (dez schema and dez info say why).
EMSCRIPTEN_KEEPALIVE double dezweb_replaced(const char *table, const char *encoding, int datesIso, int centuryFrom,
                                            int order) {
  dez_options options;
  dez_options_init(&options);
  options.encoding = encoding;
  options.dates = datesIso != 0 ? DEZ_DATES_ISO : DEZ_DATES_AS_IS;
  options.century_from = centuryFrom;
  options.date_order = order;
  dez_error *error = nullptr;
  dez_table *opened = dez_table_open(table, &options, &error);
  if (opened == nullptr) {
    dez_error_free(error);
    return -1;
  }
  const dez_row *row = nullptr;
  while (dez_table_next(opened, &row) > 0) {
  }
  const dez_accounting *accounting = dez_table_accounting(opened);
  const double replaced = accounting != nullptr ? static_cast<double>(accounting->replaced) : 0;
  dez_table_close(opened);
  return replaced;
}

// dezweb_progress: the records written so far by the running export, for the page's progress bar.
EMSCRIPTEN_KEEPALIVE double dezweb_progress() {
  return gTap != nullptr ? static_cast<double>(gTap->records.load(std::memory_order_relaxed)) : 0;
}

}  // extern "C"
