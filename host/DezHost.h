// The reference host's C++ API: open a DataEase 4.x table through libdezfilter.so, list its fields
// and stream its records as typed values. A Table owns its FilterProc, its streams and its files from
// Open to destruction; one thread uses a Table at a time, and separate Tables may run on separate threads.
//
//   dezhost::OpenError error;
//   auto table = dezhost::Table::Open("CUSTOMER.DBD", &error);
//   if (!table) { fprintf(stderr, "CUSTOMER.DBD: %s\n", error.reason.c_str()); return 1; }
//   table->DetectKinds(4);             // date and time columns (optional; see its contract)
//   MySink sink;                       // a dezhost::RecordSink
//   dezhost::ReadResult r = table->Read(sink);
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dezhost {

// How a table reaches its files. kKept opens each file once, keeps its descriptor and serves every later
// open of the same name from it, reading through a block of the file held in memory; kReopen opens,
// seeks, reads and closes the real file each time it is asked, as a host without a cache would (kept to
// measure what the cache saves).
enum class FileAccess : uint8_t { kKept, kReopen };

// DefaultFileAccess: kReopen when the environment variable DEZ_FILE_ACCESS is "reopen", else kKept.
FileAccess DefaultFileAccess();

// FileStats: what the table's files cost, for tests and for the measurement of the cache.
struct FileStats {
  int64_t opens = 0;  // successful open operations of the filter
  int64_t failedOpens = 0;
  int64_t systemOpens = 0;  // open(2) calls made for them and for the definition file
  int64_t blockReads = 0;   // reads that refilled a kept file's block
};

// ValueType: what the values of one field decode to. Any value may also be kNull (no value). kDate and
// kTime are never a field's form: Table::DetectKinds gives them to text columns that hold only dates or
// only times.
enum class ValueType : uint8_t { kNull, kText, kInt32, kInt64, kFloat32, kFloat64, kDate, kTime };

// SqlType: the column type that holds a field's values.
enum class SqlType : uint8_t { kInteger, kReal, kText };

// Date: a calendar date whose day is valid for its month and year (29 February only in leap years).
struct Date {
  int16_t year = 0;   // four digits, the century applied
  uint8_t month = 0;  // 1-12
  uint8_t day = 0;    // 1-31
};

// DaysFromCivil: the days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard
// Hinnant's days_from_civil), negative before it; the day numbers every output counts dates in derive
// from it.
inline int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// TimeOfDay: a time of day, to the second.
struct TimeOfDay {
  uint8_t hour = 0;    // 0-23
  uint8_t minute = 0;  // 0-59
  uint8_t second = 0;  // 0-59
};

// Value: one value of one record. Valid only during the RecordSink call that receives it.
struct Value {
  ValueType type = ValueType::kNull;
  std::string_view text;  // kText: the stored 8-bit characters, not decoded; kDate, kTime: as delivered
  int64_t integer = 0;    // kInt32, kInt64
  double real = 0;        // kFloat64
  float real32 = 0;       // kFloat32: kept in its own width, so that it prints as stored
  Date date;              // kDate
  TimeOfDay time;         // kTime
};

// DatesMode: kIso lets Table::DetectKinds turn date and time columns into kDate and kTime; kAsIs keeps
// every column in its form, text as stored.
enum class DatesMode : uint8_t { kIso, kAsIs };
// DateOrder: the order of the three two-digit groups of a stored date.
enum class DateOrder : uint8_t { kMdy, kDmy, kYmd };

// Field: one field definition as the filter reported it.
struct Field {
  std::string name;                   // the stored 8-bit name, at most 40 bytes, not decoded (may be empty)
  uint32_t width = 0;                 // display width in characters
  uint32_t precision = 0;             // characters or digits, by type
  ValueType type = ValueType::kNull;  // the stored type, or kDate / kTime once DetectKinds decided so
  SqlType sqlType = SqlType::kText;
  // kindNote: why a candidate of DetectKinds (a text field of width 8) stayed text, e.g. "\"13/45/89\" is
  // not a date (mdy)"; empty for every other field, and before DetectKinds.
  std::string kindNote;
};

// SqlTypeOf: INTEGER for int32 and int64, REAL for binary32 and binary64, else TEXT.
SqlType SqlTypeOf(ValueType type);
// Names for display: "text", "int32", "int64", "float32", "float64", "date", "time", "none";
// "INTEGER", "REAL", "TEXT".
const char *ValueTypeName(ValueType type);
const char *SqlTypeName(SqlType type);
// DecodeValue: the value that an OutCell reference holds for a field of `type`; null gives kNull.
// Numbers are read as the machine's little-endian bytes, copied (the reference need not be aligned).
// Inline: every value of every record passes through it.
inline Value DecodeValue(const void *cell, ValueType type) {
  Value value;
  if (cell == nullptr) return value;
  switch (type) {
    case ValueType::kText:
      value.text = std::string_view(static_cast<const char *>(cell));
      break;
    case ValueType::kInt32: {
      int32_t v;
      std::memcpy(&v, cell, sizeof v);
      value.integer = v;
      break;
    }
    case ValueType::kInt64:
      std::memcpy(&value.integer, cell, sizeof value.integer);
      break;
    case ValueType::kFloat32:
      std::memcpy(&value.real32, cell, sizeof value.real32);
      break;
    case ValueType::kFloat64:
      std::memcpy(&value.real, cell, sizeof value.real);
      break;
    default:
      return value;
  }
  value.type = type;
  return value;
}

// The rules of dates and times, as DetectKinds and the reading apply them to each value.
//
// ParseDate: `text` as a date "GG/GG/GG" of three two-digit groups in `order`, or nothing when it is
// not exactly that, or its month is not 01-12, or its day not valid for the month of that year. A
// two-digit year YY is the year from `centuryFrom` on (centuryFrom <= year <= centuryFrom + 99) that
// ends in YY: with 1930, 30-99 are 1930-1999 and 00-29 are 2000-2029. centuryFrom is in [0, 9900].
std::optional<Date> ParseDate(std::string_view text, DateOrder order, int centuryFrom);
// ParseTime: `text` as "HH:MM:SS" with 00-23, 00-59, 00-59, or nothing.
std::optional<TimeOfDay> ParseTime(std::string_view text);
// IsBlankDateTime: a stored date or time without a value: at most 8 characters, only spaces and
// `separator` ('/' or ':'), the separator at most twice: "  /  /  " as a date field delivers it, "/  /"
// as a text field trims it, and the empty text.
bool IsBlankDateTime(std::string_view text, char separator);

// RecordSink: receives the records of Table::Read. Exceptions thrown here stop the reading and leave
// Read through the caller, after the filter has returned.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // OnValue: one value of the current record; `field` counts from 0 in field order.
  virtual void OnValue(size_t field, const Value &value) = 0;
  // OnRecordEnd: the current record is complete. Answer false to stop reading.
  virtual bool OnRecordEnd() = 0;
  // OnRecordDropped: forget the values received since the last record end: the record they belong to
  // will not end (the data ends inside it), or lies outside the range being read (ReadRange).
  virtual void OnRecordDropped() {}
};

// RecordAccounting: where every record slot of the data file went in a reading from the first record
// to the end of the data. A slot is `recordLength` bytes at a multiple of it; the slots before the one
// at which the data ended were delivered or skipped, those after it were never read. When the data
// ended at a slot (an end mark, a record that could not be read): delivered + skipped + 1 + afterEnd ==
// slots, and the `trailingBytes` of a cut last slot follow; when it ended with the file, delivered +
// skipped == slots, or == endSlot with a cut last slot whose `trailingBytes` ended the data.
struct RecordAccounting {
  enum class Ending : uint8_t {
    kEndOfFile,     // every whole slot was read
    kEndMark,       // slot `endSlot` has a status byte of 16 or more: no more records, whatever follows
    kCutRecord,     // slot `endSlot` could not be delivered: the file ends inside it, or a field of it
                    // could not be read (ReadResult::cutRecord)
    kStopped,       // the sink stopped the reading: nothing is known past `endOffset`
    kAddressLimit,  // slot `endSlot` does not end within the first 4 GiB of the data file, which is all
                    // a record's 32-bit address reaches: it and the `afterEnd` slots after it are whole
                    // in the file but were never read (ReadResult::addressLimit)
  };
  Ending ending = Ending::kStopped;
  uint32_t recordLength = 0;   // 0 when no record end showed it: the slot counts below are then 0
  int64_t dataSize = -1;       // bytes of the data file, -1 when unknown
  uint64_t endOffset = 0;      // data file offset at which the data ended
  uint64_t delivered = 0;      // records delivered complete
  uint64_t slots = 0;          // whole slots in the data file: dataSize / recordLength
  uint64_t skipped = 0;        // slots before `endSlot` passed over for an odd status byte
  uint64_t endSlot = 0;        // the slot at which the data ended, from 0: endOffset / recordLength
  uint64_t afterEnd = 0;       // whole slots after `endSlot`, never read (kEndMark, kCutRecord, kAddressLimit)
  uint32_t trailingBytes = 0;  // bytes after the last whole slot: dataSize % recordLength
};

// The words every front end (dez, the C API, Python, the page) uses for a reading, from here only.
// ReadingWarnings: what a user reconciling totals must hear about a reading that went to the end of
// the data: where the data ended inside a record, the records and bytes left after an end mark, the
// records past the 4 GiB a record address reaches; one reason each, without the path ("data ends
// inside record 5", "end mark at record 3; 2 records after it not read"). Nothing for a clean end or
// a stopped reading.
std::vector<std::string> ReadingWarnings(const RecordAccounting &accounting);
// ReplacedWarning: "N characters not valid in ENCODING replaced by U+FFFD"; empty for none.
std::string ReplacedWarning(uint64_t replaced, const std::string &encoding);
// UniqueNames: the output name of every field in every front end and format, in UTF-8: its stored name
// decoded with `codec` (counting what it replaces); an empty name becomes field_N (N its position from
// 1); a name equal to an earlier output name, ASCII case ignored as SQLite compares identifiers, gets
// _2, _3, ... (the first suffix not taken).
class TextCodec;
std::vector<std::string> UniqueNames(const std::vector<Field> &fields, TextCodec &codec);
// EndingName: how the data ended, as dez info names it: "end of file", "end mark", "cut record",
// "stopped", "address limit".
const char *EndingName(RecordAccounting::Ending ending);

// ReadResult: how a Read or a ReadRange ended.
struct ReadResult {
  uint64_t records = 0;         // records delivered complete
  bool stopped = false;         // the sink answered false
  bool endOfData = false;       // the data ended (ReadRange: before the end of the range)
  bool cutRecord = false;       // the data ends inside record `records + 1`: some of its values were
                                // delivered, or the data file ends inside it, and no record end followed
  bool addressLimit = false;    // the data ended where records stop being addressable: the data file
                                // holds whole records past its first 4 GiB, which were not read
  uint32_t endPosition = 0;     // data file offset at which reading ended
  RecordAccounting accounting;  // Read only: every slot of the data file (Table::Account)
};

// RecordRange: the records of a ReadRange, by the data file offset at which each one starts.
struct RecordRange {
  uint32_t start = 0;         // a multiple of the record length
  uint64_t end = UINT64_MAX;  // records starting here or later are not delivered, and reading stops
  uint32_t recordLength = 0;  // from LearnRecordLength
};

// Version: the version of this library, "MAJOR.MINOR.PATCH" (DEZ_VERSION_STRING of dez/version.h is
// the version a program was compiled against).
const char *Version();

// UsableCpus: the CPUs this process may run on (its affinity mask, as taskset or a container's cpuset
// leaves it), at least 1; the machine's count when the mask cannot be read. The default number of jobs.
unsigned UsableCpus();

// FilterIdentity: the filter this process loads (the first Table::Open loads it too), where it was
// found and its id; or why it cannot be loaded (path empty, id 0). DEZ_FILTER names it when set,
// else it is dez/libdezfilter.so beside libdezhost.
struct FilterIdentity {
  std::string path;   // as loaded
  uint32_t id = 0;    // VwGetInfo id 7
  std::string error;  // when it cannot be loaded
};
FilterIdentity LoadedFilter();

// OpenError: why Table::Open failed. The reason names no path; callers prefix it.
struct OpenError {
  int filterStatus = 0;  // 9, 10 or 12 from the filter; 0 when the host failed before or around it
  int systemError = 0;   // errno of a failed host check, or 0
  // "damaged definition file" ("not a DataEase 4.x definition file" when the refused file reads as
  // text), "No such file or directory", ...
  std::string reason;
};

struct TableOptions {
  FileAccess access = DefaultFileAccess();
  DatesMode dates = DatesMode::kIso;      // whether DetectKinds looks for date and time columns
  int centuryFrom = 1930;                 // the first year of the two-digit years' century, 0-9900
  DateOrder dateOrder = DateOrder::kMdy;  // of the stored dates
};

struct ColumnKinds;

// KindCheck: what readings of a table whose kinds were guessed (Table::GuessKinds) found of the values
// of its candidate columns, folded over readings in table order; empty when nothing was guessed.
class KindCheck {
 public:
  // Append: `later`, found by a reading of records that follow these, folded in.
  void Append(const KindCheck &later);
  bool empty() const { return columns_ == nullptr; }

 private:
  friend class Table;
  std::shared_ptr<const std::vector<ColumnKinds>> columns_;
};

class Table {
 public:
  // Open: loads the filter if needed, opens the definition file at `path` (8-bit, as given), runs
  // VwStreamOpen and VwStreamSection. Null with `*error` filled when the file is missing or not a
  // regular file, the filter cannot be loaded, memory runs out, or the filter answers 9 ("damaged
  // definition file"), 10 ("empty or unreadable definition file") or 12 ("data file not found (tried
  // NAME.dbm, NAME.DBM)").
  static std::unique_ptr<Table> Open(const std::string &path, OpenError *error, const TableOptions &options = {});
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  const std::string &path() const;
  const std::vector<Field> &fields() const;
  const std::string &formatName() const;  // from the FilterInfo, "DataEase 4.x"
  uint32_t filterId() const;              // VwGetInfo id 7
  const std::string &dataPath() const;    // the data file the filter found, as it opened it
  int64_t dataSize() const;               // its size in bytes, -1 when unknown
  // position: the data file offset of the record cursor; may be called from a RecordSink (progress).
  uint32_t position() const;
  const FileStats &fileStats() const;

  // DetectKinds: decides which columns hold dates or times, by a first pass over every record the
  // table delivers (the records Read delivers), on up to `threads` threads over disjoint record
  // ranges when the data is large enough to split. The host reads the candidates' bytes from the
  // files itself where the field descriptors show that this gives what the filter delivers, and
  // otherwise reads through the filter (each thread with a Table of its own, when the record length
  // can be learned); DEZ_FIRST_PASS=filter always reads through the filter. Only with options.dates kIso and only when
  // there are candidates, text fields of width 8; otherwise it returns at once. A candidate becomes kDate when every
  // value is null, blank (IsBlankDateTime with '/') or a date (ParseDate with the options' order and century) and at
  // least one is a date; kTime likewise with ':' and ParseTime; else it stays kText and its kindNote says why. The pass
  // stops early once every candidate is out. Call it after Open and before reading: from then on Read and ReadRange
  // deliver a kDate or kTime column's values as kDate or kTime with `text` as stored, blank and null as kNull (and a
  // value that is neither, met only when the files changed since, as kText). Without it every column keeps its form's
  // type. Later calls return at once. False when the table could not be read: the kinds are then left undecided (every
  // column text). `looked`, when given, counts up the data file bytes the pass has gone through as it
  // goes (relaxed stores, for a progress display on another thread; a pass through the filter on one
  // thread counts nothing).
  bool DetectKinds(unsigned threads = 1, std::atomic<uint64_t> *looked = nullptr);

  // GuessKinds and ConfirmKinds: the kinds without a pass of their own, for a caller that can write its
  // output again (a file it has not yet renamed into place, a transaction). GuessKinds decides them as
  // DetectKinds would from the first `sample` records only; the next Read then checks every value
  // against the whole table's rules as it delivers it. ConfirmKinds, after that Read: true when the
  // kinds hold for the whole table (checked by that Read when it read every record, else by a first
  // pass now, on up to `threads` threads); false when they do not: the kinds are then the ones
  // DetectKinds decides, and what was written with the guessed ones must be written again. Without
  // GuessKinds, ConfirmKinds answers true. Each does nothing where DetectKinds would (kAsIs, no
  // candidates, kinds already decided).
  void GuessKinds(uint64_t sample = 4096);
  bool ConfirmKinds(unsigned threads = 1);
  // The same for a table read in ranges: a Twin of a guessing Table guesses the same and checks what
  // each ReadRange delivers; TakeKindCheck hands over what the last ReadRange found (empty when nothing
  // is guessed). ConfirmKinds(whole, complete, threads), on the Table that guessed: `whole` the checks
  // of every range read, appended in table order; `complete` when they cover every record the table
  // delivers (the reading met the end of the data), else a first pass decides.
  KindCheck TakeKindCheck();
  bool ConfirmKinds(const KindCheck &whole, bool complete, unsigned threads);

  // Twin: another Table of the same table, with the same options and the kinds this one decided, for
  // another thread; null with `*error` filled as Open fills it, or when the table no longer has the
  // same fields (reason "the table changed while it was read").
  std::unique_ptr<Table> Twin(OpenError *error) const;

  // Read: delivers every record from the first, in order, until the data ends or the sink stops.
  // Memory stays constant: nothing is kept between values. May be called again to read from the start.
  ReadResult Read(RecordSink &sink);

  // ReadNext: pulls one record: the next record after the one the last ReadNext delivered (the first
  // record on the first call) goes to the sink, value by value, then OnRecordEnd. One VwStreamReadRecord
  // per call: nothing runs between calls and nothing is buffered. The result counts 1 record, or 0
  // with endOfData (and cutRecord as Read reports it) once the data has ended, then with the
  // accounting of every slot as Read gives it for the records pulled since the first call or Rewind;
  // every later call answers the end again. Read, LearnRecordLength and ReadRange do not move this cursor. A sink
  // that throws leaves the exception to the caller, as in Read.
  ReadResult ReadNext(RecordSink &sink);
  // Rewind: the next ReadNext delivers the first record again.
  void Rewind();

  // LearnRecordLength: the data file's record length L as the filter's record cursor shows it, or 0
  // when it cannot be known safely. At each of the first `sample` record ends the cursor has moved
  // past the record from where the search began: by L, or by a multiple of L when records were skipped
  // on the way. The answer is the smallest such move when at least two records ended and every move
  // is a multiple of it; it is then always a multiple of L (L itself unless every sampled record
  // followed a skipped one), which is what ReadRange needs.
  uint32_t LearnRecordLength(int sample = 64);

  // ReadRange: delivers, in order, the records that start in [range.start, range.end): the filter's
  // cursor is set to range.start, and each record's start is taken as the cursor after it minus the
  // record length (0 when that is negative). A record that starts before the range (possible when the
  // length is a multiple of L) is dropped; the first that starts at or past its end is dropped and
  // ends the reading. The sink sees the values of a dropped record, then OnRecordDropped. Ranges that
  // follow one another from 0, read in any order by separate Tables of the same table, deliver what
  // Read delivers: up to and including the first range whose reading meets the end of the data
  // (endOfData), whose cutRecord is then Read's; the ranges after it hold none of Read's records.
  ReadResult ReadRange(RecordSink &sink, const RecordRange &range);

  // Account: the accounting of a reading from the first record that delivered `whole.records` records
  // and ended as `whole` says (endOfData, stopped, endPosition), with records of `recordLength` bytes
  // (0: unknown), or of the length that the record ends of this Table's last Read or LearnRecordLength
  // showed when `recordLength` is a multiple of it. Read fills its result's accounting so; a caller
  // that read the table in ranges passes the sum of their records, the last range's end, and the length
  // it read them with. Reads the status byte at the end from the data file.
  RecordAccounting Account(const ReadResult &whole, uint32_t recordLength);

  struct Impl;

 private:
  explicit Table(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dezhost
