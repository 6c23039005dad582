/*
 * Reads every listed table to the end to learn its record count, then prints one row for each, as
 * aligned text or JSON. SurveyTable opens and reads one table; RunTables turns each result into a
 * Row and holds all output back until the last one, because the column widths depend on every row.
 * An interrupt therefore leaves stdout empty.
 */
#include "tools/dez/Tables.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/Jobs.h"
#include "host/Path.h"
#include "tools/dez/Json.h"
#include "tools/dez/Report.h"

namespace dez {

namespace {

// Throws the values away: the counts come from the accounting that Read returns. The false return
// on interrupt is how the reader learns of it.
class CountingSink final : public dezhost::RecordSink {
 public:
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override { return !gInterrupted; }
};

std::string Plural(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Survey SurveyTable(const std::string &path) {
  Survey survey;
  survey.table = dezhost::Table::Open(path, &survey.error);
  // Without a table, `error` holds the reason and no read has taken place, so `result` carries no
  // counts.
  if (!survey.table) return survey;
  CountingSink sink;
  survey.result = survey.table->Read(sink);
  survey.interrupted = gInterrupted;
  return survey;
}

int RunTables(const std::vector<std::string> &arguments, const std::string &format) {
  const std::vector<std::string> paths = TableArguments(arguments);
  struct Row {
    std::string path, name, fields, records, data;  // text columns; `data` the file or the reason
    std::string json;
  };
  std::vector<Row> rows;
  bool failed = false;
  bool warned = false;
  for (const std::string &path : paths) {
    const Survey survey = SurveyTable(path);
    // The flag is tested again because a failed open returns before survey.interrupted is set, and
    // a signal may also arrive after the read.
    if (survey.interrupted || gInterrupted) return 130;
    Row row;
    row.path = path;
    row.name = TableNameOf(path);
    std::string json = "{\"table\":" + JsonQuoted(path) + ",\"name\":" + JsonQuoted(row.name);
    if (!survey.table) {
      failed = true;
      row.data = survey.error.reason;
      json += ",\"fields\":null,\"records\":null,\"data_file\":null,\"error\":" + JsonQuoted(survey.error.reason);
    } else {
      const dezhost::RecordAccounting &a = survey.result.accounting;
      for (const std::string &warning : ReadingWarnings(a)) {
        std::fprintf(stderr, "dez: %s: %s\n", path.c_str(), warning.c_str());
        warned = true;
      }
      const size_t fields = survey.table->fields().size();
      // A table without fields still gets "0 fields", so an empty string here marks a table that
      // could not be opened.
      row.fields = Plural(fields, "field", "fields");
      row.records = Plural(a.delivered, "record", "records");
      // The text row shows just the file name; the JSON below gives the whole data path.
      row.data = dezhost::LastComponent(survey.table->dataPath());
      json += ",\"fields\":" + std::to_string(fields) + ",\"records\":" + std::to_string(a.delivered) +
              ",\"data_file\":" + JsonQuoted(survey.table->dataPath()) + ",\"error\":null";
    }
    row.json = json + "}";
    rows.push_back(std::move(row));
  }

  std::string out;
  if (format == "json") {
    out = "[";
    for (size_t i = 0; i < rows.size(); ++i) out += (i == 0 ? "\n  " : ",\n  ") + rows[i].json;
    out += "\n]\n";
  } else {
    size_t widths[3] = {0, 0, 0};
    for (const Row &row : rows) {
      widths[0] = std::max(widths[0], row.name.size());
      widths[1] = std::max(widths[1], row.fields.size());
      widths[2] = std::max(widths[2], row.records.size());
    }
    // The width is the maximum over all rows, so the subtraction cannot wrap. With width 8,
    // "orders" gets 8 - 6 + 2 = 4 spaces.
    auto pad = [](const std::string &text, size_t width) { return text + std::string(width - text.size() + 2, ' '); };
    for (const Row &row : rows) {
      // A table that cannot be opened has no counts: its reason takes their place.
      if (row.fields.empty()) {
        out += pad(row.name, widths[0]) + row.data + "\n";
      } else {
        out += pad(row.name, widths[0]) + pad(row.fields, widths[1]) + pad(row.records, widths[2]) + row.data + "\n";
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // A table that failed to open outranks warnings: with both, the status is 1, not 3.
  return failed ? 1 : warned ? 3 : 0;
}

}  // namespace dez
