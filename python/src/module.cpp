// The dez Python module's compiled core, dez._dez: a Table over the reference host, records as tuples
// of Python values, and whole columns as numpy arrays filled without a Python call per number. The
// pure-Python package (dez/__init__.py) adds the pandas conversion and the documented names.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
// After Python.h, which pybind11 brings.
#include <datetime.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filter/DezFilter.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace py = pybind11;

namespace {

// Records handed to Python per filter call while iterating: enough to amortise the call, small enough
// that stopping early costs little.
constexpr uint32_t kBatchRecords = 4096;

// The Python exception classes, created by dez/__init__.py and registered here at import.
struct Errors {
  py::object definition;    // damaged or empty definition file
  py::object dataNotFound;  // the data file is missing
  py::object file;          // any other failure of a file (an OSError)
  py::object other;         // dez.Error
  py::object replaced;      // dez.EncodingWarning: characters not valid in the encoding were replaced
};
Errors &ErrorClasses() {
  static Errors errors;  // set once at import, under the GIL
  return errors;
}

[[noreturn]] void RaiseOpenError(const std::string &path, const dezhost::OpenError &error) {
  const Errors &classes = ErrorClasses();
  const std::string message = path + ": " + error.reason;
  py::object cls = classes.other;
  py::object instance;
  if (error.filterStatus == DEZ_STATUS_NO_DATA) {
    cls = classes.dataNotFound;
  } else if (error.filterStatus == DEZ_STATUS_DAMAGED || error.filterStatus == DEZ_STATUS_UNREADABLE) {
    cls = classes.definition;
  } else if (error.systemError != 0) {
    // OSError's (errno, strerror, filename) form, so that e.errno and e.filename work.
    cls = classes.file;
    instance = cls(error.systemError, error.reason, path);
  }
  if (!instance) instance = cls(message);
  PyErr_SetObject(cls.ptr(), instance.ptr());
  throw py::error_already_set();
}

// The filter finds its host functions in the process's global scope; Python loads extensions (and
// with them libdezhost) locally, so the host library is made global once before the first table.
void MakeHostGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&dezhost::ValueTypeName), &info) != 0 && info.dli_fname != nullptr) {
      ::dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    }
  });
}

const char *KindName(dezhost::ValueType type) { return dezhost::ValueTypeName(type); }

class PyTable {
 public:
  PyTable(const std::string &path, const std::string &encoding, const std::string &dates, int centuryFrom,
          const std::string &dateOrder)
      : path_(path) {
    MakeHostGlobal();
    raw_ = encoding == "raw" || encoding == "RAW";
    encoding_ = encoding;
    options_.dates = dates == "asis" ? dezhost::DatesMode::kAsIs : dezhost::DatesMode::kIso;
    options_.dateOrder = dateOrder == "dmy"   ? dezhost::DateOrder::kDmy
                         : dateOrder == "ymd" ? dezhost::DateOrder::kYmd
                                              : dezhost::DateOrder::kMdy;
    if (centuryFrom < 0 || centuryFrom > 9900) throw py::value_error("century_from must be in 0-9900");
    options_.centuryFrom = centuryFrom;
    std::string codecError;
    codec_ = dezhost::TextCodec::Create(encoding, &codecError);
    if (!codec_) throw py::value_error(codecError);
    dezhost::OpenError error;
    {
      py::gil_scoped_release unlocked;
      table_ = dezhost::Table::Open(path, &error, options_);
      // The kinds are decided before the first value goes out, on all cores like the tool.
      if (table_ && !table_->DetectKinds(dezhost::UsableCpus())) {
        error.reason = "the table could not be read to find its date and time columns";
        table_.reset();
      }
    }
    if (!table_) RaiseOpenError(path, error);
    for (const dezhost::Field &field : table_->fields()) {
      names_.push_back(std::string(codec_->Decode(field.name)));
    }
    WarnReplaced(codec_->TakeReplaced(), " of the field names");
  }

  // WarnReplaced: the tool's warning, as a dez.EncodingWarning, when `n` characters were replaced.
  void WarnReplaced(uint64_t n, const char *where = "") const {
    if (n == 0) return;
    const std::string message = path_ + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") + where +
                                " not valid in " + encoding_ + " replaced by U+FFFD";
    if (PyErr_WarnEx(ErrorClasses().replaced.ptr(), message.c_str(), 2) != 0) throw py::error_already_set();
  }

  const dezhost::Table &table() const {
    if (!table_) throw py::value_error(path_ + ": the table is closed");
    return *table_;
  }
  dezhost::Table &table() {
    if (!table_) throw py::value_error(path_ + ": the table is closed");
    return *table_;
  }

  py::list Fields() const {
    py::list out;
    const auto &fields = table().fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      out.append(py::make_tuple(names_[i], KindName(fields[i].type), fields[i].width));
    }
    return out;
  }

  const std::vector<std::string> &names() const { return names_; }
  const std::string &path() const { return path_; }
  dezhost::TextCodec &codec() { return *codec_; }
  bool raw() const { return raw_; }
  const std::string &encoding() const { return encoding_; }
  const dezhost::TableOptions &options() const { return options_; }
  void Close() {
    table_.reset();
    recordLength_ = 0;
  }
  bool closed() const { return !table_; }

  // The record length for batched reading, learned once; 0 when the table must be read in one go.
  uint32_t RecordLength() {
    if (!learned_) {
      py::gil_scoped_release unlocked;
      recordLength_ = table().LearnRecordLength();
      learned_ = true;
    }
    return recordLength_;
  }

  uint64_t Count();

 private:
  std::string path_;
  std::unique_ptr<dezhost::TextCodec> codec_;
  std::unique_ptr<dezhost::Table> table_;
  std::vector<std::string> names_;
  uint32_t recordLength_ = 0;
  bool learned_ = false;
  bool raw_ = false;  // texts become the code points of their bytes (latin-1), not decoded UTF-8
  std::string encoding_;
  dezhost::TableOptions options_;
};

// PyValue: one value as a Python object.
PyObject *PyText(std::string_view text, bool raw) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  return raw ? PyUnicode_DecodeLatin1(text.data(), size, nullptr) : PyUnicode_DecodeUTF8(text.data(), size, "replace");
}

py::object PyValue(const dezhost::Value &value, PyTable &table) {
  switch (value.type) {
    case dezhost::ValueType::kText: {
      return py::reinterpret_steal<py::object>(PyText(table.codec().Decode(value.text), table.raw()));
    }
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64:
      return py::reinterpret_steal<py::object>(PyLong_FromLongLong(value.integer));
    case dezhost::ValueType::kFloat32:
      return py::reinterpret_steal<py::object>(PyFloat_FromDouble(static_cast<double>(value.real32)));
    case dezhost::ValueType::kFloat64:
      return py::reinterpret_steal<py::object>(PyFloat_FromDouble(value.real));
    case dezhost::ValueType::kDate:
      return py::reinterpret_steal<py::object>(PyDate_FromDate(value.date.year, value.date.month, value.date.day));
    case dezhost::ValueType::kTime:
      return py::reinterpret_steal<py::object>(
          PyTime_FromTime(value.time.hour, value.time.minute, value.time.second, 0));
    default:
      return py::none();
  }
}

// DaysSinceEpoch: a date as numpy's datetime64[D] counts it.
int64_t DaysSinceEpoch(const dezhost::Date &d) {
  using namespace std::chrono;
  return sys_days(year{d.year} / month{d.month} / day{d.day}).time_since_epoch().count();
}

// TupleSink: each record as a tuple (or a dict keyed by field name), appended to a list.
class TupleSink final : public dezhost::RecordSink {
 public:
  TupleSink(PyTable &table, py::list &out, bool asDict) : table_(table), out_(out), asDict_(asDict) {
    width_ = table.names().size();
    values_.resize(width_);
  }
  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field < width_) values_[field] = PyValue(value, table_);
  }
  bool OnRecordEnd() override {
    if (asDict_) {
      py::dict record;
      for (size_t i = 0; i < width_; ++i) record[py::str(table_.names()[i])] = Take(i);
      out_.append(std::move(record));
    } else {
      py::tuple record(width_);
      for (size_t i = 0; i < width_; ++i) PyTuple_SET_ITEM(record.ptr(), i, Take(i).release().ptr());
      out_.append(std::move(record));
    }
    return true;
  }
  void OnRecordDropped() override {
    for (py::object &v : values_) v = py::object();
  }

 private:
  py::object Take(size_t i) {
    py::object v = std::move(values_[i]);
    values_[i] = py::object();
    return v ? v : py::none();
  }

  PyTable &table_;
  py::list &out_;
  bool asDict_;
  size_t width_;
  std::vector<py::object> values_;
};

// Reader: the records of a table in order, a batch at a time, by record ranges that follow one another
// from 0 (which deliver exactly what one whole Read delivers).
class Reader {
 public:
  Reader(std::shared_ptr<PyTable> table, bool asDict) : table_(std::move(table)), asDict_(asDict) {}

  py::object Next() {
    while (pending_ >= batch_.size()) {
      if (done_) {
        const uint64_t n = replaced_;
        replaced_ = 0;
        table_->WarnReplaced(n);
        throw py::stop_iteration();
      }
      Fill();
      replaced_ += table_->codec().TakeReplaced();
    }
    return batch_[pending_++];
  }

 private:
  void Fill() {
    batch_ = py::list();
    pending_ = 0;
    dezhost::Table &t = table_->table();
    const uint32_t length = table_->RecordLength();
    TupleSink sink(*table_, batch_, asDict_);
    if (length == 0) {
      t.Read(sink);
      done_ = true;
      return;
    }
    dezhost::RecordRange range;
    range.recordLength = length;
    range.start = static_cast<uint32_t>(next_);
    range.end = next_ + uint64_t{length} * kBatchRecords;
    const dezhost::ReadResult result = t.ReadRange(sink, range);
    next_ = range.end;
    if (result.endOfData || next_ > UINT32_MAX) done_ = true;
  }

  std::shared_ptr<PyTable> table_;
  bool asDict_;
  py::list batch_;
  size_t pending_ = 0;
  uint64_t next_ = 0;
  bool done_ = false;
  uint64_t replaced_ = 0;  // characters replaced in the records read so far, warned of at the end
};

class CountSink final : public dezhost::RecordSink {
 public:
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override { return true; }
};

uint64_t PyTable::Count() {
  dezhost::Table &t = table();
  py::gil_scoped_release unlocked;
  CountSink sink;
  return t.Read(sink).records;
}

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

class ColumnSink final : public dezhost::RecordSink {
 public:
  ColumnSink(std::vector<Column> &columns, dezhost::TextCodec &codec) : columns_(columns), codec_(codec) {
    seen_.assign(columns.size(), 0);
  }
  void OnValue(size_t field, const dezhost::Value &value) override {
    if (field >= columns_.size()) return;
    Column &c = columns_[field];
    seen_[field] = 1;
    const bool none = value.type == dezhost::ValueType::kNull;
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
        c.days.push_back(none ? INT64_MIN : DaysSinceEpoch(value.date));
        break;
      case dezhost::ValueType::kTime:
        c.seconds.push_back(none ? 0 : value.time.hour * 3600 + value.time.minute * 60 + value.time.second);
        break;
      default:
        break;
    }
  }
  bool OnRecordEnd() override {
    // A field the filter sent no value for in this record is missing.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (seen_[i] == 0) OnValue(i, dezhost::Value{});
      seen_[i] = 0;
    }
    ++records_;
    return true;
  }
  void OnRecordDropped() override {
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
  uint64_t records() const { return records_; }

 private:
  std::vector<Column> &columns_;
  dezhost::TextCodec &codec_;
  std::vector<uint8_t> seen_;
  uint64_t records_ = 0;
};

template <typename T>
py::array_t<T> ToArray(std::vector<T> &&values) {
  auto *held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(held->size())}, {sizeof(T)}, held->data(), owner);
}

std::vector<Column> EmptyColumns(const dezhost::Table &t) {
  std::vector<Column> columns(t.fields().size());
  for (size_t i = 0; i < columns.size(); ++i) columns[i].type = t.fields()[i].type;
  return columns;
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

// ReadColumns: every record's values, by column. A large table is read in record ranges by several
// threads, each with its own Table and codec; ranges that follow one another from 0 deliver what one
// Read delivers, up to and including the first that meets the end of the data. Runs without the GIL.
std::vector<Column> ReadColumns(PyTable &self, uint32_t recordLength, uint64_t *replaced) {
  dezhost::Table &t = self.table();
  const int64_t size = t.dataSize();
  const unsigned threads = std::min(kMaxThreads, dezhost::UsableCpus());
  if (recordLength == 0 || size < kSplitBytes || threads < 2) {
    std::vector<Column> columns = EmptyColumns(t);
    ColumnSink sink(columns, self.codec());
    t.Read(sink);
    return columns;
  }
  const uint64_t records = static_cast<uint64_t>(size) / recordLength + 1;
  const uint64_t perRange = std::max<uint64_t>(16384, records / (threads * 4) + 1);
  const uint64_t rangeBytes = perRange * recordLength;
  const size_t ranges = static_cast<size_t>(static_cast<uint64_t>(size) / rangeBytes + 1);
  if (rangeBytes * ranges > UINT32_MAX) {
    std::vector<Column> columns = EmptyColumns(t);
    ColumnSink sink(columns, self.codec());
    t.Read(sink);
    return columns;
  }
  struct Part {
    std::vector<Column> columns;
    bool endOfData = false;
    bool done = false;
    uint64_t replaced = 0;  // characters its records' texts had replaced
  };
  std::vector<Part> parts(ranges);
  auto readPart = [&](dezhost::Table &from, dezhost::TextCodec &codec, size_t i) {
    Part &part = parts[i];
    part.columns = EmptyColumns(from);
    ColumnSink sink(part.columns, codec);
    dezhost::RecordRange range;
    range.recordLength = recordLength;
    range.start = static_cast<uint32_t>(i * rangeBytes);
    range.end = i + 1 == ranges ? UINT64_MAX : (i + 1) * rangeBytes;
    codec.TakeReplaced();
    part.endOfData = from.ReadRange(sink, range).endOfData;
    part.replaced = codec.TakeReplaced();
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

  std::vector<Column> columns = EmptyColumns(t);
  for (size_t i = 0; i < ranges; ++i) {
    Part &part = parts[i];
    if (!part.done) readPart(t, self.codec(), i);
    for (size_t c = 0; c < columns.size(); ++c) AppendColumn(columns[c], part.columns[c]);
    part.columns.clear();
    *replaced += part.replaced;
    if (part.endOfData) break;
  }
  return columns;
}

// ToNumpy: {name: (values, mask)} per column; mask is a bool array, True where the value is missing.
py::dict ToNumpy(PyTable &self) {
  const uint32_t recordLength = self.RecordLength();
  self.codec().TakeReplaced();
  uint64_t replaced = 0;
  std::vector<Column> columns;
  {
    py::gil_scoped_release unlocked;
    columns = ReadColumns(self, recordLength, &replaced);
  }
  // A table read by one Read left its count in the table's own codec.
  self.WarnReplaced(replaced + self.codec().TakeReplaced());
  py::dict out;
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    py::array_t<bool> mask(static_cast<py::ssize_t>(c.missing.size()));
    std::memcpy(mask.mutable_data(), c.missing.data(), c.missing.size());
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
            item = PyText(std::string_view(c.text.data() + begin, end - begin), self.raw());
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
    out[py::str(self.names()[i])] = py::make_tuple(values, mask);
  }
  return out;
}

py::dict Info(PyTable &self) {
  dezhost::Table &t = self.table();
  py::dict out;
  out["path"] = self.path();
  out["format"] = t.formatName();
  out["filter_id"] = t.filterId();
  out["fields"] = t.fields().size();
  out["data_file"] = t.dataPath();
  out["data_size"] = t.dataSize();
  dezhost::ReadResult result;
  {
    py::gil_scoped_release unlocked;
    CountSink sink;
    result = t.Read(sink);
  }
  const dezhost::RecordAccounting &a = result.accounting;
  static const char *const kEndings[] = {"end of file", "end mark", "cut record", "stopped"};
  out["records"] = result.records;
  out["ending"] = kEndings[static_cast<int>(a.ending)];
  out["record_length"] = a.recordLength;
  out["slots"] = a.slots;
  out["delivered"] = a.delivered;
  out["skipped"] = a.skipped;
  out["end_slot"] = a.endSlot;
  out["after_end"] = a.afterEnd;
  out["trailing_bytes"] = a.trailingBytes;
  out["cut_record"] = result.cutRecord;
  return out;
}

}  // namespace

PYBIND11_MODULE(_dez, m) {
  m.doc() = "The compiled core of the dez package; use `import dez`.";
  PyDateTime_IMPORT;

  m.def("_register_errors",
        [](py::object definition, py::object dataNotFound, py::object file, py::object other, py::object replaced) {
          Errors &errors = ErrorClasses();
          errors.replaced = std::move(replaced);
          errors.definition = std::move(definition);
          errors.dataNotFound = std::move(dataNotFound);
          errors.file = std::move(file);
          errors.other = std::move(other);
        });

  py::class_<PyTable, std::shared_ptr<PyTable>>(m, "Table")
      .def(py::init<const std::string &, const std::string &, const std::string &, int, const std::string &>(),
           py::arg("path"), py::arg("encoding"), py::arg("dates"), py::arg("century_from"), py::arg("date_order"))
      .def("info", &Info)
      .def_property_readonly("path", &PyTable::path)
      .def_property_readonly("fields", &PyTable::Fields)
      .def_property_readonly("closed", &PyTable::closed)
      .def("count", &PyTable::Count)
      .def("close", &PyTable::Close)
      .def("to_numpy", &ToNumpy)
      .def(
          "reader", [](std::shared_ptr<PyTable> self, bool asDict) { return Reader(std::move(self), asDict); },
          py::arg("as_dict") = false);

  py::class_<Reader>(m, "Reader")
      .def(
          "__iter__", [](Reader &r) -> Reader & { return r; }, py::return_value_policy::reference_internal)
      .def("__next__", &Reader::Next);
}
