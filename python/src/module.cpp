// The dez Python module's compiled core, dez._dez: a Table over the reference host, records as tuples
// of Python values, and whole columns as numpy arrays filled without a Python call per number. The
// pure-Python package (dez/__init__.py) adds the pandas and Dask conversions and the documented names.
// Field names, the choice of columns and the warnings about a reading are the export library's, so
// that every front end says what the dez tool says.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
// After Python.h, which pybind11 brings.
#include <datetime.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dez/version.h>

#include <set>

#include "export/Export.h"
#include "export/FieldNames.h"
#include "export/Format.h"
#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/TableArguments.h"
#include "export/Writer.h"
#include "filter/DezFilter.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace py = pybind11;

namespace {

// Records handed to Python per filter call while iterating: enough to amortise the call, small enough
// that stopping early costs little.
constexpr uint32_t kBatchRecords = 4096;
constexpr uint64_t kNoLimit = UINT64_MAX;

// The Python exception and warning classes, created by dez/__init__.py and registered here at import.
struct Classes {
  py::object definition;    // damaged or empty definition file
  py::object dataNotFound;  // the data file is missing
  py::object file;          // any other failure of a file (an OSError)
  py::object other;         // dez.Error
  py::object decoding;      // dez.DecodingWarning: characters not valid in the encoding were replaced
  py::object reading;       // dez.ReadingWarning: the data ended inside a record, or records follow an end mark
};
Classes &Registered() {
  static Classes classes;  // set once at import, under the GIL
  return classes;
}

// Text of the file system: a path or a message holding one, as Python spells file names (bytes not
// valid in UTF-8 kept as surrogates, so that every name survives the round trip).
py::str FsText(const std::string &text) {
  PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

[[noreturn]] void Raise(const py::object &cls, const std::string &message) {
  PyErr_SetObject(cls.ptr(), cls(FsText(message)).ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseOpenError(const std::string &path, const dezhost::OpenError &error) {
  const Classes &classes = Registered();
  const std::string message = path + ": " + error.reason;
  py::object cls = classes.other;
  if (error.filterStatus == DEZ_STATUS_NO_DATA) {
    cls = classes.dataNotFound;
  } else if (error.filterStatus == DEZ_STATUS_DAMAGED || error.filterStatus == DEZ_STATUS_UNREADABLE) {
    cls = classes.definition;
  } else if (error.systemError != 0) {
    // OSError's (errno, strerror, filename) form, so that e.errno and e.filename work.
    cls = classes.file;
    PyErr_SetObject(cls.ptr(), cls(error.systemError, error.reason, FsText(path)).ptr());
    throw py::error_already_set();
  }
  Raise(cls, message);
}

// Warn: warnings.warn(message, cls), pointing `level` Python frames up (1: the innermost one).
void Warn(const py::object &cls, const std::string &message, int level) {
  py::module_::import("warnings").attr("warn")(FsText(message), cls, level);
}

// The filter finds its host functions in the process's global scope; Python loads extensions (and
// with them libdezhost) locally, so the host library is made global once before the filter loads.
void MakeHostGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&dezhost::ValueTypeName), &info) != 0 && info.dli_fname != nullptr) {
      ::dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    }
  });
}

dezhost::ValueType KindNamed(const std::string &name) {
  for (const dezhost::ValueType type : {dezhost::ValueType::kDate, dezhost::ValueType::kTime}) {
    if (name == dezhost::ValueTypeName(type)) return type;
  }
  return dezhost::ValueType::kNull;
}

// Pick: which fields go out, in which places, and which records: the selection of columns=, offset=
// and limit=, as the tool's --columns, --offset and --limit make it.
struct Pick {
  std::vector<int> slotOf;      // per field of the table: its place in the output, or -1
  std::vector<size_t> columns;  // per place: the field
  uint64_t offset = 0;
  uint64_t limit = kNoLimit;
  uint64_t seen = 0;    // records ended, skipped ones included
  uint64_t passed = 0;  // records delivered
  bool skipping() const { return seen < offset; }
  bool picksRecords() const { return offset > 0 || limit != kNoLimit; }
  // Ended: one more record ended; true when it is delivered.
  bool Ended() {
    if (seen++ < offset) return false;
    ++passed;
    return true;
  }
  bool full() const { return passed >= limit; }
};

Pick MakePick(size_t fieldCount, const std::vector<size_t> &columns, uint64_t offset, uint64_t limit) {
  Pick pick;
  pick.slotOf.assign(fieldCount, -1);
  if (columns.empty()) {
    for (size_t i = 0; i < fieldCount; ++i) pick.columns.push_back(i);
  } else {
    pick.columns = columns;
  }
  for (size_t place = 0; place < pick.columns.size(); ++place)
    pick.slotOf[pick.columns[place]] = static_cast<int>(place);
  pick.offset = offset;
  pick.limit = limit;
  return pick;
}

class PyTable {
 public:
  // `kinds`: the date and time columns decided by an earlier opening of the same table (a Dask
  // worker's), applied to the stored texts instead of a pass of its own; empty to decide them here.
  PyTable(const std::string &path, const std::string &encoding, const std::string &dates, int centuryFrom,
          const std::string &dateOrder, const std::vector<std::string> &kinds)
      : path_(path) {
    MakeHostGlobal();
    raw_ = encoding == "raw" || encoding == "RAW";
    encoding_ = encoding;
    options_.dates = dates == "asis" || !kinds.empty() ? dezhost::DatesMode::kAsIs : dezhost::DatesMode::kIso;
    options_.dateOrder = dateOrder == "dmy"   ? dezhost::DateOrder::kDmy
                         : dateOrder == "ymd" ? dezhost::DateOrder::kYmd
                                              : dezhost::DateOrder::kMdy;
    if (centuryFrom < 1000 || centuryFrom > 9900)
      throw py::value_error("century_from must be a year from 1000 to 9900");
    options_.centuryFrom = centuryFrom;
    std::string codecError;
    codec_ = dezhost::TextCodec::Create(encoding, &codecError);
    if (!codec_) throw py::value_error(codecError);
    dezhost::OpenError error;
    {
      py::gil_scoped_release unlocked;
      table_ = dezhost::Table::Open(path, &error, options_);
      // The kinds are decided before the first value goes out, on all cores like the tool.
      if (table_ && kinds.empty() && !table_->DetectKinds(dezhost::UsableCpus())) {
        error.reason = "the table could not be read to find its date and time columns";
        table_.reset();
      }
    }
    if (!table_) RaiseOpenError(path, error);
    const auto &fields = table_->fields();
    forced_.assign(fields.size(), dezhost::ValueType::kNull);
    for (size_t i = 0; i < fields.size(); ++i) {
      kinds_.push_back(fields[i].type);
      if (i < kinds.size() && KindNamed(kinds[i]) != dezhost::ValueType::kNull &&
          fields[i].type == dezhost::ValueType::kText) {
        forced_[i] = KindNamed(kinds[i]);
        kinds_[i] = forced_[i];
      }
    }
    // The tool's names, and its count: the names' replaced characters join those of every reading.
    names_ = dez::UniqueNames(fields, *codec_);
    namesReplaced_ = codec_->TakeReplaced();
    for (const dezhost::Field &field : fields) stored_.emplace_back(codec_->Decode(field.name));
    codec_->TakeReplaced();
  }

  const dezhost::Table &table() const {
    if (!table_) Raise(py::reinterpret_borrow<py::object>(PyExc_ValueError), path_ + ": the table is closed");
    return *table_;
  }
  dezhost::Table &table() {
    if (!table_) Raise(py::reinterpret_borrow<py::object>(PyExc_ValueError), path_ + ": the table is closed");
    return *table_;
  }

  // Text: a decoded text as Python sees it: UTF-8, or for raw the code points of its bytes.
  PyObject *Text(std::string_view text) const {
    const auto size = static_cast<Py_ssize_t>(text.size());
    return raw_ ? PyUnicode_DecodeLatin1(text.data(), size, nullptr)
                : PyUnicode_DecodeUTF8(text.data(), size, "replace");
  }

  py::list Fields() const {
    py::list out;
    const auto &fields = table().fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      out.append(py::make_tuple(py::reinterpret_steal<py::object>(Text(names_[i])),
                                py::reinterpret_steal<py::object>(Text(stored_[i])), py::bytes(fields[i].name),
                                dezhost::ValueTypeName(kinds_[i]), fields[i].width));
    }
    return out;
  }

  // Select: the fields that `wanted` names (output names, ASCII case ignored), in its order.
  std::vector<size_t> Select(const std::vector<std::string> &wanted) const {
    std::string error;
    std::vector<std::string> names;
    for (const std::string &name : names_) {
      py::str text = py::reinterpret_steal<py::str>(Text(name));
      names.push_back(text.cast<std::string>());
    }
    auto columns = dez::SelectColumns(names, wanted, &error);
    if (!columns) {
      if (error.rfind("--columns: ", 0) == 0) error = "columns: " + error.substr(11);
      Raise(py::reinterpret_borrow<py::object>(PyExc_ValueError), path_ + ": " + error);
    }
    return *columns;
  }

  Pick MakePick(const std::vector<size_t> &columns, uint64_t offset, uint64_t limit) const {
    for (const size_t c : columns) {
      if (c >= kinds_.size()) throw py::value_error("no such column");
    }
    return ::MakePick(kinds_.size(), columns, offset, limit);
  }

  // WarnReading: the tool's warnings about a reading that went to the end of the data.
  void WarnReading(const dezhost::RecordAccounting &accounting, int level) const {
    for (const std::string &warning : dez::ReadingWarnings(accounting)) {
      Warn(Registered().reading, path_ + ": " + warning, level);
    }
  }
  // WarnReplaced: the tool's warning when `n` characters of the names and the delivered values were
  // replaced.
  void WarnReplaced(uint64_t valuesReplaced, int level) const {
    const uint64_t n = valuesReplaced + namesReplaced_;
    if (n == 0) return;
    Warn(Registered().decoding, path_ + ": " + dezhost::ReplacedWarning(n, encoding_), level);
  }

  // Adjust: a value of a column whose kind was given at construction, as the reading would have
  // delivered it had this table decided the kind: blank is missing, a date or time is typed.
  bool forced(size_t field) const { return forced_[field] != dezhost::ValueType::kNull; }
  dezhost::Value Adjust(size_t field, const dezhost::Value &value) const {
    if (value.type != dezhost::ValueType::kText) return value;
    dezhost::Value out = value;
    const bool date = forced_[field] == dezhost::ValueType::kDate;
    if (dezhost::IsBlankDateTime(value.text, date ? '/' : ':')) return dezhost::Value{};
    if (date) {
      if (auto d = dezhost::ParseDate(value.text, options_.dateOrder, options_.centuryFrom)) {
        out.type = dezhost::ValueType::kDate;
        out.date = *d;
      }
    } else if (auto t = dezhost::ParseTime(value.text)) {
      out.type = dezhost::ValueType::kTime;
      out.time = *t;
    }
    return out;
  }

  const std::vector<std::string> &names() const { return names_; }
  const std::vector<dezhost::ValueType> &kinds() const { return kinds_; }
  const std::string &path() const { return path_; }
  py::str PathText() const { return FsText(path_); }
  dezhost::TextCodec &codec() { return *codec_; }
  bool raw() const { return raw_; }
  const std::string &encoding() const { return encoding_; }
  // Hold: the table for one reading (or its closing). Readings run without the GIL, so two Python
  // threads could otherwise use (or close) one Table at once; the GIL is released while waiting.
  std::unique_lock<std::mutex> Hold() {
    std::unique_lock<std::mutex> held(busy_, std::try_to_lock);
    if (!held.owns_lock()) {
      py::gil_scoped_release unlocked;
      held.lock();
    }
    return held;
  }

  void Close() {
    auto held = Hold();
    table_.reset();
    recordLength_ = 0;
    learned_ = false;
  }
  bool closed() const { return !table_; }

  // The record length for reading in ranges, learned once; 0 when the table must be read in one go.
  // The caller holds the table.
  uint32_t RecordLength() {
    if (!learned_) {
      dezhost::Table &t = table();
      py::gil_scoped_release unlocked;
      recordLength_ = t.LearnRecordLength();
      learned_ = true;
    }
    return recordLength_;
  }

 private:
  std::string path_;
  std::unique_ptr<dezhost::TextCodec> codec_;
  std::unique_ptr<dezhost::Table> table_;
  std::vector<std::string> names_;   // unique output names, decoded (raw: the bytes)
  std::vector<std::string> stored_;  // the stored names, decoded
  std::vector<dezhost::ValueType> kinds_;
  std::vector<dezhost::ValueType> forced_;  // kDate / kTime where a kind was given, else kNull
  uint64_t namesReplaced_ = 0;
  uint32_t recordLength_ = 0;
  bool learned_ = false;
  bool raw_ = false;  // texts become the code points of their bytes (latin-1), not decoded UTF-8
  std::string encoding_;
  dezhost::TableOptions options_;
  std::mutex busy_;
};

// Float32: the Python float that a stored binary32 denotes: the double of its shortest text (0.1, not
// 0.100000001490116), as the tool prints it; a NaN widened by its bits, so that its payload and its
// signalling bit survive.
PyObject *Float32(float value) {
  if (std::isnan(value)) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t wide =
        (uint64_t{bits & 0x80000000u} << 32) | (uint64_t{0x7FF} << 52) | (uint64_t{bits & 0x7FFFFFu} << 29);
    double d;
    std::memcpy(&d, &wide, sizeof d);
    return PyFloat_FromDouble(d);
  }
  if (std::isinf(value)) return PyFloat_FromDouble(static_cast<double>(value));
  char text[32];
  const char *end = std::to_chars(text, text + sizeof text, value).ptr;
  double wide = static_cast<double>(value);
  std::from_chars(text, end, wide);
  return PyFloat_FromDouble(wide);
}

// DateCache: datetime.date objects by day number, so that a table's recurring dates share one object
// each (a direct-mapped table: a miss replaces the entry).
class DateCache {
 public:
  DateCache() = default;
  DateCache(const DateCache &) = delete;
  DateCache &operator=(const DateCache &) = delete;
  ~DateCache() {
    for (Entry &e : entries_) Py_XDECREF(e.date);
  }
  PyObject *Get(const dezhost::Date &d) {
    const int64_t days = dezhost::DaysFromCivil(d.year, d.month, d.day);
    Entry &e = entries_[static_cast<uint64_t>(days) % kSize];
    if (e.date == nullptr || e.days != days) {
      PyObject *made = PyDate_FromDate(d.year, d.month, d.day);
      if (made == nullptr) return nullptr;
      Py_XDECREF(e.date);
      e.date = made;
      e.days = days;
    }
    Py_INCREF(e.date);
    return e.date;
  }

 private:
  static constexpr size_t kSize = 4096;
  struct Entry {
    int64_t days = 0;
    PyObject *date = nullptr;
  };
  Entry entries_[kSize];
};

// MakeValue: one value as a new Python object; null when Python failed (its error is set).
PyObject *MakeValue(const dezhost::Value &value, PyTable &table, DateCache &dates) {
  switch (value.type) {
    case dezhost::ValueType::kText:
      return table.Text(table.codec().Decode(value.text));
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64:
      return PyLong_FromLongLong(value.integer);
    case dezhost::ValueType::kFloat32:
      return Float32(value.real32);
    case dezhost::ValueType::kFloat64:
      return PyFloat_FromDouble(value.real);
    case dezhost::ValueType::kDate:
      return dates.Get(value.date);
    case dezhost::ValueType::kTime:
      return PyTime_FromTime(value.time.hour, value.time.minute, value.time.second, 0);
    default:
      Py_INCREF(Py_None);
      return Py_None;
  }
}

// TupleSink: each delivered record as a tuple (or a dict keyed by output name), appended to a list.
// Values of fields that are not picked, and of records before the offset, are never decoded.
class TupleSink final : public dezhost::RecordSink {
 public:
  TupleSink(PyTable &table, Pick &pick, PyObject *keys, DateCache &dates)
      : table_(table), pick_(pick), keys_(keys), dates_(dates), values_(pick.columns.size(), nullptr) {}
  ~TupleSink() override { Clear(); }
  TupleSink(const TupleSink &) = delete;
  TupleSink &operator=(const TupleSink &) = delete;

  void Start(PyObject *out) { out_ = out; }

  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field >= pick_.slotOf.size() || pick_.skipping()) return;
    const int place = pick_.slotOf[field];
    if (place < 0) return;
    PyObject *made = table_.forced(field) ? MakeValue(table_.Adjust(field, value), table_, dates_)
                                          : MakeValue(value, table_, dates_);
    if (made == nullptr) throw py::error_already_set();
    PyObject *&slot = values_[static_cast<size_t>(place)];
    Py_XDECREF(slot);
    slot = made;
  }
  bool OnRecordEnd() override {
    if (!pick_.Ended()) return true;
    const size_t width = values_.size();
    PyObject *record;
    if (keys_ != nullptr) {
      record = PyDict_New();
      if (record == nullptr) throw py::error_already_set();
      for (size_t i = 0; i < width; ++i) {
        PyObject *v = values_[i] != nullptr ? values_[i] : Py_None;
        if (PyDict_SetItem(record, PyTuple_GET_ITEM(keys_, static_cast<Py_ssize_t>(i)), v) != 0) {
          Py_DECREF(record);
          throw py::error_already_set();
        }
      }
      Clear();
    } else {
      record = PyTuple_New(static_cast<Py_ssize_t>(width));
      if (record == nullptr) throw py::error_already_set();
      for (size_t i = 0; i < width; ++i) {
        PyObject *v = values_[i];
        if (v == nullptr) {
          v = Py_None;
          Py_INCREF(v);
        }
        PyTuple_SET_ITEM(record, static_cast<Py_ssize_t>(i), v);
        values_[i] = nullptr;
      }
      // Its values hold no references to other objects: the collector, which would untrack such a
      // tuple at its first pass anyway, need not walk it in each collection of the young.
      PyObject_GC_UnTrack(record);
    }
    const int appended = PyList_Append(out_, record);
    Py_DECREF(record);
    if (appended != 0) throw py::error_already_set();
    replaced_ += table_.codec().TakeReplaced();
    return !pick_.full();
  }
  void OnRecordDropped() override {
    Clear();
    table_.codec().TakeReplaced();  // a record not delivered: neither are its replacements
  }
  uint64_t TakeReplaced() {
    const uint64_t n = replaced_;
    replaced_ = 0;
    return n;
  }

 private:
  void Clear() {
    for (PyObject *&v : values_) {
      Py_XDECREF(v);
      v = nullptr;
    }
  }

  PyTable &table_;
  Pick &pick_;
  PyObject *keys_;  // a tuple of the output names for dicts, or null for tuples
  DateCache &dates_;
  std::vector<PyObject *> values_;
  PyObject *out_ = nullptr;
  uint64_t replaced_ = 0;
};

class CountSink final : public dezhost::RecordSink {
 public:
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override { return true; }
};

// Batches: the records of a table in order, a list of up to kBatchRecords at a time, by record ranges
// that follow one another from 0 (which deliver exactly what one whole Read delivers). At the end of
// the data it warns as the tool does, once.
class Batches {
 public:
  Batches(std::shared_ptr<PyTable> table, Pick pick, bool asDict)
      : table_(std::move(table)),
        pick_(std::make_unique<Pick>(std::move(pick))),
        dates_(std::make_unique<DateCache>()) {
    if (asDict) {
      keys_ = py::tuple(static_cast<py::ssize_t>(pick_->columns.size()));
      for (size_t i = 0; i < pick_->columns.size(); ++i) {
        PyObject *key = table_->Text(table_->names()[pick_->columns[i]]);
        if (key == nullptr) throw py::error_already_set();
        PyTuple_SET_ITEM(keys_.ptr(), static_cast<py::ssize_t>(i), key);
      }
    }
    sink_ = std::make_unique<TupleSink>(*table_, *pick_, asDict ? keys_.ptr() : nullptr, *dates_);
    done_ = pick_->limit == 0;
  }

  py::list Next() {
    while (!done_) {
      py::list batch = Fill();
      if (!batch.empty()) return batch;
    }
    if (!warned_) {
      warned_ = true;
      // In the tool's order: the characters, then the end of the data.
      // Iterated by itertools.chain: the innermost Python frame is the caller's loop.
      table_->WarnReplaced(sink_->TakeReplaced(), 1);
      if (accounting_) table_->WarnReading(*accounting_, 1);
    }
    throw py::stop_iteration();
  }

 private:
  py::list Fill() {
    auto held = table_->Hold();
    py::list batch;
    sink_->Start(batch.ptr());
    dezhost::Table &t = table_->table();
    const uint32_t length = table_->RecordLength();
    if (length == 0) {
      const dezhost::ReadResult result = t.Read(*sink_);
      if (!result.stopped) accounting_ = result.accounting;
      done_ = true;
      return batch;
    }
    dezhost::RecordRange range;
    range.recordLength = length;
    range.start = static_cast<uint32_t>(next_);
    range.end = next_ + uint64_t{length} * kBatchRecords;
    const dezhost::ReadResult result = t.ReadRange(*sink_, range);
    next_ = range.end;
    if (result.stopped) {
      done_ = true;
    } else if (result.endOfData || next_ > UINT32_MAX) {
      done_ = true;
      dezhost::ReadResult whole = result;
      whole.records = pick_->seen;
      whole.endOfData = true;
      accounting_ = t.Account(whole, length);
    }
    return batch;
  }

  // Held by pointer: the sink refers to them, and pybind11 moves a Batches into its Python object.
  std::shared_ptr<PyTable> table_;
  std::unique_ptr<Pick> pick_;
  py::tuple keys_;
  std::unique_ptr<DateCache> dates_;
  std::unique_ptr<TupleSink> sink_;
  uint64_t next_ = 0;
  bool done_ = false;
  bool warned_ = false;
  std::optional<dezhost::RecordAccounting> accounting_;  // once the reading met the end of the data
};

// Column: one field's values gathered for numpy. Numbers in their own width with a mask of the missing
// ones; texts as UTF-8 in one buffer with end offsets.
struct Column {
  dezhost::ValueType type = dezhost::ValueType::kNull;
  std::vector<int32_t> int32s;
  std::vector<int64_t> int64s;
  std::vector<float> float32s;
  std::vector<double> float64s;
  std::vector<int64_t> days;     // kDate: days since 1970-01-01, NaT (INT64_MIN) when missing
  std::vector<int32_t> seconds;  // kTime: seconds since midnight
  std::vector<uint8_t> missing;
  std::string text;
  std::vector<size_t> textEnds;
};

std::vector<Column> EmptyColumns(const PyTable &table, const Pick &pick) {
  std::vector<Column> columns(pick.columns.size());
  for (size_t i = 0; i < columns.size(); ++i) columns[i].type = table.kinds()[pick.columns[i]];
  return columns;
}

// ColumnSink: the picked fields of the delivered records, by column. Safe without the GIL.
class ColumnSink final : public dezhost::RecordSink {
 public:
  ColumnSink(std::vector<Column> &columns, const PyTable &table, dezhost::TextCodec &codec, Pick &pick)
      : columns_(columns), table_(table), codec_(codec), pick_(pick) {
    seen_.assign(columns.size(), 0);
  }
  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field >= pick_.slotOf.size() || pick_.skipping()) return;
    const int place = pick_.slotOf[field];
    if (place < 0) return;
    Add(static_cast<size_t>(place), table_.forced(field) ? table_.Adjust(field, value) : value);
  }
  bool OnRecordEnd() override {
    if (!pick_.Ended()) return true;
    // A field the filter sent no value for in this record is missing.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (seen_[i] == 0) Add(i, dezhost::Value{});
      seen_[i] = 0;
    }
    replaced_ += codec_.TakeReplaced();
    return !pick_.full();
  }
  void OnRecordDropped() override {
    codec_.TakeReplaced();
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (seen_[i] == 0) continue;
      Column &c = columns_[i];
      c.missing.pop_back();
      switch (c.type) {
        case dezhost::ValueType::kInt32:
          c.int32s.pop_back();
          break;
        case dezhost::ValueType::kInt64:
          c.int64s.pop_back();
          break;
        case dezhost::ValueType::kFloat32:
          c.float32s.pop_back();
          break;
        case dezhost::ValueType::kFloat64:
          c.float64s.pop_back();
          break;
        case dezhost::ValueType::kDate:
          c.days.pop_back();
          break;
        case dezhost::ValueType::kTime:
          c.seconds.pop_back();
          break;
        case dezhost::ValueType::kText:
          c.textEnds.pop_back();
          c.text.resize(c.textEnds.empty() ? 0 : c.textEnds.back());
          break;
        default:
          break;
      }
      seen_[i] = 0;
    }
  }
  uint64_t replaced() const { return replaced_; }

 private:
  void Add(size_t place, const dezhost::Value &value) {
    Column &c = columns_[place];
    seen_[place] = 1;
    // A value whose type is not its column's (a date column's stray text, met only when the files
    // changed since the kinds were decided) is missing.
    const bool none = value.type != c.type;
    c.missing.push_back(none ? 1 : 0);
    switch (c.type) {
      case dezhost::ValueType::kInt32:
        c.int32s.push_back(none ? 0 : static_cast<int32_t>(value.integer));
        break;
      case dezhost::ValueType::kInt64:
        c.int64s.push_back(none ? 0 : value.integer);
        break;
      case dezhost::ValueType::kFloat32:
        c.float32s.push_back(none ? std::numeric_limits<float>::quiet_NaN() : value.real32);
        break;
      case dezhost::ValueType::kFloat64:
        c.float64s.push_back(none ? std::numeric_limits<double>::quiet_NaN() : value.real);
        break;
      case dezhost::ValueType::kText:
        if (!none) c.text.append(codec_.Decode(value.text));
        c.textEnds.push_back(c.text.size());
        break;
      case dezhost::ValueType::kDate:
        c.days.push_back(none ? INT64_MIN : dezhost::DaysFromCivil(value.date.year, value.date.month, value.date.day));
        break;
      case dezhost::ValueType::kTime:
        c.seconds.push_back(none ? 0 : value.time.hour * 3600 + value.time.minute * 60 + value.time.second);
        break;
      default:
        break;
    }
  }

  std::vector<Column> &columns_;
  const PyTable &table_;
  dezhost::TextCodec &codec_;
  Pick &pick_;
  std::vector<uint8_t> seen_;
  uint64_t replaced_ = 0;
};

template <typename T>
py::array_t<T> ToArray(std::vector<T> &&values) {
  auto *held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(held->size())}, {sizeof(T)}, held->data(), owner);
}

template <typename T>
void Append(std::vector<T> &to, const std::vector<T> &from) {
  to.insert(to.end(), from.begin(), from.end());
}

void AppendColumn(Column &to, const Column &from) {
  Append(to.int32s, from.int32s);
  Append(to.int64s, from.int64s);
  Append(to.float32s, from.float32s);
  Append(to.float64s, from.float64s);
  Append(to.days, from.days);
  Append(to.seconds, from.seconds);
  Append(to.missing, from.missing);
  const size_t base = to.text.size();
  to.text.append(from.text);
  for (const size_t end : from.textEnds) to.textEnds.push_back(base + end);
}

// Tables below this size are read by one Read: the threads would cost more than they save.
constexpr int64_t kSplitBytes = int64_t{8} << 20;
constexpr unsigned kMaxThreads = 8;

struct ColumnsRead {
  std::vector<Column> columns;
  uint64_t replaced = 0;                                // characters replaced in the delivered values
  std::optional<dezhost::RecordAccounting> accounting;  // when the reading met the end of the data
};

// ReadSequential: one Read through `pick`, which may stop it at its limit.
ColumnsRead ReadSequential(PyTable &self, Pick &pick) {
  ColumnsRead out;
  out.columns = EmptyColumns(self, pick);
  ColumnSink sink(out.columns, self, self.codec(), pick);
  self.codec().TakeReplaced();
  const dezhost::ReadResult result = self.table().Read(sink);
  if (!result.stopped) out.accounting = result.accounting;
  out.replaced = sink.replaced();
  return out;
}

// ReadColumns: the picked values of the delivered records, by column. A large table without offset or
// limit is read in record ranges by several threads, each with its own Table and codec; ranges that
// follow one another from 0 deliver what one Read delivers, up to and including the first that meets
// the end of the data. Runs without the GIL.
ColumnsRead ReadColumns(PyTable &self, uint32_t recordLength, Pick &pick) {
  dezhost::Table &t = self.table();
  const int64_t size = t.dataSize();
  const unsigned threads = std::min(kMaxThreads, dezhost::UsableCpus());
  if (recordLength == 0 || size < kSplitBytes || threads < 2 || pick.picksRecords()) return ReadSequential(self, pick);
  const uint64_t records = static_cast<uint64_t>(size) / recordLength + 1;
  const uint64_t perRange = std::max<uint64_t>(16384, records / (threads * 4) + 1);
  const uint64_t rangeBytes = perRange * recordLength;
  const size_t ranges = static_cast<size_t>(static_cast<uint64_t>(size) / rangeBytes + 1);
  if (rangeBytes * ranges > UINT32_MAX) return ReadSequential(self, pick);
  struct Part {
    std::vector<Column> columns;
    dezhost::ReadResult result;
    Pick pick;
    bool done = false;
    uint64_t replaced = 0;  // characters its records' texts had replaced
  };
  std::vector<Part> parts(ranges);
  auto readPart = [&](dezhost::Table &from, dezhost::TextCodec &codec, size_t i) {
    Part &part = parts[i];
    part.pick = pick;
    part.columns = EmptyColumns(self, pick);
    ColumnSink sink(part.columns, self, codec, part.pick);
    dezhost::RecordRange range;
    range.recordLength = recordLength;
    range.start = static_cast<uint32_t>(i * rangeBytes);
    range.end = i + 1 == ranges ? UINT64_MAX : (i + 1) * rangeBytes;
    codec.TakeReplaced();
    part.result = from.ReadRange(sink, range);
    part.replaced = sink.replaced();
    part.done = true;
  };
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::string ignored;
    auto codec = dezhost::TextCodec::Create(self.encoding(), &ignored);
    dezhost::OpenError error;
    // A twin, not a new open: it keeps the date and time columns this table decided.
    auto own = codec ? t.Twin(&error) : nullptr;
    if (!own) return;  // the ranges it would have read are read below, one by one
    for (size_t i = next++; i < ranges; i = next++) readPart(*own, *codec, i);
  };
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < threads; ++k) pool.emplace_back(work);
  for (std::thread &th : pool) th.join();

  ColumnsRead out;
  out.columns = EmptyColumns(self, pick);
  dezhost::ReadResult whole;
  for (size_t i = 0; i < ranges; ++i) {
    Part &part = parts[i];
    if (!part.done) readPart(t, self.codec(), i);
    for (size_t c = 0; c < out.columns.size(); ++c) AppendColumn(out.columns[c], part.columns[c]);
    part.columns.clear();
    out.replaced += part.replaced;
    whole.records += part.result.records;
    if (part.result.endOfData || i + 1 == ranges) {
      whole.endOfData = true;
      whole.cutRecord = part.result.cutRecord;
      whole.endPosition = part.result.endPosition;
      break;
    }
  }
  out.accounting = t.Account(whole, recordLength);
  return out;
}

// NumpyColumns: {name: (values, mask)} per column; mask is a bool array, True where the value is missing.
py::dict NumpyColumns(PyTable &self, const Pick &pick, std::vector<Column> &columns) {
  py::dict out;
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    py::array_t<bool> mask(static_cast<py::ssize_t>(c.missing.size()));
    if (!c.missing.empty()) std::memcpy(mask.mutable_data(), c.missing.data(), c.missing.size());
    py::object values;
    switch (c.type) {
      case dezhost::ValueType::kInt32:
        values = ToArray(std::move(c.int32s));
        break;
      case dezhost::ValueType::kInt64:
        values = ToArray(std::move(c.int64s));
        break;
      case dezhost::ValueType::kFloat32:
        values = ToArray(std::move(c.float32s));
        break;
      case dezhost::ValueType::kFloat64:
        values = ToArray(std::move(c.float64s));
        break;
      case dezhost::ValueType::kDate:
        values = ToArray(std::move(c.days)).attr("view")("datetime64[D]");
        break;
      default: {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(c.missing.size())};
        py::array objects(py::dtype("O"), shape, std::vector<py::ssize_t>{});
        auto **slots = static_cast<PyObject **>(objects.mutable_data());
        size_t begin = 0;
        for (size_t r = 0; r < c.missing.size(); ++r) {
          PyObject *item;
          if (c.missing[r] != 0 || (c.type != dezhost::ValueType::kText && c.type != dezhost::ValueType::kTime)) {
            item = Py_None;
            Py_INCREF(item);
          } else if (c.type == dezhost::ValueType::kTime) {
            const int32_t at = c.seconds[r];
            item = PyTime_FromTime(at / 3600, at / 60 % 60, at % 60, 0);
            if (item == nullptr) throw py::error_already_set();
          } else {
            const size_t end = c.textEnds[r];
            item = self.Text(std::string_view(c.text.data() + begin, end - begin));
            if (item == nullptr) throw py::error_already_set();
          }
          if (c.type == dezhost::ValueType::kText) begin = c.textEnds[r];
          Py_XDECREF(slots[r]);
          slots[r] = item;
        }
        values = std::move(objects);
        break;
      }
    }
    out[py::reinterpret_steal<py::object>(self.Text(self.names()[pick.columns[i]]))] = py::make_tuple(values, mask);
  }
  return out;
}

py::dict ToNumpy(PyTable &self, const std::vector<size_t> &columns, uint64_t offset, uint64_t limit) {
  auto held = self.Hold();
  Pick pick = self.MakePick(columns, offset, limit);
  const uint32_t recordLength = self.RecordLength();
  ColumnsRead read;
  if (limit > 0) {
    py::gil_scoped_release unlocked;
    read = ReadColumns(self, recordLength, pick);
  } else {
    read.columns = EmptyColumns(self, pick);
  }
  held.unlock();  // warnings run Python code, which may use the table
  // Called from Table.to_numpy or to_pandas: the caller is one frame further out.
  self.WarnReplaced(read.replaced, 2);
  if (read.accounting) self.WarnReading(*read.accounting, 2);
  return NumpyColumns(self, pick, read.columns);
}

// RangeColumns: the picked values of the records that start in record slots [first, end) of the
// data (end 0: to the end of the data), without warnings: a part of a table read in several pieces
// (Dask's partitions). Returns (columns, records delivered, characters replaced).
py::tuple RangeColumns(PyTable &self, const std::vector<size_t> &columns, uint32_t recordLength, uint64_t first,
                       uint64_t end) {
  Pick pick = self.MakePick(columns, 0, kNoLimit);
  ColumnsRead read;
  read.columns = EmptyColumns(self, pick);
  if (uint64_t{recordLength} * first > UINT32_MAX) throw py::value_error("record range past the format's 4 GiB");
  auto held = self.Hold();
  dezhost::Table &t = self.table();
  {
    py::gil_scoped_release unlocked;
    ColumnSink sink(read.columns, self, self.codec(), pick);
    self.codec().TakeReplaced();
    if (recordLength == 0) {
      t.Read(sink);
    } else {
      dezhost::RecordRange range;
      range.recordLength = recordLength;
      range.start = static_cast<uint32_t>(uint64_t{recordLength} * first);
      range.end = end == 0 ? UINT64_MAX : uint64_t{recordLength} * end;
      t.ReadRange(sink, range);
    }
    read.replaced = sink.replaced();
  }
  return py::make_tuple(NumpyColumns(self, pick, read.columns), pick.passed, read.replaced);
}

// Partitions: the records delivered in each piece of `per` record slots, by one reading that decodes
// nothing, and the accounting of that reading (for its warnings). The pieces end with the one in
// which the data ends.
class PartitionSink final : public dezhost::RecordSink {
 public:
  PartitionSink(const dezhost::Table &table, uint32_t length, uint64_t per)
      : table_(table), length_(length), per_(per) {}
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override {
    // The cursor has passed the record: it started one record length before.
    const uint64_t after = table_.position();
    const uint64_t start = after >= length_ ? after - length_ : 0;
    const uint64_t piece = start / length_ / per_;
    if (counts_.size() <= piece) counts_.resize(piece + 1, 0);
    ++counts_[piece];
    return true;
  }
  std::vector<uint64_t> counts_;

 private:
  const dezhost::Table &table_;
  uint64_t length_;
  uint64_t per_;
};

py::tuple Partitions(PyTable &self, uint64_t per) {
  auto held = self.Hold();
  const uint32_t length = self.RecordLength();
  dezhost::Table &t = self.table();
  dezhost::ReadResult result;
  std::vector<uint64_t> counts;
  {
    py::gil_scoped_release unlocked;
    if (length == 0) {
      CountSink sink;
      result = t.Read(sink);
      counts.push_back(result.records);
    } else {
      PartitionSink sink(t, length, per);
      result = t.Read(sink);
      counts = std::move(sink.counts_);
      // The piece of the last slot before the end: the last piece reads on to the end of the data.
      const uint64_t endOffset = result.accounting.endOffset;
      const uint64_t last = endOffset > 0 ? (endOffset - 1) / length / per : 0;
      if (counts.size() < last + 1) counts.resize(last + 1, 0);
      if (counts.empty()) counts.push_back(0);
    }
  }
  held.unlock();
  self.WarnReading(result.accounting, 2);
  return py::make_tuple(counts, length);
}

py::object OrNone(bool known, uint64_t n) { return known ? py::object(py::int_(n)) : py::object(py::none()); }

// Info: what `dez info --format json` says of the table, under the same keys.
py::dict Info(PyTable &self) {
  auto held = self.Hold();
  dezhost::Table &t = self.table();
  dezhost::ReadResult result;
  {
    py::gil_scoped_release unlocked;
    CountSink sink;
    result = t.Read(sink);
  }
  const dezhost::RecordAccounting &a = result.accounting;
  using Ending = dezhost::RecordAccounting::Ending;
  const bool known = a.recordLength > 0;
  const bool endsAtSlot =
      a.ending == Ending::kEndMark || a.ending == Ending::kCutRecord || a.ending == Ending::kAddressLimit;
  const char *end = dezhost::EndingName(a.ending);
  py::dict out;
  out["table"] = self.PathText();
  out["format"] = t.formatName();
  out["filter_id"] = t.filterId();
  out["fields"] = t.fields().size();
  out["records"] = a.delivered;
  out["skipped"] = OrNone(known, a.skipped);
  out["end"] = end;
  out["end_record"] = OrNone(known && endsAtSlot, a.endSlot + 1);
  out["records_after_end"] = OrNone(known, a.afterEnd);
  out["data_file"] = FsText(t.dataPath());
  out["data_size"] = a.dataSize;
  out["record_length"] = OrNone(known, a.recordLength);
  out["slots"] = OrNone(known, a.slots);
  out["trailing_bytes"] = OrNone(known, a.trailingBytes);
  return out;
}

uint64_t Count(PyTable &self) {
  auto held = self.Hold();
  dezhost::Table &t = self.table();
  py::gil_scoped_release unlocked;
  CountSink sink;
  return t.Read(sink).records;
}

uint64_t LimitOf(const py::object &limit) {
  if (limit.is_none()) return kNoLimit;
  return limit.cast<uint64_t>();
}

// Versions: what `dez --version` prints: dez, libdezhost, the filter, and the library of each writer
// of the format table, as that library reports itself.
py::dict Versions() {
  MakeHostGlobal();
  py::dict out;
  out["dez"] = DEZ_VERSION_STRING;
  out["libdezhost"] = dezhost::Version();
  const dezhost::FilterIdentity filter = dezhost::LoadedFilter();
  out["filter_id"] = filter.id;
  out["filter_path"] = FsText(filter.path);
  if (!filter.error.empty()) out["filter_error"] = filter.error;
  py::dict libraries;
  for (const dez::FormatRow &row : dez::Formats()) {
    if (row.writer == nullptr || row.writer->version == nullptr || libraries.contains(row.library)) continue;
    libraries[py::str(row.library)] = row.writer->version();
  }
  out["libraries"] = libraries;
  return out;
}

// TablesOf: the definition files that the arguments name, as dez export finds them (a directory's,
// sorted); a data file given for a table, a directory without tables or one that cannot be listed
// raise the tool's message as a dez.DefinitionError or dez.Error.
std::vector<py::str> TablesOf(const std::vector<std::string> &arguments) {
  std::vector<std::string> tables;
  try {
    tables = dez::TableArguments(arguments);
  } catch (const dez::Refused &refused) {
    Raise(refused.refusal == dez::Refusal::kDataFile ? Registered().definition : Registered().other, refused.what());
  }
  std::vector<py::str> out;
  for (const std::string &table : tables) out.push_back(FsText(table));
  return out;
}

// PyReporter: what an export tells, kept until it returns. A Ctrl-C, which Python's handler only
// notes (and only the main thread hears), is looked for at each progress report and stops this export
// at the next record; exports in other threads go on.
class PyReporter final : public dez::ExportReporter {
 public:
  void Progress(const dez::ProgressFigures &) override {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
      PyErr_Clear();
      interrupted = true;
      stop.store(true);
    }
  }
  void Message(const dez::ExportMessage &message) override { messages.push_back(message); }
  void TableDone(const dez::TableSummary &table) override { tables.push_back(table); }

  std::vector<dez::ExportMessage> messages;
  std::vector<dez::TableSummary> tables;
  bool interrupted = false;
  std::atomic<bool> stop{false};  // the export's (ExportRequest::stop)
};

template <typename T>
std::optional<T> Given(const py::dict &options, const char *key) {
  if (!options.contains(key) || options[key].is_none()) return std::nullopt;
  return options[key].cast<T>();
}

const char *OutcomeName(dez::Outcome outcome) {
  switch (outcome) {
    case dez::Outcome::kConverted:
      return "converted";
    case dez::Outcome::kFailed:
      return "failed";
    case dez::Outcome::kPipeClosed:
      return "pipe closed";
    default:
      return "interrupted";
  }
}

const char *SeverityName(dez::ExportMessage::Severity severity) {
  switch (severity) {
    case dez::ExportMessage::Severity::kNote:
      return "note";
    case dez::ExportMessage::Severity::kWarning:
      return "warning";
    default:
      return "error";
  }
}

// Export: dez export of `tables` into `output` (None: standard output) as `format` (empty: from the
// output), the options checked and named by dez/__init__.py. Runs without the GIL. Returns (status,
// refusal id or None, refusal message, [(severity, path, reason)], [summary dict]).
py::tuple Export(const std::vector<std::string> &tables, const std::optional<std::string> &output,
                 const std::string &format, const py::dict &options) {
  MakeHostGlobal();
  dez::ExportRequest request;
  request.tables = tables;
  request.output = output;
  request.format = format;
  request.encoding = Given<std::string>(options, "encoding").value_or("cp437");
  request.header = Given<bool>(options, "header").value_or(true);
  if (auto d = Given<std::string>(options, "delimiter")) request.delimiter = d->at(0);
  request.nullText = Given<std::string>(options, "null");
  request.crlf = Given<bool>(options, "crlf").value_or(false);
  request.bom = Given<bool>(options, "bom").value_or(false);
  if (auto q = Given<std::string>(options, "quote")) request.quoteAll = *q == "all";
  request.replace = Given<bool>(options, "replace").value_or(false);
  request.busyTimeoutMs = Given<int>(options, "busy_timeout");
  request.numeric = Given<bool>(options, "numeric").value_or(false);
  request.append = Given<bool>(options, "append").value_or(false);
  request.truncate = Given<bool>(options, "truncate").value_or(false);
  request.schema = Given<std::string>(options, "schema");
  request.createSchema = Given<bool>(options, "create_schema").value_or(false);
  request.keepCase = Given<bool>(options, "keep_case").value_or(false);
  request.lockTimeout = Given<double>(options, "lock_timeout");
  request.dialect = Given<std::string>(options, "dialect");
  request.compression = Given<std::string>(options, "compression");
  request.rowGroupRecords = Given<uint64_t>(options, "row_group_size");
  const std::string dates = Given<std::string>(options, "dates").value_or("iso");
  request.tableOptions.dates = dates == "asis" ? dezhost::DatesMode::kAsIs : dezhost::DatesMode::kIso;
  request.tableOptions.centuryFrom = Given<int>(options, "century_from").value_or(1930);
  const std::string order = Given<std::string>(options, "date_order").value_or("mdy");
  request.tableOptions.dateOrder = order == "dmy"   ? dezhost::DateOrder::kDmy
                                   : order == "ymd" ? dezhost::DateOrder::kYmd
                                                    : dezhost::DateOrder::kMdy;
  request.jobs = Given<unsigned>(options, "jobs").value_or(dezhost::UsableCpus());
  request.selection.columns = Given<std::vector<std::string>>(options, "columns").value_or(std::vector<std::string>{});
  request.selection.offset = Given<uint64_t>(options, "offset").value_or(0);
  request.selection.limit = Given<uint64_t>(options, "limit");
  request.nameByFolder = Given<bool>(options, "name_by_folder").value_or(false);
  request.tableName = Given<std::string>(options, "table");

  PyReporter reporter;
  request.stop = &reporter.stop;
  dez::ExportResult result;
  {
    py::gil_scoped_release unlocked;
    result = dez::Export(request, reporter);
  }
  if (reporter.interrupted) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  py::list messages;
  for (const dez::ExportMessage &m : reporter.messages) {
    messages.append(py::make_tuple(SeverityName(m.severity), FsText(m.path), FsText(m.reason)));
  }
  py::list summaries;
  for (const dez::TableSummary &t : result.tables) {
    py::dict summary;
    summary["table"] = FsText(t.table);
    summary["name"] = FsText(t.name);
    summary["outcome"] = OutcomeName(t.outcome);
    summary["warned"] = t.warned;
    summary["destination"] = FsText(t.destination);
    summary["records"] = t.records;
    summary["skipped"] = t.skipped;
    summary["written"] = t.written ? py::object(py::int_(*t.written)) : py::object(py::none());
    summary["line"] = FsText(t.line);
    summaries.append(summary);
  }
  py::object refusal = py::none();
  if (result.refusal) refusal = py::str(dez::RowOf(*result.refusal).id);
  return py::make_tuple(result.status, refusal, FsText(result.message), messages, summaries);
}

}  // namespace

PYBIND11_MODULE(_dez, m) {
  m.doc() = "The compiled core of the dez package; use `import dez`.";
  PyDateTime_IMPORT;

  m.def("_register", [](py::object definition, py::object dataNotFound, py::object file, py::object other,
                        py::object decoding, py::object reading) {
    Classes &classes = Registered();
    classes.definition = std::move(definition);
    classes.dataNotFound = std::move(dataNotFound);
    classes.file = std::move(file);
    classes.other = std::move(other);
    classes.decoding = std::move(decoding);
    classes.reading = std::move(reading);
  });
  m.def("versions", &Versions);
  m.def("tables_of", &TablesOf);
  m.def("export", &Export, py::arg("tables"), py::arg("output"), py::arg("format"), py::arg("options"));
  m.attr("version") = DEZ_VERSION_STRING;

  py::class_<PyTable, std::shared_ptr<PyTable>>(m, "Table")
      .def(py::init<const std::string &, const std::string &, const std::string &, int, const std::string &,
                    const std::vector<std::string> &>(),
           py::arg("path"), py::arg("encoding"), py::arg("dates"), py::arg("century_from"), py::arg("date_order"),
           py::arg("kinds") = std::vector<std::string>{})
      .def("info", &Info)
      .def_property_readonly("path", &PyTable::PathText)
      .def_property_readonly("fields", &PyTable::Fields)
      .def_property_readonly("closed", &PyTable::closed)
      .def("count", &Count)
      .def("close", &PyTable::Close)
      .def("select", &PyTable::Select)
      .def("record_length",
           [](PyTable &self) {
             auto held = self.Hold();
             return self.RecordLength();
           })
      .def(
          "to_numpy",
          [](PyTable &self, const std::vector<size_t> &columns, uint64_t offset, const py::object &limit) {
            return ToNumpy(self, columns, offset, LimitOf(limit));
          },
          py::arg("columns"), py::arg("offset"), py::arg("limit"))
      .def("range_columns", &RangeColumns)
      .def("partitions", &Partitions)
      .def(
          "batches",
          [](std::shared_ptr<PyTable> self, const std::vector<size_t> &columns, uint64_t offset,
             const py::object &limit, bool asDict) {
            Pick pick = self->MakePick(columns, offset, LimitOf(limit));
            self->table();  // a closed table says so now, not at the first record
            return Batches(std::move(self), std::move(pick), asDict);
          },
          py::arg("columns"), py::arg("offset"), py::arg("limit"), py::arg("as_dict"));

  py::class_<Batches>(m, "Batches")
      .def(
          "__iter__", [](Batches &b) -> Batches & { return b; }, py::return_value_policy::reference_internal)
      .def("__next__", &Batches::Next);
}
