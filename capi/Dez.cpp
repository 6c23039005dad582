// The C API (include/dez/dez.h) over the host's Table: every function catches at the edge, so that
// nothing C++ crosses it, and a record is pulled with Table::ReadNext into a row the table owns.
#include "dez/dez.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capi/Error.h"
#include "filter/DezFilter.h"
#include "host/DezHost.h"
#include "host/Render.h"
#include "host/TextCodec.h"

struct dez_value {
  dez_kind kind = DEZ_KIND_NULL;
  int64_t integer = 0;                 // DEZ_KIND_INT32, DEZ_KIND_INT64
  double real = 0;                     // DEZ_KIND_FLOAT64
  float real32 = 0;                    // DEZ_KIND_FLOAT32
  dezhost::Date date;                  // DEZ_KIND_DATE
  dezhost::TimeOfDay time;             // DEZ_KIND_TIME
  size_t textOffset = 0;               // DEZ_KIND_TEXT: where its UTF-8 starts in the row's texts
  size_t length = 0;                   // DEZ_KIND_TEXT: its bytes, without the NUL
  const char *const *texts = nullptr;  // the row's texts, wherever they have grown to

  const char *Text() const { return *texts + textOffset; }
};

// dez_row: one record's values and its texts, each followed by a NUL, in one buffer that only grows.
struct dez_row {
  std::vector<dez_value> values;
  std::unique_ptr<char[]> buffer;
  const char *texts = nullptr;  // buffer.get()
  size_t used = 0;
  size_t capacity = 0;

  char *Reserve(size_t more) {
    if (used + more > capacity) {
      const size_t grown = std::max(used + more, 2 * capacity + 256);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used > 0) std::memcpy(bigger.get(), buffer.get(), used);
      buffer = std::move(bigger);
      texts = buffer.get();
      capacity = grown;
    }
    return buffer.get() + used;
  }
};

namespace {

dez_kind KindOf(dezhost::ValueType type) {
  switch (type) {
    case dezhost::ValueType::kText:
      return DEZ_KIND_TEXT;
    case dezhost::ValueType::kInt32:
      return DEZ_KIND_INT32;
    case dezhost::ValueType::kInt64:
      return DEZ_KIND_INT64;
    case dezhost::ValueType::kFloat32:
      return DEZ_KIND_FLOAT32;
    case dezhost::ValueType::kFloat64:
      return DEZ_KIND_FLOAT64;
    case dezhost::ValueType::kDate:
      return DEZ_KIND_DATE;
    case dezhost::ValueType::kTime:
      return DEZ_KIND_TIME;
    default:
      return DEZ_KIND_NULL;
  }
}

// RowSink: fills the table's row with one record, texts decoded into the row's own buffer. The filter
// sends every field of a record before its end, so each value is set afresh.
class RowSink final : public dezhost::RecordSink {
 public:
  RowSink(dez_row &row, dezhost::TextCodec &codec) : row_(row), codec_(codec) {
    for (dez_value &v : row_.values) v.texts = &row_.texts;
    const dezhost::ByteMarks &changed = codec.Changed();
    bool low = false, high = true;
    for (int b = 0; b < 256; ++b) {
      const bool marked = changed.marked[b] != 0;
      if (b < 0x80) low = low || marked;
      if (b >= 0x80) high = high && marked;
    }
    changes_ = !low && !high ? Changes::kNone : !low && high ? Changes::kHighBytes : Changes::kSome;
    for (int b = 0x80; b < 256 && changes_ == Changes::kNone; ++b) {
      if (changed.marked[b] != 0) changes_ = Changes::kSome;
    }
  }

  void Begin() { row_.used = 0; }
  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field >= row_.values.size()) return;
    dez_value &v = row_.values[field];
    v.kind = KindOf(value.type);
    switch (v.kind) {
      case DEZ_KIND_TEXT: {
        // Most texts are what they decode to: copied as they are unless a byte would change.
        char *at = row_.Reserve(value.text.size() + 1);
        size_t length = value.text.size();
        if (!CopyAsIs(at, value.text)) {
          const std::string_view utf8 = codec_.Decode(value.text);
          at = row_.Reserve(utf8.size() + 1);
          std::memcpy(at, utf8.data(), utf8.size());
          length = utf8.size();
        }
        at[length] = '\0';
        v.textOffset = row_.used;
        v.length = length;
        row_.used += length + 1;
        break;
      }
      case DEZ_KIND_INT32:
      case DEZ_KIND_INT64:
        v.integer = value.integer;
        break;
      case DEZ_KIND_FLOAT32:
        v.real32 = value.real32;
        break;
      case DEZ_KIND_FLOAT64:
        v.real = value.real;
        break;
      case DEZ_KIND_DATE:
        v.date = value.date;
        break;
      case DEZ_KIND_TIME:
        v.time = value.time;
        break;
      default:
        break;
    }
  }
  bool OnRecordEnd() override { return true; }
  void OnRecordDropped() override { Begin(); }

 private:
  // Which bytes the encoding changes: none (raw), exactly 0x80-0xFF (code page 437 and the encodings
  // that keep ASCII), or another set.
  enum class Changes : uint8_t { kNone, kHighBytes, kSome };

  // CopyAsIs: copies `text` to `out` and answers true when it decodes to itself; false when a byte
  // would change (`out` then holds some of it). Eight bytes are looked at in one go where only the
  // high bytes change.
  bool CopyAsIs(char *out, std::string_view text) const {
    switch (changes_) {
      case Changes::kNone:
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        return true;
      case Changes::kHighBytes: {
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        uint64_t any = 0;
        size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
          uint64_t word;
          std::memcpy(&word, text.data() + i, sizeof word);
          any |= word;
        }
        for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
        return (any & 0x8080808080808080ull) == 0;
      }
      default:
        return dezhost::CopyUnmarked(out, text, codec_.Changed()) != nullptr;
    }
  }

  dez_row &row_;
  dezhost::TextCodec &codec_;
  Changes changes_ = Changes::kSome;
};

dez_error *NewError(const std::string &path, dez_code code, std::string reason, int systemError = 0,
                    int filterStatus = 0) {
  auto *error = new (std::nothrow) dez_error;
  if (error == nullptr) return nullptr;
  try {
    error->path = path;
    error->reason = std::move(reason);
  } catch (...) {
    error->reason.clear();
  }
  error->code = code;
  error->systemError = systemError;
  error->filterStatus = filterStatus;
  return error;
}

// The error of a failed open, by what the host reported.
dez_error *OpenFailure(const std::string &path, const dezhost::OpenError &open) {
  dez_code code = DEZ_ERROR_FILTER;
  switch (open.filterStatus) {
    case 0:
      if (open.systemError == ENOMEM) {
        code = DEZ_ERROR_NO_MEMORY;
      } else if (open.systemError != 0) {
        code = DEZ_ERROR_SYSTEM;
      }
      break;
    case DEZ_STATUS_DAMAGED:
      code = DEZ_ERROR_DAMAGED;
      break;
    case DEZ_STATUS_UNREADABLE:
      code = DEZ_ERROR_UNREADABLE;
      break;
    case DEZ_STATUS_NO_DATA:
      code = DEZ_ERROR_NO_DATA_FILE;
      break;
    default:
      code = DEZ_ERROR_REFUSED;
  }
  return NewError(path, code, open.reason, open.systemError, open.filterStatus);
}

void Hand(dez_error **out, dez_error *error) {
  if (out != nullptr) {
    *out = error;
  } else {
    delete error;
  }
}

}  // namespace

struct dez_table {
  std::string path;
  std::unique_ptr<dezhost::TextCodec> codec;
  std::unique_ptr<dezhost::Table> table;
  std::vector<std::string> names;  // UTF-8
  dez_row row;
  std::unique_ptr<RowSink> sink;
  std::unique_ptr<dez_error> error;
  uint64_t records = 0;
  bool ended = false;

  int Fail(dez_code code, std::string reason, int systemError = 0) {
    ended = true;
    error.reset(NewError(path, code, std::move(reason), systemError));
    return -1;
  }
};

extern "C" {

const char *dez_version(void) { return DEZ_VERSION_STRING; }

const char *dez_error_path(const dez_error *error) { return error != nullptr ? error->path.c_str() : ""; }
const char *dez_error_reason(const dez_error *error) {
  if (error == nullptr) return "no error";
  return error->reason.empty() ? "out of memory" : error->reason.c_str();
}
dez_code dez_error_code(const dez_error *error) { return error != nullptr ? error->code : DEZ_ERROR_ARGUMENT; }
int dez_error_errno(const dez_error *error) { return error != nullptr ? error->systemError : 0; }
int dez_error_filter_status(const dez_error *error) { return error != nullptr ? error->filterStatus : 0; }
void dez_error_free(dez_error *error) { delete error; }

void dez_options_init(dez_options *options) {
  if (options == nullptr) return;
  options->encoding = "cp437";
  options->dates = DEZ_DATES_ISO;
  options->century_from = 1930;
  options->date_order = DEZ_DATE_ORDER_MDY;
}

dez_table *dez_table_open(const char *path, const dez_options *options, dez_error **error) {
  if (error != nullptr) *error = nullptr;
  const std::string named = path != nullptr ? path : "";
  try {
    if (path == nullptr) {
      Hand(error, NewError(named, DEZ_ERROR_ARGUMENT, "no path given"));
      return nullptr;
    }
    dez_options chosen;
    dez_options_init(&chosen);
    if (options != nullptr) chosen = *options;
    if (chosen.encoding == nullptr) chosen.encoding = "cp437";
    if ((chosen.dates != DEZ_DATES_ISO && chosen.dates != DEZ_DATES_AS_IS) || chosen.date_order < 0 ||
        chosen.date_order > DEZ_DATE_ORDER_YMD || chosen.century_from < 0 || chosen.century_from > 9900) {
      Hand(error, NewError(named, DEZ_ERROR_ARGUMENT, "invalid options"));
      return nullptr;
    }
    auto table = std::make_unique<dez_table>();
    table->path = named;
    std::string why;
    table->codec = dezhost::TextCodec::Create(chosen.encoding, &why);
    if (table->codec == nullptr) {
      Hand(error, NewError(named, DEZ_ERROR_ENCODING, why));
      return nullptr;
    }
    dezhost::TableOptions hostOptions;
    hostOptions.dates = chosen.dates == DEZ_DATES_ISO ? dezhost::DatesMode::kIso : dezhost::DatesMode::kAsIs;
    hostOptions.centuryFrom = chosen.century_from;
    hostOptions.dateOrder = chosen.date_order == DEZ_DATE_ORDER_DMY   ? dezhost::DateOrder::kDmy
                            : chosen.date_order == DEZ_DATE_ORDER_YMD ? dezhost::DateOrder::kYmd
                                                                      : dezhost::DateOrder::kMdy;
    dezhost::OpenError open;
    table->table = dezhost::Table::Open(named, &open, hostOptions);
    if (table->table == nullptr) {
      Hand(error, OpenFailure(named, open));
      return nullptr;
    }
    // The date and time columns, decided as dez export decides them: a first pass on every core.
    if (!table->table->DetectKinds(dezhost::UsableCpus())) {
      Hand(error, NewError(named, DEZ_ERROR_REFUSED, "the records cannot be read"));
      return nullptr;
    }
    const std::vector<dezhost::Field> &fields = table->table->fields();
    table->row.values.resize(fields.size());
    for (const dezhost::Field &field : fields) table->names.emplace_back(table->codec->Decode(field.name));
    table->sink = std::make_unique<RowSink>(table->row, *table->codec);
    return table.release();
  } catch (const std::bad_alloc &) {
    Hand(error, NewError(named, DEZ_ERROR_NO_MEMORY, "out of memory", ENOMEM));
  } catch (const std::exception &e) {
    Hand(error, NewError(named, DEZ_ERROR_REFUSED, e.what()));
  } catch (...) {
    Hand(error, NewError(named, DEZ_ERROR_REFUSED, "unexpected failure"));
  }
  return nullptr;
}

void dez_table_close(dez_table *table) { delete table; }

const char *dez_table_path(const dez_table *table) { return table != nullptr ? table->path.c_str() : ""; }
size_t dez_table_field_count(const dez_table *table) { return table != nullptr ? table->names.size() : 0; }
const char *dez_field_name(const dez_table *table, size_t field) {
  if (table == nullptr || field >= table->names.size()) return "";
  return table->names[field].c_str();
}
dez_kind dez_field_kind(const dez_table *table, size_t field) {
  if (table == nullptr || field >= table->names.size()) return DEZ_KIND_NULL;
  return KindOf(table->table->fields()[field].type);
}
unsigned dez_field_width(const dez_table *table, size_t field) {
  if (table == nullptr || field >= table->names.size()) return 0;
  return table->table->fields()[field].width;
}
const char *dez_kind_name(dez_kind kind) {
  switch (kind) {
    case DEZ_KIND_NULL:
      return "null";
    case DEZ_KIND_TEXT:
      return "text";
    case DEZ_KIND_INT32:
      return "int32";
    case DEZ_KIND_INT64:
      return "int64";
    case DEZ_KIND_FLOAT32:
      return "float32";
    case DEZ_KIND_FLOAT64:
      return "float64";
    case DEZ_KIND_DATE:
      return "date";
    case DEZ_KIND_TIME:
      return "time";
  }
  return "unknown";
}

int dez_table_next(dez_table *table, const dez_row **row) {
  if (table == nullptr) return -1;
  if (row == nullptr) {
    table->error.reset(NewError(table->path, DEZ_ERROR_ARGUMENT, "no row pointer given"));
    return -1;
  }
  *row = nullptr;
  if (table->ended) return 0;
  try {
    table->sink->Begin();
    const dezhost::ReadResult result = table->table->ReadNext(*table->sink);
    if (result.records == 1) {
      ++table->records;
      *row = &table->row;
      return 1;
    }
    table->ended = true;
    if (result.cutRecord) {
      return table->Fail(DEZ_ERROR_CUT_RECORD, "data ends inside record " + std::to_string(table->records + 1));
    }
    if (result.addressLimit) {
      return table->Fail(DEZ_ERROR_CUT_RECORD, "the format addresses 4 GiB of data: records from " +
                                                   std::to_string(result.accounting.endSlot + 1) +
                                                   " on are past it, not read");
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return table->Fail(DEZ_ERROR_NO_MEMORY, "out of memory", ENOMEM);
  } catch (const std::exception &e) {
    return table->Fail(DEZ_ERROR_REFUSED, e.what());
  } catch (...) {
    return table->Fail(DEZ_ERROR_REFUSED, "unexpected failure");
  }
}

int dez_table_rewind(dez_table *table) {
  if (table == nullptr) return -1;
  table->table->Rewind();
  table->error.reset();
  table->records = 0;
  table->ended = false;
  return 0;
}

const dez_error *dez_table_error(const dez_table *table) { return table != nullptr ? table->error.get() : nullptr; }
uint64_t dez_table_records(const dez_table *table) { return table != nullptr ? table->records : 0; }

size_t dez_row_size(const dez_row *row) { return row != nullptr ? row->values.size() : 0; }
const dez_value *dez_row_value(const dez_row *row, size_t field) {
  if (row == nullptr || field >= row->values.size()) return nullptr;
  return &row->values[field];
}

dez_kind dez_value_kind(const dez_value *value) { return value != nullptr ? value->kind : DEZ_KIND_NULL; }

int64_t dez_value_int64(const dez_value *value) {
  const dez_kind kind = dez_value_kind(value);
  if (kind == DEZ_KIND_INT32 || kind == DEZ_KIND_INT64) return value->integer;
  if (kind == DEZ_KIND_FLOAT32 || kind == DEZ_KIND_FLOAT64) {
    const double real = dez_value_double(value);
    // 2^63 is exact in a double; anything at or past it, and NaN, has no int64.
    if (real > -9223372036854775808.0 && real < 9223372036854775808.0) return static_cast<int64_t>(real);
  }
  return 0;
}

double dez_value_double(const dez_value *value) {
  switch (dez_value_kind(value)) {
    case DEZ_KIND_INT32:
    case DEZ_KIND_INT64:
      return static_cast<double>(value->integer);
    case DEZ_KIND_FLOAT32:
      return value->real32;
    case DEZ_KIND_FLOAT64:
      return value->real;
    default:
      return 0;
  }
}

float dez_value_float(const dez_value *value) {
  if (dez_value_kind(value) == DEZ_KIND_FLOAT32) return value->real32;
  return static_cast<float>(dez_value_double(value));
}

const char *dez_value_text(const dez_value *value, size_t *length) {
  const bool text = dez_value_kind(value) == DEZ_KIND_TEXT;
  if (length != nullptr) *length = text ? value->length : 0;
  return text ? value->Text() : nullptr;
}

int dez_value_date(const dez_value *value, int *year, int *month, int *day) {
  if (dez_value_kind(value) != DEZ_KIND_DATE) return -1;
  if (year != nullptr) *year = value->date.year;
  if (month != nullptr) *month = value->date.month;
  if (day != nullptr) *day = value->date.day;
  return 0;
}

int dez_value_time(const dez_value *value, int *hour, int *minute, int *second) {
  if (dez_value_kind(value) != DEZ_KIND_TIME) return -1;
  if (hour != nullptr) *hour = value->time.hour;
  if (minute != nullptr) *minute = value->time.minute;
  if (second != nullptr) *second = value->time.second;
  return 0;
}

size_t dez_value_format(const dez_value *value, char *buffer, size_t size) {
  char number[dezhost::kNumberRoom];
  const char *text = number;
  size_t length = 0;
  switch (dez_value_kind(value)) {
    case DEZ_KIND_TEXT:
      text = value->Text();
      length = value->length;
      break;
    case DEZ_KIND_INT32:
    case DEZ_KIND_INT64:
      length = static_cast<size_t>(dezhost::RenderInteger(number, value->integer) - number);
      break;
    case DEZ_KIND_FLOAT32:
      length = static_cast<size_t>(dezhost::RenderReal(number, value->real32, false) - number);
      break;
    case DEZ_KIND_FLOAT64:
      length = static_cast<size_t>(dezhost::RenderReal(number, value->real, false) - number);
      break;
    case DEZ_KIND_DATE:
      length = static_cast<size_t>(dezhost::RenderIsoDate(number, value->date) - number);
      break;
    case DEZ_KIND_TIME:
      length = static_cast<size_t>(dezhost::RenderIsoTime(number, value->time) - number);
      break;
    default:
      break;
  }
  if (size > 0) {
    const size_t copied = length < size ? length : size - 1;
    if (copied > 0) std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  return length;
}

}  // extern "C"
