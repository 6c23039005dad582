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

// One field's value, tagged by `kind`. RowSink writes only the member that belongs to the kind, so
// the others may still hold what an earlier record left there; read `kind` first.
struct dez_value {
  dez_kind kind = DEZ_KIND_NULL;
  int64_t integer = 0;                 // DEZ_KIND_INT32, DEZ_KIND_INT64
  double real = 0;                     // DEZ_KIND_FLOAT64
  float real32 = 0;                    // DEZ_KIND_FLOAT32
  dezhost::Date date;                  // DEZ_KIND_DATE
  dezhost::TimeOfDay time;             // DEZ_KIND_TIME
  // An offset and not a pointer, because a later field of the same record can make Reserve move
  // the whole buffer.
  size_t textOffset = 0;               // DEZ_KIND_TEXT: where its UTF-8 starts in the row's texts
  size_t length = 0;                   // DEZ_KIND_TEXT: its bytes, without the NUL
  const char *const *texts = nullptr;  // the row's texts, wherever they have grown to

  // Valid only for DEZ_KIND_TEXT. It goes through the row's `texts` pointer at each call and so
  // finds the buffer where it is now.
  const char *Text() const { return *texts + textOffset; }
};

// dez_row: one record's values and its texts, each followed by a NUL, in one buffer that only grows.
struct dez_row {
  // Sized once, in dez_table_open, before RowSink is built; dez_row_value hands out pointers into
  // it.
  std::vector<dez_value> values;
  std::unique_ptr<char[]> buffer;
  const char *texts = nullptr;  // buffer.get()
  size_t used = 0;
  size_t capacity = 0;

  // Makes room for `more` bytes after the used ones and returns where they start. It does not
  // advance `used`, which the caller does once the text is final. A call may move the buffer, so a
  // pointer from an earlier call must not be used after it.
  char *Reserve(size_t more) {
    if (used + more > capacity) {
      // At least doubles, so that a row of many texts does not reallocate for each one: an empty
      // row asked for 5 bytes gets 256, and one with 250 of 256 used, asked for 10, gets 768.
      const size_t grown = std::max(used + more, 2 * capacity + 256);
      // Allocated before anything is changed, so that a failed allocation leaves the row as it
      // was.
      std::unique_ptr<char[]> bigger(new char[grown]);
      // Only the first `used` bytes move; what a caller wrote beyond them without advancing `used`
      // is lost.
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
  // Points each value at the row's `texts` member, so the row must already have all its values and
  // must not move afterwards. Then sorts the encoding into one of the three Changes, which decides
  // how CopyAsIs tests a text.
  RowSink(dez_row &row, dezhost::TextCodec &codec) : row_(row), codec_(codec) {
    for (dez_value &v : row_.values) v.texts = &row_.texts;
    const dezhost::ByteMarks &changed = codec.Changed();
    // `low` becomes true when any byte below 0x80 is marked; `high` stays true only while every
    // byte from 0x80 up is marked.
    bool low = false, high = true;
    for (int b = 0; b < 256; ++b) {
      const bool marked = changed.marked[b] != 0;
      if (b < 0x80) low = low || marked;
      if (b >= 0x80) high = high && marked;
    }
    changes_ = !low && !high ? Changes::kNone : !low && high ? Changes::kHighBytes : Changes::kSome;
    // Neither flag tells no high bytes from a few. With only 0x81 marked both are false and kNone
    // is chosen at first; this loop finds the mark and corrects it to kSome.
    for (int b = 0x80; b < 256 && changes_ == Changes::kNone; ++b) {
      if (changed.marked[b] != 0) changes_ = Changes::kSome;
    }
  }

  // Begin: a record starts; what a record not delivered (cut) had replaced is not counted.
  void Begin() {
    // The capacity stays, so the next record's texts overwrite the last one's in place; what a
    // caller was given for the previous record no longer holds.
    row_.used = 0;
    codec_.TakeReplaced();
  }
  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field >= row_.values.size()) return;
    // The dez_value objects are reused for each record, so pointers to them stay the same while
    // their contents change.
    dez_value &v = row_.values[field];
    v.kind = KindOf(value.type);
    switch (v.kind) {
      case DEZ_KIND_TEXT: {
        // Most texts are what they decode to: copied as they are unless a byte would change.
        char *at = row_.Reserve(value.text.size() + 1);
        size_t length = value.text.size();
        if (!CopyAsIs(at, value.text)) {
          // Decoding can lengthen a text: the code page 437 bytes of "J\x81rgen" are 6, its UTF-8
          // is 7. Room is therefore asked for again, and since `used` has not moved, the result
          // overwrites what CopyAsIs left.
          const std::string_view utf8 = codec_.Decode(value.text);
          at = row_.Reserve(utf8.size() + 1);
          std::memcpy(at, utf8.data(), utf8.size());
          length = utf8.size();
        }
        at[length] = '\0';
        v.textOffset = row_.used;
        v.length = length;
        // Past the text and its NUL: "Bursa" takes 6 bytes, and the next text starts right after
        // them.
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
  bool OnRecordEnd() override {
    // Replaced characters enter the total only here, when the record is complete; those of a
    // dropped record are thrown away by Begin.
    replaced_ += codec_.TakeReplaced();
    return true;
  }
  void OnRecordDropped() override { Begin(); }
  // replaced: the characters replaced in the records delivered since the last Restart.
  uint64_t replaced() const { return replaced_; }
  // Called on a rewind: the records will be read again, and without this their replaced characters
  // would be counted twice.
  void Restart() {
    replaced_ = 0;
    Begin();
  }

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
        // Gathers the bits of all bytes and tests them once at the end, which spares a branch per
        // word. The copy is made in either case, since most texts need nothing more.
        uint64_t any = 0;
        size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
          uint64_t word;
          // Copied and not read through a cast pointer, because the text may start at any address.
          std::memcpy(&word, text.data() + i, sizeof word);
          any |= word;
        }
        // The bytes that do not fill a word: a text of 13 bytes is one word and then five single
        // bytes.
        for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
        // The mask holds the top bit of each of the eight bytes, so the result is zero only when
        // every byte was below 0x80; byte order does not matter.
        return (any & 0x8080808080808080ull) == 0;
      }
      default:
        return dezhost::CopyUnmarked(out, text, codec_.Changed()) != nullptr;
    }
  }

  // The row and the codec belong to the dez_table that owns this sink and must outlive it.
  dez_row &row_;
  dezhost::TextCodec &codec_;
  Changes changes_ = Changes::kSome;
  uint64_t replaced_ = 0;
};

// Makes an error without letting an allocation failure escape, since it is also called from catch
// blocks. Returns null when there is no memory for the error itself; the caller owns the result.
dez_error *NewError(const std::string &path, dez_code code, std::string reason, int systemError = 0,
                    int filterStatus = 0) {
  auto *error = new (std::nothrow) dez_error;
  if (error == nullptr) return nullptr;
  try {
    error->path = path;
    error->reason = std::move(reason);
  } catch (...) {
    // An empty reason is the sign for lost text: dez_error_reason answers "out of memory" for it.
    // The codes below are still set.
    error->reason.clear();
  }
  error->code = code;
  error->systemError = systemError;
  error->filterStatus = filterStatus;
  return error;
}

// The error of a failed open, by what the host reported.
dez_error *OpenFailure(const std::string &path, const dezhost::OpenError &open) {
  // Stays DEZ_ERROR_FILTER when the host reports neither a filter status nor a system error.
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
      // Any other nonzero status counts as a refusal; the number itself is kept in the error's
      // filterStatus.
      code = DEZ_ERROR_REFUSED;
  }
  return NewError(path, code, open.reason, open.systemError, open.filterStatus);
}

using Ending = dezhost::RecordAccounting::Ending;

// kStopped, a reading that has not met the end, becomes DEZ_END_NOT_REACHED; EndingOf maps it
// back.
dez_end EndOf(Ending ending) {
  switch (ending) {
    case Ending::kEndOfFile:
      return DEZ_END_OF_FILE;
    case Ending::kEndMark:
      return DEZ_END_MARK;
    case Ending::kCutRecord:
      return DEZ_END_CUT_RECORD;
    case Ending::kAddressLimit:
      return DEZ_END_ADDRESS_LIMIT;
    case Ending::kStopped:
      break;
  }
  return DEZ_END_NOT_REACHED;
}

// Takes an int because the value can come from a caller's C struct; one outside the enumeration is
// treated as kStopped.
Ending EndingOf(int end) {
  switch (end) {
    case DEZ_END_OF_FILE:
      return Ending::kEndOfFile;
    case DEZ_END_MARK:
      return Ending::kEndMark;
    case DEZ_END_CUT_RECORD:
      return Ending::kCutRecord;
    case DEZ_END_ADDRESS_LIMIT:
      return Ending::kAddressLimit;
    default:
      return Ending::kStopped;
  }
}

// The C form of the host's accounting: dez info's numbers, -1 where it prints null.
void Fill(dez_accounting &out, const dezhost::RecordAccounting &a) {
  // Without a record length nothing can be counted in slots, so the slot figures become -1, which
  // tells unknown from a real zero.
  const bool known = a.recordLength > 0;
  auto slot = [known](uint64_t n) { return known ? static_cast<int64_t>(n) : int64_t{-1}; };
  out.end = EndOf(a.ending);
  out.records = a.delivered;
  out.skipped = slot(a.skipped);
  const bool atSlot =
      a.ending == Ending::kEndMark || a.ending == Ending::kCutRecord || a.ending == Ending::kAddressLimit;
  // Records are numbered from 1 for the caller: endSlot 4 becomes 5. An ending that is not at a
  // particular record, such as the plain end of the file, gives -1.
  out.end_record = atSlot ? slot(a.endSlot + 1) : -1;
  out.records_after_end = slot(a.afterEnd);
  out.data_size = a.dataSize;
  out.record_length = slot(a.recordLength);
  out.slots = slot(a.slots);
  out.trailing_bytes = slot(a.trailingBytes);
  out.end_offset = a.endOffset;
}

// The host's accounting back from the C form, for its texts: Fill keeps everything they use.
dezhost::RecordAccounting HostForm(const dez_accounting &c) {
  dezhost::RecordAccounting a;
  // Turns the -1 of an unknown figure into 0; cast directly, it would become a huge unsigned
  // number.
  auto count = [](int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : uint64_t{0}; };
  a.ending = EndingOf(c.end);
  a.recordLength = static_cast<uint32_t>(std::min<uint64_t>(count(c.record_length), UINT32_MAX));
  a.dataSize = c.data_size;
  a.endOffset = c.end_offset;
  a.delivered = c.records;
  a.slots = count(c.slots);
  a.skipped = count(c.skipped);
  // Undoes the numbering from 1. When Fill left no record number, the slot follows from where the
  // data ended: offset 1200 with records of 100 bytes gives slot 12. The test of the length also
  // keeps the division from dividing by zero.
  a.endSlot = c.end_record > 0     ? static_cast<uint64_t>(c.end_record - 1)
              : a.recordLength > 0 ? c.end_offset / a.recordLength
                                   : 0;
  a.afterEnd = count(c.records_after_end);
  a.trailingBytes = static_cast<uint32_t>(std::min<uint64_t>(count(c.trailing_bytes), UINT32_MAX));
  return a;
}

// What dez warns for the reading `accounting` describes, in its order.
std::vector<std::string> Warnings(const dez_accounting &accounting) {
  // Built anew at each call from the accounting alone, so the count and each single warning agree
  // as long as the caller passes the same figures.
  std::vector<std::string> warnings;
  const std::string replaced =
      dezhost::ReplacedWarning(accounting.replaced, accounting.encoding != nullptr ? accounting.encoding : "cp437");
  if (!replaced.empty()) warnings.push_back(replaced);
  // Before the end is met most figures are still unknown, so only the warning about replaced
  // characters can be given.
  if (accounting.end != DEZ_END_NOT_REACHED) {
    for (std::string &w : dezhost::ReadingWarnings(HostForm(accounting))) warnings.push_back(std::move(w));
  }
  return warnings;
}

// Copies what fits and always ends it with a NUL, but returns the full length, so a caller can ask
// with size 0 first and then allocate one byte more. "damaged" into 4 bytes leaves "dam" and
// returns 7.
size_t Copy(const std::string &text, char *buffer, size_t size) {
  if (size > 0 && buffer != nullptr) {
    const size_t copied = std::min(text.size(), size - 1);
    if (copied > 0) std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}

// The options' first fault, in the words of dez's own refusals; empty when they hold.
std::string OptionsFault(const dez_options &o) {
  // The encoding is not checked here; dez_table_open learns of an unknown one from
  // TextCodec::Create.
  if (o.dates != DEZ_DATES_ISO && o.dates != DEZ_DATES_AS_IS) return "dates must be DEZ_DATES_ISO or DEZ_DATES_AS_IS";
  if (o.date_order < DEZ_DATE_ORDER_MDY || o.date_order > DEZ_DATE_ORDER_YMD)
    return "date_order must be DEZ_DATE_ORDER_MDY, DEZ_DATE_ORDER_DMY or DEZ_DATE_ORDER_YMD";
  if (o.century_from < 1000 || o.century_from > 9900) return "century_from must be a year from 1000 to 9900";
  return {};
}

// Passes the error on to the caller, who then owns it, or frees it when the caller gave no place
// for it. `error` may itself be null after a failed allocation.
void Hand(dez_error **out, dez_error *error) {
  if (out != nullptr) {
    *out = error;
  } else {
    delete error;
  }
}

}  // namespace

// All that one open table owns. Members are destroyed in reverse order, so `sink`, which refers to
// `row` and `codec`, has to be declared after both.
struct dez_table {
  std::string path;
  std::unique_ptr<dezhost::TextCodec> codec;
  std::unique_ptr<dezhost::Table> table;
  std::vector<std::string> names;        // UTF-8
  std::vector<std::string> outputNames;  // dez's, UTF-8
  dez_row row;
  std::unique_ptr<RowSink> sink;
  // The table keeps ownership: what dez_table_error returns is gone after the next failure, a
  // rewind or the close.
  std::unique_ptr<dez_error> error;
  uint64_t records = 0;
  // Set by the end of the data and by Fail alike; dez_table_next then answers 0 without reading
  // until a rewind.
  bool ended = false;
  std::string encoding;                  // as the options gave it
  uint64_t namesReplaced = 0;            // characters replaced in the field names
  int64_t dataSize = -1;                 // at the open
  dezhost::RecordAccounting accounting;  // once the reading met the end of the data
  bool accounted = false;
  mutable dez_accounting view = {};  // what dez_table_accounting last handed out

  const dez_accounting &View() const {
    // Starts from an empty struct, so that no figure of an earlier reading remains when the table
    // has been rewound.
    view = dez_accounting{};
    if (accounted) {
      Fill(view, accounting);
    } else {
      // Before the end only the records read so far and the size from the open are known; the rest
      // is -1.
      view.end = DEZ_END_NOT_REACHED;
      view.records = records;
      view.skipped = view.end_record = view.records_after_end = view.record_length = view.slots = view.trailing_bytes =
          -1;
      view.data_size = dataSize;
    }
    // The names' share is kept apart from the sink's because a rewind sets the sink's to zero
    // while the names are not decoded again.
    view.replaced = namesReplaced + (sink != nullptr ? sink->replaced() : 0);
    // Points into the table's own string, so even a caller's copy of the accounting must not use
    // it after the close.
    view.encoding = encoding.c_str();
    return view;
  }

  // Records the failure and ends the reading. It returns -1 so that dez_table_next can return the
  // call directly; the calls after that answer 0, so a failure is announced once while the error
  // stays readable.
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
  // An empty reason means that NewError could not store the text.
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

// Opens a table that the caller must give to dez_table_close. On failure it returns null and,
// where `error` is given, an error to be released with dez_error_free. The checks run from cheap
// to costly: options, encoding, the file, and last the pass over its records.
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
    // The caller's struct replaces the defaults as a whole, so each of its members must have been
    // set, best by dez_options_init; only a null encoding is filled in afterwards.
    if (options != nullptr) chosen = *options;
    if (chosen.encoding == nullptr) chosen.encoding = "cp437";
    const std::string fault = OptionsFault(chosen);
    if (!fault.empty()) {
      Hand(error, NewError(named, DEZ_ERROR_ARGUMENT, fault));
      return nullptr;
    }
    auto table = std::make_unique<dez_table>();
    table->path = named;
    table->encoding = chosen.encoding;
    std::string why;
    // Before the file is opened, so a wrong encoding name is reported as such even when the path
    // is wrong too.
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
    // Must come before the RowSink below, whose constructor gives each existing value its pointer
    // to the texts.
    table->row.values.resize(fields.size());
    // The names' characters count once, as dez counts them.
    table->outputNames = dezhost::UniqueNames(fields, *table->codec);
    table->namesReplaced = table->codec->TakeReplaced();
    for (const dezhost::Field &field : fields) table->names.emplace_back(table->codec->Decode(field.name));
    // The same names were decoded a second time, so this second count is dropped.
    table->codec->TakeReplaced();
    table->dataSize = table->table->dataSize();
    table->sink = std::make_unique<RowSink>(table->row, *table->codec);
    // Until here the unique_ptr frees the half-built table on every early return and exception.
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
// The returned string belongs to the table and lasts until the close; an unknown field or a null
// table gives an empty string, never null.
const char *dez_field_name(const dez_table *table, size_t field) {
  if (table == nullptr || field >= table->names.size()) return "";
  return table->names[field].c_str();
}
const char *dez_field_output_name(const dez_table *table, size_t field) {
  if (table == nullptr || field >= table->outputNames.size()) return "";
  return table->outputNames[field].c_str();
}
// The column's kind after the dates and times were detected. A single value can still be
// DEZ_KIND_NULL, so readers should ask dez_value_kind for each.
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

// Returns 1 with a row, 0 at the end and -1 on a failure. The row is the same object each time and
// is overwritten by the next call, so what must last has to be copied.
int dez_table_next(dez_table *table, const dez_row **row) {
  if (table == nullptr) return -1;
  if (row == nullptr) {
    // A wrong call does not end the reading: `ended` stays as it is and the next proper call goes
    // on.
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
    // Saved before the checks below, so dez_table_accounting can describe the end even when this
    // call fails on a cut record or the address limit.
    table->accounting = result.accounting;
    table->accounted = true;
    if (result.cutRecord || result.addressLimit) {
      // The reason is what dez warns: the record numbered by its slot, as dez info's end_record.
      std::vector<std::string> said = dezhost::ReadingWarnings(result.accounting);
      // Without a warning from the host the record is numbered by those delivered: after 41
      // records the reason names record 42.
      std::string reason =
          !said.empty() ? said.front() : "data ends inside record " + std::to_string(table->records + 1);
      return table->Fail(result.addressLimit ? DEZ_ERROR_ADDRESS_LIMIT : DEZ_ERROR_CUT_RECORD, std::move(reason));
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

// Starts over from the first record and clears an earlier failure as well, so a table that ended
// in an error can be read again.
int dez_table_rewind(dez_table *table) {
  if (table == nullptr) return -1;
  table->table->Rewind();
  table->error.reset();
  table->records = 0;
  table->ended = false;
  // Makes View report unknown figures again until the new reading meets its end.
  table->accounted = false;
  table->sink->Restart();
  return 0;
}

const dez_accounting *dez_table_accounting(const dez_table *table) {
  return table != nullptr ? &table->View() : nullptr;
}

const char *dez_end_name(dez_end end) {
  switch (end) {
    case DEZ_END_NOT_REACHED:
    case DEZ_END_OF_FILE:
    case DEZ_END_MARK:
    case DEZ_END_CUT_RECORD:
    case DEZ_END_ADDRESS_LIMIT:
      // Only the listed values get here; another number would be turned into kStopped by EndingOf
      // and be given the name of that ending instead of "unknown".
      return dezhost::EndingName(EndingOf(end));
  }
  return "unknown";
}

size_t dez_accounting_warning_count(const dez_accounting *accounting) {
  if (accounting == nullptr) return 0;
  try {
    return Warnings(*accounting).size();
  } catch (...) {
    return 0;
  }
}

size_t dez_accounting_warning(const dez_accounting *accounting, size_t index, char *buffer, size_t size) {
  try {
    const std::vector<std::string> warnings =
        accounting != nullptr ? Warnings(*accounting) : std::vector<std::string>{};
    // An index past the last warning gives an empty text and the length 0.
    return Copy(index < warnings.size() ? warnings[index] : std::string(), buffer, size);
  } catch (...) {
    return Copy(std::string(), buffer, size);
  }
}

const dez_error *dez_table_error(const dez_table *table) { return table != nullptr ? table->error.get() : nullptr; }
uint64_t dez_table_records(const dez_table *table) { return table != nullptr ? table->records : 0; }

size_t dez_row_size(const dez_row *row) { return row != nullptr ? row->values.size() : 0; }
// Null for a field that does not exist; the dez_value functions accept that null and treat it as a
// value of DEZ_KIND_NULL.
const dez_value *dez_row_value(const dez_row *row, size_t field) {
  if (row == nullptr || field >= row->values.size()) return nullptr;
  return &row->values[field];
}

dez_kind dez_value_kind(const dez_value *value) { return value != nullptr ? value->kind : DEZ_KIND_NULL; }

// Reals lose their fraction toward zero, so -2.9 gives -2; texts, dates, times and nulls give 0.
// Ask for the kind to tell such a 0 from a stored one.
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
      // Integers beyond 2^53 may be rounded, as a double has 53 bits of precision.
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
  // A stored float is returned as it is; the other kinds go through the double and may be rounded.
  if (dez_value_kind(value) == DEZ_KIND_FLOAT32) return value->real32;
  return static_cast<float>(dez_value_double(value));
}

const char *dez_value_text(const dez_value *value, size_t *length) {
  const bool text = dez_value_kind(value) == DEZ_KIND_TEXT;
  // Set for every kind, so the caller never reads an old length beside a null pointer.
  if (length != nullptr) *length = text ? value->length : 0;
  return text ? value->Text() : nullptr;
}

int dez_value_date(const dez_value *value, int *year, int *month, int *day) {
  // For any other kind the caller's variables are left untouched, so the return value must be
  // checked first. Each of the three pointers may be null.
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

// Writes any value as text and, like Copy, returns the full length whether or not it fitted. A
// null value gives an empty text.
size_t dez_value_format(const dez_value *value, char *buffer, size_t size) {
  char number[dezhost::kNumberRoom];
  // Numbers, dates and times are rendered into the local array; a text is copied straight from the
  // row, as it can be longer than that array.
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
    // One byte is kept for the NUL: "Zurich" fits in 7 bytes, while a buffer of 6 gets "Zuric",
    // and both return 6.
    const size_t copied = length < size ? length : size - 1;
    if (copied > 0) std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  return length;
}

}  // extern "C"
