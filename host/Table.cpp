// Driving the filter for one table: the documented order of entry points, the seven output routines,
// and the decoding of every value by its field's form.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>

#include "definition/DataFileName.h"
#include "host/DezHost.h"
#include "host/FieldForms.h"
#include "host/FileView.h"
#include "host/FilterLibrary.h"
#include "host/HostServices.h"
#include "host/KindScan.h"
#include "host/Kinds.h"
#include "host/Path.h"
#include "records/StatusByte.h"

namespace dezhost {

namespace {

// The first pass of DetectKinds splits the data file into ranges of about this size, several per
// thread, so that threads that finish early take more.
constexpr uint64_t kKindRangeBytes = 1024 * 1024;
constexpr uint64_t kKindRangesPerThread = 4;
// Ranges start where the filter's 32-bit record cursor can name them; the last one reads on to the
// end of the data, which lies within 4 GiB too.
constexpr uint64_t kSplitLimit = uint64_t{1} << 32;
// The filter addresses records by a 32-bit offset: a record that does not end within the first 4 GiB
// of the data file is never read.
constexpr uint64_t kAddressEnd = uint64_t{1} << 32;

// LimitSlot: the offset of the first record of `length` bytes that does not end within the first 4 GiB.
uint64_t LimitSlot(uint32_t length) { return kAddressEnd / length * length; }

std::string DataFileTried(const std::string &path) {
  // The filter reports the data file by the bare stem beside the definition file.
  const size_t component = NameComponentStart(path);
  const size_t dot = ExtensionDotIndex(path);
  if (dot == std::string::npos) return "data file not found (the name has no extension)";
  const std::string stem = path.substr(component, dot - component);
  return "data file not found (tried " + stem + "." + kDataExtensions[0] + ", " + stem + "." + kDataExtensions[1] + ")";
}

// Record ends kept to learn the record length when every record so far followed a skipped one.
constexpr size_t kLengthSamples = 16;
// Status bytes read per sample when a candidate length is checked against it.
constexpr uint64_t kSampleChecks = 4096;

}  // namespace

ValueType ValueTypeOf(uint32_t valueForm, uint32_t numberMode) {
  switch (valueForm) {
    case DEZ_FORM_TEXT:
      return ValueType::kText;
    case DEZ_FORM_INT32:
      return ValueType::kInt32;
    case DEZ_FORM_FOUR_BYTES:
      return ValueType::kFloat32;
    case DEZ_FORM_EIGHT_BYTES:
      return numberMode == DEZ_NUMBER_MODE_REAL ? ValueType::kFloat64 : ValueType::kInt64;
    default:
      return ValueType::kNull;
  }
}

SqlType SqlTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kInt32:
    case ValueType::kInt64:
      return SqlType::kInteger;
    case ValueType::kFloat32:
    case ValueType::kFloat64:
      return SqlType::kReal;
    default:
      return SqlType::kText;
  }
}

const char *ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kText:
      return "text";
    case ValueType::kInt32:
      return "int32";
    case ValueType::kInt64:
      return "int64";
    case ValueType::kFloat32:
      return "float32";
    case ValueType::kFloat64:
      return "float64";
    case ValueType::kDate:
      return "date";
    case ValueType::kTime:
      return "time";
    default:
      return "none";
  }
}

const char *SqlTypeName(SqlType type) {
  switch (type) {
    case SqlType::kInteger:
      return "INTEGER";
    case SqlType::kReal:
      return "REAL";
    default:
      return "TEXT";
  }
}

struct Table::Impl {
  enum class Mode { kAll, kLearn, kRange, kPull };

  explicit Impl(const TableOptions &tableOptions) : options(tableOptions), cache(tableOptions.access) {}
  ~Impl() {
    if (stream != nullptr) {
      HostFile *file = nullptr;
      lib->localDown(stream, &file);
    }
    // The filter hands the definition file back unclosed; it is ours to close.
    if (defView != nullptr) cache.CloseView(defView);
    if (proc != nullptr) lib->freeProc(proc);
  }

  // The output routines; UserWord1 is the Impl.
  static int32_t OnBreak(int32_t kind, uint32_t position, void *u1, void * /*u2*/) {
    return static_cast<Impl *>(u1)->Break(kind, position);
  }
  static void OnCell(const void *value, void *u1, void * /*u2*/) { static_cast<Impl *>(u1)->Cell(value); }
  static void OnFieldDef(const void *info, void *u1, void * /*u2*/) { static_cast<Impl *>(u1)->FieldDef(info); }
  static void OnFieldDefsBegin(void * /*u1*/, void * /*u2*/) {}
  static void OnFieldDefsEnd(void * /*u1*/, void * /*u2*/) {}
  static void OnSectionKind(int32_t, int32_t, int32_t, void * /*u1*/, void * /*u2*/) {}
  static void OnSectionParam(int32_t, uint32_t, int32_t, int32_t, void * /*u1*/, void * /*u2*/) {}

  void FieldDef(const void *raw) {
    FieldInfo info;
    std::memcpy(&info, raw, sizeof info);
    Field field;
    field.name.assign(info.fieldName, strnlen(info.fieldName, sizeof info.fieldName));
    field.width = info.fieldWidth;
    field.precision = info.precision;
    field.type = ValueTypeOf(info.valueForm, info.numberMode);
    field.sqlType = SqlTypeOf(field.type);
    forms.push_back(field.type);
    fields.push_back(std::move(field));
  }

  // CellPlan: what Cell does with the values of one field during a reading, decided when it starts.
  struct CellPlan {
    ValueType form = ValueType::kNull;  // what the values decode to
    ValueType kind = ValueType::kNull;  // the field's type: kDate or kTime turns its texts into those
    bool deliver = false;               // the sink gets them (the first pass through the filter: candidates)
    bool verify = false;                // the guess of the kinds checks them
  };

  void PlanCells() {
    cellPlan.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      CellPlan &p = cellPlan[i];
      p.form = forms[i];
      p.kind = fields[i].type;
      p.deliver = onlyFields.empty() || onlyFields[i] != 0;
      p.verify = verifier != nullptr && mode != Mode::kLearn && i < verifyFields.size() && verifyFields[i] != 0;
    }
  }

  void Cell(const void *raw) {
    const size_t index = cellIndex++;
    if (sink == nullptr || failure || index >= cellPlan.size()) return;
    const CellPlan &p = cellPlan[index];
    if (!p.deliver) return;
    try {
      Value value = DecodeValue(raw, p.form);
      if (p.verify) verifier->OnValue(index, value);
      if (value.type == ValueType::kText && p.kind != ValueType::kText) dateRules.ApplyKind(value, p.kind);
      sink->OnValue(index, value);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  // Drop: the sink forgets the values of the current record.
  void Drop() {
    cellIndex = 0;
    if (verifier != nullptr) verifier->OnRecordDropped();
    if (sink == nullptr || failure) return;
    try {
      sink->OnRecordDropped();
    } catch (...) {
      failure = std::current_exception();
    }
  }

  int32_t Break(int32_t kind, uint32_t position) {
    if (kind == DEZ_BREAK_RECORD && mode == Mode::kLearn) {
      // The cursor has moved past the record from where its search began.
      cellIndex = 0;
      ++result.records;
      NoteMove(position, Position());
      moves.push_back(int64_t{Position()} - position);
      return result.records < static_cast<uint64_t>(learnSample) ? 0 : 1;
    }
    if (kind == DEZ_BREAK_RECORD && mode == Mode::kRange) {
      // With a multiple of the record length this lies before the record's true start, but it grows
      // with the cursor, so ranges still share the records out; the first range takes what lies below 0.
      const int64_t start = std::max<int64_t>(0, int64_t{Position()} - range.recordLength);
      if (static_cast<uint64_t>(start) >= range.end) {
        Drop();
        return 1;
      }
      if (start < int64_t{range.start}) {
        Drop();
        return 0;
      }
    }
    if (kind == DEZ_BREAK_RECORD) {
      NoteMove(position, Position());
      cellIndex = 0;
      ++result.records;
      if (verifier != nullptr) verifier->OnRecordEnd();
      if (sink == nullptr || failure) return 1;
      try {
        if (sink->OnRecordEnd()) return 0;
      } catch (...) {
        failure = std::current_exception();
        return 1;
      }
      result.stopped = true;
      return 1;
    }
    // The end of the data, or a kind this host does not know: either way nothing more is wanted.
    endOfData = true;
    cutCells = cellIndex > 0;
    if (cutCells) Drop();
    cellIndex = 0;
    return 1;
  }

  void ForgetLength() {
    exactLength = 0;
    lengthMultiple = 0;
    sampleCount = 0;
  }

  // NoteMove: a record end of a Read or LearnRecordLength, whose search began at `from` and left the cursor at `to`.
  // When the record at `from` was the one delivered, the move is the record length; otherwise it is a multiple of it,
  // kept to be checked at the end.
  void NoteMove(uint32_t from, uint32_t to) {
    if (exactLength != 0 || to <= from) return;
    const uint64_t move = to - from;
    if (StatusAt(from) == RecordStatus::kDeliver) {
      exactLength = static_cast<uint32_t>(move);
      return;
    }
    lengthMultiple = std::gcd(lengthMultiple, move);
    if (sampleCount < kLengthSamples) samples[sampleCount++] = {from, to};
  }

  // StatusAt: the meaning of the status byte at `offset` of the data file; kEndMark when it has none.
  RecordStatus StatusAt(uint64_t offset) {
    const int byte = cache.ByteAt(dataPath, offset);
    return byte < 0 ? RecordStatus::kEndMark : StatusOf(byte);
  }

  // FitsSamples: every sampled record end agrees with records of `length`: the slots from where its
  // search began were skipped, and the one before the cursor was delivered.
  bool FitsSamples(uint64_t length) {
    for (size_t i = 0; i < sampleCount; ++i) {
      const auto [from, to] = samples[i];
      if ((to - from) % length != 0 || StatusAt(to - length) != RecordStatus::kDeliver) return false;
      const uint64_t skips = (to - from) / length - 1;
      for (uint64_t k = 0; k < std::min(skips, kSampleChecks); ++k) {
        if (StatusAt(to - length * (k + 2)) != RecordStatus::kSkip) return false;
      }
    }
    return true;
  }

  // LearnedLength: the record length the record ends of the last Read showed, or 0. Without a record
  // delivered right where its search began, the largest divisor of every move that fits the samples:
  // a multiple of the length never does (the slot before a delivered record was skipped), and the
  // length itself always does.
  uint32_t LearnedLength() {
    if (exactLength != 0 || lengthMultiple == 0) return exactLength;
    uint64_t best = 0;
    for (uint64_t d = 1; d * d <= lengthMultiple; ++d) {
      if (lengthMultiple % d != 0) continue;
      for (const uint64_t candidate : {lengthMultiple / d, d}) {
        if (candidate > best && candidate >= 3 && FitsSamples(candidate)) best = candidate;
      }
    }
    return static_cast<uint32_t>(best);
  }

  // Run: one VwStreamRead from `start` into `target` in the given mode, or with `one` a single
  // VwStreamReadRecord whose search begins at `start`. The filter is opened again first when the last
  // reading ended at the end of the data: it may have stopped inside a record.
  bool Run(RecordSink *target, Mode how, uint32_t start, bool one = false) {
    if (reopen && StreamOpen() != DEZ_STATUS_OK) return false;
    reopen = false;
    if (!one) {
      uint8_t save[8] = {};
      std::memcpy(save, &start, sizeof start);
      lib->setData(save, proc);
    }
    sink = target;
    mode = how;
    PlanCells();
    rangeRead = how == Mode::kRange;
    cellIndex = 0;
    endOfData = false;
    cutCells = false;
    failure = nullptr;
    result = {};
    {
      ScopedFileCache current(&cache);
      if (one) {
        lib->streamReadRecord(stream, start, proc);
      } else {
        lib->streamRead(stream, proc);
      }
    }
    sink = nullptr;
    mode = Mode::kAll;
    reopen = endOfData;
    return true;
  }

  // DataEnd: where and why the data ended, for a reading whose cursor stopped at `at` in a data file
  // of records of `length` bytes (0: unknown).
  struct DataEnd {
    uint64_t offset = 0;
    RecordAccounting::Ending ending = RecordAccounting::Ending::kEndOfFile;
  };
  DataEnd EndOf(uint32_t at, uint32_t length) {
    using Ending = RecordAccounting::Ending;
    DataEnd end;
    end.offset = at;
    // After a record that ends at 4 GiB the cursor stands at UINT32_MAX, never a record's start; after a
    // skipped one it stays on that record.
    if (at == UINT32_MAX ||
        (length != 0 && at + uint64_t{length} == kAddressEnd && StatusAt(at) == RecordStatus::kSkip)) {
      end.offset = kAddressEnd;
    }
    if (dataSize >= 0 && end.offset >= static_cast<uint64_t>(dataSize)) {
      end.ending = Ending::kEndOfFile;
    } else if (StatusAt(end.offset) == RecordStatus::kEndMark) {
      end.ending = Ending::kEndMark;
    } else if (length != 0 && end.offset == LimitSlot(length) &&
               end.offset + length <= static_cast<uint64_t>(dataSize)) {
      end.ending = Ending::kAddressLimit;
    } else {
      end.ending = Ending::kCutRecord;
    }
    return end;
  }

  // KnownLength: the record length the record ends of this Table showed, else the one the last
  // ReadRange was given (possibly a multiple of it), else 0.
  uint32_t KnownLength() {
    const uint32_t learned = LearnedLength();
    return learned != 0 ? learned : rangeRead ? range.recordLength : 0;
  }

  // Finish: the result of the last Run, the cut record judged as Read reports it.
  ReadResult Finish() {
    ReadResult r = result;
    r.endPosition = Position();
    r.endOfData = endOfData;
    if (failure) std::rethrow_exception(failure);
    if (endOfData && cutCells) {
      r.cutRecord = true;
    } else if (endOfData && dataSize >= 0) {
      // A record the data file cannot supply whole ends the data without a value delivered: the
      // cursor then stands before the end of the file at a record whose status byte does not end it;
      // or past 4 GiB, where records are whole but cannot be addressed.
      const RecordAccounting::Ending ending = EndOf(r.endPosition, KnownLength()).ending;
      r.cutRecord = ending == RecordAccounting::Ending::kCutRecord;
      r.addressLimit = ending == RecordAccounting::Ending::kAddressLimit;
    }
    return r;
  }

  uint32_t Position() const {
    uint8_t save[8] = {};
    lib->getData(save, proc);
    uint32_t pos;
    std::memcpy(&pos, save, sizeof pos);
    return pos;
  }

  int32_t StreamOpen() {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    ScopedFileCache current(&cache);
    const int32_t status = lib->streamOpen(stream, 0, path.c_str(), &info, proc);
    formatName.assign(info.formatName, strnlen(info.formatName, sizeof info.formatName));
    return status;
  }

  // Candidates: the fields DetectKinds looks at.
  std::vector<size_t> Candidates() const {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (forms[i] == ValueType::kText && fields[i].width == 8) candidates.push_back(i);
    }
    return candidates;
  }

  // Scan: the first pass read by the host from the table's files (host/KindScan.cpp), or nothing when
  // the table is one that only the filter's own reading answers exactly (or DEZ_FIRST_PASS is
  // "filter", which tests use to compare the two).
  std::optional<std::vector<ColumnKinds>> Scan(const std::vector<size_t> &candidates, unsigned threads, uint64_t limit,
                                               std::atomic<uint64_t> *looked = nullptr) {
    if (const char *pass = std::getenv("DEZ_FIRST_PASS"); pass != nullptr && std::string_view(pass) == "filter") {
      return std::nullopt;
    }
    if (dataPath.empty()) return std::nullopt;
    const std::unique_ptr<FileBytes> definition = cache.Bytes(path);
    if (definition == nullptr || definition->size() > (uint64_t{1} << 24)) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(definition->size()));
    if (definition->Read(0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) return std::nullopt;
    const std::optional<KindScanPlan> plan = PlanKindScan(bytes, fields, forms, candidates);
    if (!plan) return std::nullopt;
    const std::unique_ptr<FileBytes> data = cache.Bytes(dataPath);
    if (data == nullptr) return std::nullopt;
    return ScanKinds(*plan, *data, candidates, fields.size(), options, threads, limit, looked);
  }

  // Gather: one reading for the first pass, of the whole table or of `range`, into `kinds`; only the
  // candidates' values are decoded. False when the filter could not be opened again.
  bool Gather(KindSink &kinds, const std::vector<size_t> &candidates, const RecordRange *part, ReadResult *r) {
    onlyFields.assign(fields.size(), 0);
    for (const size_t i : candidates) onlyFields[i] = 1;
    if (part == nullptr) {
      reopen = reopen || reads++ > 0;
      exactLength = 0;
      lengthMultiple = 0;
      sampleCount = 0;
    } else {
      ++reads;
      range = *part;
    }
    const bool ran = Run(&kinds, part == nullptr ? Mode::kAll : Mode::kRange, part == nullptr ? 0 : part->start);
    onlyFields.clear();
    if (!ran) return false;
    *r = Finish();
    return true;
  }

  TableOptions options;
  DateRules dateRules{options};
  const FilterLibrary *lib = nullptr;
  FileCache cache;
  std::string path;
  FileView *defView = nullptr;
  FilterProc *proc = nullptr;
  BufStream *stream = nullptr;
  std::vector<Field> fields;
  std::vector<ValueType> forms;     // by field: the type its values decode to, whatever its kind
  std::vector<uint8_t> onlyFields;  // when not empty, the fields delivered (the first pass)
  std::vector<CellPlan> cellPlan;   // by field, for the running reading (PlanCells)
  bool kindsDecided = false;
  // GuessKinds: the kinds guessed, and what Read finds of the whole table meanwhile.
  bool guessing = false;
  std::vector<ValueType> guessed;      // by candidate
  std::unique_ptr<KindSink> verifier;  // while guessing, fed by every Read
  std::vector<uint8_t> verifyFields;   // by field: a candidate
  bool verifiedWhole = false;          // the last Read while guessing read every record
  std::string formatName;
  std::string dataPath;
  int64_t dataSize = -1;
  int reads = 0;
  uint32_t pullPosition = 0;   // ReadNext: where the search for the next record begins
  bool pullEnded = false;      // ReadNext met the end of the data
  uint64_t pullDelivered = 0;  // ReadNext: records delivered since the first call or Rewind
  ReadResult pullEnd;          // and this is what it answered then

  // State of the running Read, LearnRecordLength or ReadRange.
  Mode mode = Mode::kAll;
  bool reopen = false;         // the last reading met the end of the data
  RecordRange range;           // kRange
  bool rangeRead = false;      // the last reading was a ReadRange
  int learnSample = 0;         // kLearn: record ends to sample
  std::vector<int64_t> moves;  // kLearn: how far the cursor moved at each record end
  // kAll and kLearn: what the record ends showed of the record length.
  uint32_t exactLength = 0;     // the record length, once a record end showed it, else 0
  uint64_t lengthMultiple = 0;  // the greatest common divisor of the other moves, 0 for none
  struct Move {
    uint64_t from, to;
  };
  Move samples[kLengthSamples] = {};  // the first of those moves
  size_t sampleCount = 0;
  RecordSink *sink = nullptr;
  size_t cellIndex = 0;
  bool endOfData = false;
  bool cutCells = false;
  std::exception_ptr failure;
  ReadResult result;
};

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

namespace {

// ReadsAsText: whether the file's first bytes (up to 512) are all text, printable characters, tabs,
// line ends or bytes of 0x80 and above. A definition file is binary from its first length word on (its
// small words hold zero bytes), so a refused file that reads as text is some other file, not a damaged
// table.
bool ReadsAsText(HostFile &file) {
  uint8_t head[512];
  uint32_t count = 0;
  if (file.seek(&file, 0, 0) != 0 || file.read(&file, head, sizeof head, &count) != 0 || count == 0) return false;
  for (uint32_t i = 0; i < count && i < sizeof head; ++i) {
    const uint8_t c = head[i];
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F))) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Table> Table::Open(const std::string &path, OpenError *error, const TableOptions &options) {
  OpenError ignored;
  if (error == nullptr) error = &ignored;
  *error = {};
  auto fail = [&](int filterStatus, int systemError, std::string reason) {
    error->filterStatus = filterStatus;
    error->systemError = systemError;
    error->reason = std::move(reason);
    return nullptr;
  };

  std::string loadError;
  const FilterLibrary *lib = LoadFilter(&loadError);
  if (lib == nullptr) return fail(0, 0, loadError);

  // The definition file in any letter case, as the data file is found: DOS-era tables reach Linux as
  // CUSTOMER.DBD or customer.dbd alike.
  struct stat st {};
  std::string found = path;
  if (::stat(path.c_str(), &st) != 0) {
    const int statError = errno;
    const std::vector<std::string> names = statError == ENOENT ? NamesAnyCase(path) : std::vector<std::string>{};
    if (names.size() > 1) {
      std::string listed = names[0];
      for (size_t i = 1; i < names.size(); ++i) listed += (i + 1 < names.size() ? ", " : " and ") + names[i];
      return fail(0, ENOENT, "ambiguous definition file: " + listed + " differ only in letter case");
    }
    if (names.empty()) return fail(0, statError, std::strerror(statError));
    found = std::string(DirectoryPart(path)) + names[0];
    if (::stat(found.c_str(), &st) != 0) return fail(0, errno, std::strerror(errno));
  }
  // Checked once, up front: the filter would take a directory for an unreadable definition file.
  if (S_ISDIR(st.st_mode)) return fail(0, EISDIR, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(0, ENODEV, "not a regular file");

  auto impl = std::make_unique<Impl>(options);
  impl->lib = lib;
  impl->path = found;
  int openError = 0;
  impl->defView = impl->cache.OpenView(found, &openError);
  if (impl->defView == nullptr) return fail(0, openError, std::strerror(openError));

  impl->proc = lib->allocProc();
  if (impl->proc == nullptr) return fail(0, ENOMEM, "out of memory");
  {
    const ScopedThreadBufferOption wholeFile(DefinitionBufferKib(static_cast<uint64_t>(st.st_size)));
    lib->localUp(&impl->defView->ops, &impl->stream, impl->proc);
  }
  if (impl->stream == nullptr) return fail(0, ENOMEM, "out of memory");
  lib->setSoRtn(DEZ_OUT_BREAK, reinterpret_cast<OutRoutine>(&Impl::OnBreak), impl->proc);
  lib->setSoRtn(DEZ_OUT_CELL, reinterpret_cast<OutRoutine>(&Impl::OnCell), impl->proc);
  lib->setSoRtn(DEZ_OUT_FIELD_DEFS_BEGIN, reinterpret_cast<OutRoutine>(&Impl::OnFieldDefsBegin), impl->proc);
  lib->setSoRtn(DEZ_OUT_FIELD_DEF, reinterpret_cast<OutRoutine>(&Impl::OnFieldDef), impl->proc);
  lib->setSoRtn(DEZ_OUT_FIELD_DEFS_END, reinterpret_cast<OutRoutine>(&Impl::OnFieldDefsEnd), impl->proc);
  lib->setSoRtn(DEZ_OUT_SECTION_KIND, reinterpret_cast<OutRoutine>(&Impl::OnSectionKind), impl->proc);
  lib->setSoRtn(DEZ_OUT_SECTION_PARAM, reinterpret_cast<OutRoutine>(&Impl::OnSectionParam), impl->proc);
  lib->setUser(impl.get(), nullptr, impl->proc);

  const int32_t status = impl->StreamOpen();
  switch (status) {
    case DEZ_STATUS_OK:
      break;
    case DEZ_STATUS_DAMAGED:
      if (ReadsAsText(impl->defView->ops)) return fail(status, 0, "not a DataEase 4.x definition file");
      return fail(status, 0, "damaged definition file");
    case DEZ_STATUS_UNREADABLE:
      return fail(status, 0, "empty or unreadable definition file");
    case DEZ_STATUS_NO_DATA:
      if (!impl->cache.ambiguousName().empty()) {
        return fail(status, 0, "ambiguous data file: " + impl->cache.ambiguousName() + " differ only in letter case");
      }
      return fail(status, 0, DataFileTried(found));
    default:
      return fail(status, 0, "the filter refused the table (status " + std::to_string(status) + ")");
  }
  impl->dataPath = impl->cache.lastOpened();
  {
    ScopedFileCache current(&impl->cache);
    lib->streamSection(impl->stream, impl->proc);
  }
  if (impl->fields.empty()) return fail(DEZ_STATUS_DAMAGED, 0, "damaged definition file");
  impl->dataSize = impl->dataPath.empty() ? -1 : impl->cache.SizeOf(impl->dataPath);
  return std::unique_ptr<Table>(new Table(std::move(impl)));
}

const std::string &Table::path() const { return impl_->path; }
const std::vector<Field> &Table::fields() const { return impl_->fields; }
const std::string &Table::formatName() const { return impl_->formatName; }
uint32_t Table::filterId() const { return impl_->lib->filterId; }
const std::string &Table::dataPath() const { return impl_->dataPath; }
int64_t Table::dataSize() const { return impl_->dataSize; }
uint32_t Table::position() const { return impl_->Position(); }
const FileStats &Table::fileStats() const { return impl_->cache.stats(); }

bool Table::DetectKinds(unsigned threads, std::atomic<uint64_t> *looked) {
  Impl &impl = *impl_;
  if (impl.kindsDecided) return true;
  const std::vector<size_t> candidates = impl.Candidates();
  if (impl.options.dates != DatesMode::kIso || candidates.empty()) {
    impl.kindsDecided = true;
    return true;
  }
  const size_t fieldCount = impl.fields.size();
  std::vector<ColumnKinds> kinds(candidates.size());
  std::optional<std::vector<ColumnKinds>> scanned = impl.Scan(candidates, threads, 0, looked);
  bool gathered = scanned.has_value();
  if (scanned) kinds = std::move(*scanned);

  // Split: ranges of records read by this Table and by a twin on each other thread.
  const uint32_t length = !gathered && threads >= 2 && impl.dataSize > 0 ? LearnRecordLength() : 0;
  const uint64_t usable = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(impl.dataSize, 0)), kSplitLimit);
  uint64_t rangeBytes = 0;
  if (length != 0) {
    rangeBytes = std::max<uint64_t>(kKindRangeBytes, usable / (kKindRangesPerThread * threads));
    if (const char *records = std::getenv("DEZ_CHUNK_RECORDS"); records != nullptr && std::atoll(records) > 0) {
      rangeBytes = static_cast<uint64_t>(std::atoll(records)) * length;
    }
    rangeBytes = (rangeBytes + length - 1) / length * length;
  }
  if (length != 0 && rangeBytes < usable) {
    // usable is below 2^32, and so is the count: a size_t even on 32 bits.
    const auto ranges = static_cast<size_t>((usable + rangeBytes - 1) / rangeBytes);
    struct RangeKinds {
      std::vector<ColumnKinds> columns;
      bool done = false;
      bool last = false;  // the reading met the end of the data, or every candidate was out
    };
    std::vector<RangeKinds> results(ranges);
    std::mutex mutex;
    size_t next = 0;
    size_t stopAt = ranges;  // no range after a last one is needed
    bool failed = false;
    auto work = [&](Impl &reader) {
      for (;;) {
        size_t k = 0;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (failed || next >= ranges || next > stopAt) return;
          k = next++;
        }
        RecordRange range;
        range.start = static_cast<uint32_t>(k * rangeBytes);
        range.end = k + 1 == ranges ? UINT64_MAX : (k + 1) * rangeBytes;
        range.recordLength = length;
        KindSink sink(candidates, fieldCount, impl.options);
        ReadResult r;
        bool ran = false;
        try {
          ran = reader.Gather(sink, candidates, &range, &r);
        } catch (...) {
          ran = false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (!ran) {
          failed = true;
          return;
        }
        results[k].columns = sink.columns();
        results[k].done = true;
        if (looked != nullptr)
          looked->fetch_add(std::min<uint64_t>(range.end, usable) - range.start, std::memory_order_relaxed);
        results[k].last = r.endOfData || r.stopped;
        if (results[k].last) stopAt = std::min(stopAt, k);
      }
    };
    std::vector<std::thread> pool;
    const uint64_t helpers = std::min<uint64_t>(threads, ranges) - 1;
    for (uint64_t i = 0; i < helpers; ++i) {
      pool.emplace_back([this, &work] {
        OpenError error;
        // A twin that cannot be opened only takes its thread out of the pass.
        if (std::unique_ptr<Table> twin = Twin(&error)) work(*twin->impl_);
      });
    }
    work(impl);
    for (std::thread &t : pool) t.join();
    gathered = !failed;
    for (size_t k = 0; gathered && k < ranges; ++k) {
      if (!results[k].done) {
        gathered = false;
        break;
      }
      for (size_t c = 0; c < kinds.size(); ++c) kinds[c].Merge(results[k].columns[c]);
      if (results[k].last) break;
    }
    if (!gathered) kinds.assign(candidates.size(), ColumnKinds{});
  }
  if (!gathered) {
    KindSink sink(candidates, fieldCount, impl.options);
    ReadResult r;
    if (!impl.Gather(sink, candidates, nullptr, &r)) return false;
    kinds = sink.columns();
  }
  for (size_t c = 0; c < candidates.size(); ++c) {
    Field &field = impl.fields[candidates[c]];
    field.type = KindOf(kinds[c]);
    field.sqlType = SqlTypeOf(field.type);
    field.kindNote = KindNote(kinds[c], impl.options);
  }
  impl.kindsDecided = true;
  return true;
}

void Table::GuessKinds(uint64_t sample) {
  Impl &impl = *impl_;
  if (impl.kindsDecided) return;
  const std::vector<size_t> candidates = impl.Candidates();
  if (impl.options.dates != DatesMode::kIso || candidates.empty()) {
    impl.kindsDecided = true;
    return;
  }
  std::optional<std::vector<ColumnKinds>> guess = impl.Scan(candidates, 1, std::max<uint64_t>(sample, 1));
  if (!guess) {
    KindSink first(candidates, impl.fields.size(), impl.options, std::max<uint64_t>(sample, 1));
    ReadResult r;
    // A prefix that cannot be read guesses text; the check during the Read decides.
    if (!impl.Gather(first, candidates, nullptr, &r)) first = KindSink(candidates, impl.fields.size(), impl.options);
    guess = first.columns();
  }
  impl.guessed.clear();
  for (size_t c = 0; c < candidates.size(); ++c) {
    Field &field = impl.fields[candidates[c]];
    field.type = KindOf((*guess)[c]);
    field.sqlType = SqlTypeOf(field.type);
    impl.guessed.push_back(field.type);
  }
  impl.verifyFields.assign(impl.fields.size(), 0);
  for (const size_t i : candidates) impl.verifyFields[i] = 1;
  impl.verifier = std::make_unique<KindSink>(candidates, impl.fields.size(), impl.options);
  impl.verifiedWhole = false;
  impl.guessing = true;
  impl.kindsDecided = true;
}

void KindCheck::Append(const KindCheck &later) {
  if (later.columns_ == nullptr) return;
  if (columns_ == nullptr) {
    columns_ = later.columns_;
    return;
  }
  auto merged = std::make_shared<std::vector<ColumnKinds>>(*columns_);
  for (size_t c = 0; c < merged->size() && c < later.columns_->size(); ++c) (*merged)[c].Merge((*later.columns_)[c]);
  columns_ = std::move(merged);
}

KindCheck Table::TakeKindCheck() {
  Impl &impl = *impl_;
  KindCheck check;
  if (impl.verifier == nullptr) return check;
  check.columns_ = std::make_shared<const std::vector<ColumnKinds>>(impl.verifier->columns());
  impl.verifier = std::make_unique<KindSink>(impl.Candidates(), impl.fields.size(), impl.options);
  return check;
}

bool Table::ConfirmKinds(unsigned threads) {
  Impl &impl = *impl_;
  if (!impl.guessing) return true;
  KindCheck whole;
  if (impl.verifier != nullptr)
    whole.columns_ = std::make_shared<const std::vector<ColumnKinds>>(impl.verifier->columns());
  return ConfirmKinds(whole, impl.verifiedWhole, threads);
}

bool Table::ConfirmKinds(const KindCheck &whole, bool complete, unsigned threads) {
  Impl &impl = *impl_;
  if (!impl.guessing) return true;
  impl.guessing = false;
  impl.verifier.reset();
  const std::vector<size_t> candidates = impl.Candidates();
  if (complete && whole.columns_ != nullptr && whole.columns_->size() == candidates.size()) {
    for (size_t c = 0; c < candidates.size(); ++c) {
      Field &field = impl.fields[candidates[c]];
      field.type = KindOf((*whole.columns_)[c]);
      field.sqlType = SqlTypeOf(field.type);
      field.kindNote = KindNote((*whole.columns_)[c], impl.options);
    }
  } else {
    for (const size_t i : candidates) impl.fields[i].type = impl.forms[i];
    impl.kindsDecided = false;
    if (!DetectKinds(threads)) return false;
  }
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (impl.fields[candidates[c]].type != impl.guessed[c]) return false;
  }
  return true;
}

std::unique_ptr<Table> Table::Twin(OpenError *error) const {
  OpenError ignored;
  if (error == nullptr) error = &ignored;
  std::unique_ptr<Table> twin = Open(impl_->path, error, impl_->options);
  if (!twin) return nullptr;
  Impl &other = *twin->impl_;
  if (other.forms != impl_->forms) {
    *error = {};
    error->reason = "the table changed while it was read";
    return nullptr;
  }
  other.fields = impl_->fields;
  other.kindsDecided = impl_->kindsDecided;
  if (impl_->guessing) {
    other.guessing = true;
    other.guessed = impl_->guessed;
    other.verifyFields = impl_->verifyFields;
    other.verifier = std::make_unique<KindSink>(other.Candidates(), other.fields.size(), other.options);
  }
  return twin;
}

ReadResult Table::Read(RecordSink &sink) {
  Impl &impl = *impl_;
  // Every Read starts over from a fresh open: after a failed field the filter's cursor may stand
  // inside a record.
  impl.reopen = impl.reopen || impl.reads++ > 0;
  impl.ForgetLength();
  if (!impl.Run(&sink, Impl::Mode::kAll, 0)) {
    ReadResult nothing;
    nothing.cutRecord = true;
    return nothing;
  }
  ReadResult r = impl.Finish();
  r.accounting = Account(r, 0);
  if (impl.verifier != nullptr) impl.verifiedWhole = r.endOfData && !r.stopped;
  return r;
}

RecordAccounting Table::Account(const ReadResult &whole, uint32_t recordLength) {
  Impl &impl = *impl_;
  RecordAccounting a;
  // What the record ends of the last Read or LearnRecordLength showed is L itself; a caller's length
  // may be a multiple of it.
  const uint32_t learned = impl.LearnedLength();
  if (learned != 0 && (recordLength == 0 || recordLength % learned == 0)) recordLength = learned;
  a.recordLength = recordLength;
  a.dataSize = impl.dataSize;
  a.endOffset = whole.endPosition;
  a.delivered = whole.records;
  if (whole.stopped || !whole.endOfData) return a;
  const Impl::DataEnd end = impl.EndOf(whole.endPosition, recordLength);
  a.endOffset = end.offset;
  a.ending = end.ending;
  if (recordLength == 0 || impl.dataSize < 0) return a;
  const auto size = static_cast<uint64_t>(impl.dataSize);
  a.slots = size / recordLength;
  a.trailingBytes = static_cast<uint32_t>(size % recordLength);
  a.endSlot = a.endOffset / recordLength;
  a.skipped = a.endSlot > a.delivered ? a.endSlot - a.delivered : 0;
  if (a.ending != RecordAccounting::Ending::kEndOfFile && a.endSlot < a.slots) a.afterEnd = a.slots - a.endSlot - 1;
  return a;
}

ReadResult Table::ReadNext(RecordSink &sink) {
  Impl &impl = *impl_;
  if (impl.pullEnded) {
    ReadResult again = impl.pullEnd;
    again.records = 0;
    return again;
  }
  if (impl.reopen && impl.StreamOpen() != DEZ_STATUS_OK) {
    impl.pullEnded = true;
    impl.pullEnd.endOfData = true;
    impl.pullEnd.cutRecord = true;
    impl.pullEnd.endPosition = impl.pullPosition;
    return impl.pullEnd;
  }
  impl.reopen = false;
  // The lean part of Run, once per record. The record end reports where its search began; the cursor
  // after it is where the next one begins.
  impl.sink = &sink;
  impl.mode = Impl::Mode::kPull;
  impl.PlanCells();
  impl.rangeRead = false;
  impl.cellIndex = 0;
  impl.endOfData = false;
  impl.cutCells = false;
  impl.result.records = 0;
  impl.result.stopped = false;
  {
    ScopedFileCache current(&impl.cache);
    impl.lib->streamReadRecord(impl.stream, impl.pullPosition, impl.proc);
  }
  impl.sink = nullptr;
  impl.mode = Impl::Mode::kAll;
  impl.reopen = impl.endOfData;
  if (!impl.endOfData && !impl.failure) {
    ReadResult r;
    r.records = impl.result.records;
    r.stopped = impl.result.stopped;
    r.endPosition = impl.pullPosition = impl.Position();
    impl.pullDelivered += r.records;
    return r;
  }
  if (impl.failure) {
    std::exception_ptr failure = impl.failure;
    impl.failure = nullptr;
    impl.pullPosition = impl.Position();
    std::rethrow_exception(failure);
  }
  ReadResult r = impl.Finish();
  ReadResult whole = r;
  whole.records = impl.pullDelivered;
  r.accounting = Account(whole, 0);
  impl.pullPosition = r.endPosition;
  impl.pullEnded = true;
  impl.pullEnd = r;
  return r;
}

void Table::Rewind() {
  impl_->pullPosition = 0;
  impl_->pullDelivered = 0;
  impl_->pullEnded = false;
  impl_->pullEnd = {};
}

uint32_t Table::LearnRecordLength(int sample) {
  Impl &impl = *impl_;
  ++impl.reads;
  impl.ForgetLength();
  impl.moves.clear();
  impl.learnSample = std::max(sample, 2);
  if (!impl.Run(nullptr, Impl::Mode::kLearn, 0) || impl.moves.size() < 2) return 0;
  int64_t length = impl.moves[0];
  for (const int64_t move : impl.moves) length = std::min(length, move);
  if (length <= 0 || length > int64_t{UINT32_MAX}) return 0;
  for (const int64_t move : impl.moves) {
    if (move % length != 0) return 0;
  }
  return static_cast<uint32_t>(length);
}

ReadResult Table::ReadRange(RecordSink &sink, const RecordRange &range) {
  Impl &impl = *impl_;
  ++impl.reads;
  impl.range = range;
  if (range.recordLength == 0 || !impl.Run(&sink, Impl::Mode::kRange, range.start)) {
    ReadResult nothing;
    nothing.endOfData = true;
    nothing.cutRecord = true;
    return nothing;
  }
  return impl.Finish();
}

}  // namespace dezhost
