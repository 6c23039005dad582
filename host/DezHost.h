// The reference host's C++ API: open a DataEase 4.x table through libdezfilter.so, list its fields
// and stream its records as typed values. A Table owns its FilterProc, its streams and its files from
// Open to destruction; one thread uses a Table at a time, and separate Tables may run on separate threads.
//
//   dezhost::OpenError error;
//   auto table = dezhost::Table::Open("CUSTOMER.DBD", &error);
//   if (!table) { fprintf(stderr, "CUSTOMER.DBD: %s\n", error.reason.c_str()); return 1; }
//   MySink sink;                       // a dezhost::RecordSink
//   dezhost::ReadResult r = table->Read(sink);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/FileView.h"

namespace dezhost {

// ValueType: what the values of one field decode to. Any value may also be kNull (no value).
enum class ValueType : uint8_t { kNull, kText, kInt32, kInt64, kFloat32, kFloat64 };

// SqlType: the column type that holds a field's values.
enum class SqlType : uint8_t { kInteger, kReal, kText };

// Value: one value of one record. Valid only during the RecordSink call that receives it.
struct Value {
  ValueType type = ValueType::kNull;
  std::string_view text; // kText: the stored 8-bit characters, not decoded
  int64_t integer = 0;   // kInt32, kInt64
  double real = 0;       // kFloat64
  float real32 = 0;      // kFloat32: kept in its own width, so that it prints as stored
};

// Field: one field definition as the filter reported it.
struct Field {
  std::string name;        // the stored 8-bit name, at most 40 bytes, not decoded (may be empty)
  uint32_t width = 0;      // display width in characters
  uint32_t valueForm = 0;  // 11 text, 0 int32, 2 four bytes, 4 eight bytes
  uint32_t numberMode = 0; // number fields: 0 integers, 4 reals
  uint32_t precision = 0;  // characters or digits, by type
  ValueType type = ValueType::kNull;
  SqlType sqlType = SqlType::kText;
};

// ValueTypeOf: the type of a field's values from its value form: 11 text, 0 int32, 2 binary32,
// 4 binary64 when numberMode is 4 and int64 when it is 0 (any other mode reads as int64); kNull for a
// form the filter does not send.
ValueType ValueTypeOf(uint32_t valueForm, uint32_t numberMode);
// SqlTypeOf: INTEGER for int32 and int64, REAL for binary32 and binary64, else TEXT.
SqlType SqlTypeOf(ValueType type);
// Names for display: "text", "int32", "int64", "float32", "float64", "none"; "INTEGER", "REAL", "TEXT".
const char *ValueTypeName(ValueType type);
const char *SqlTypeName(SqlType type);
// DecodeValue: the value that an OutCell reference holds for a field of `type`; null gives kNull.
// Numbers are read as the machine's little-endian bytes, copied (the reference need not be aligned).
Value DecodeValue(const void *cell, ValueType type);

// RecordSink: receives the records of Table::Read. Exceptions thrown here stop the reading and leave
// Read through the caller, after the filter has returned.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // OnValue: one value of the current record; `field` counts from 0 in field order.
  virtual void OnValue(size_t field, const Value &value) = 0;
  // OnRecordEnd: the current record is complete. Answer false to stop reading.
  virtual bool OnRecordEnd() = 0;
};

// ReadResult: how a Read ended.
struct ReadResult {
  uint64_t records = 0;     // records delivered complete
  bool stopped = false;     // the sink answered false
  bool cutRecord = false;   // the data ends inside record `records + 1`: some of its values were
                            // delivered, or the data file ends inside it, and no record end followed
  uint32_t endPosition = 0; // data file offset at which reading ended
};

// OpenError: why Table::Open failed. The reason names no path; callers prefix it.
struct OpenError {
  int filterStatus = 0;  // 9, 10 or 12 from the filter; 0 when the host failed before or around it
  int systemError = 0;   // errno of a failed host check, or 0
  std::string reason;    // "damaged definition file", "No such file or directory", ...
};

struct TableOptions {
  FileAccess access = DefaultFileAccess();
};

class Table {
 public:
  // Open: loads the filter if needed, opens the definition file at `path` (8-bit, as given), runs
  // VwStreamOpen and VwStreamSection. Null with `*error` filled when the file is missing or not a
  // regular file, the filter cannot be loaded, memory runs out, or the filter answers 9 ("damaged
  // definition file"), 10 ("empty or unreadable definition file") or 12 ("data file not found (tried
  // NAME.dbm, NAME.DBM)").
  static std::unique_ptr<Table> Open(const std::string &path, OpenError *error,
                                     const TableOptions &options = {});
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  const std::string &path() const;
  const std::vector<Field> &fields() const;
  const std::string &formatName() const; // from the FilterInfo, "DataEase 4.x"
  uint32_t filterId() const;             // VwGetInfo id 7
  const std::string &dataPath() const;   // the data file the filter found, as it opened it
  int64_t dataSize() const;              // its size in bytes, -1 when unknown
  // position: the data file offset of the record cursor; may be called from a RecordSink (progress).
  uint32_t position() const;
  const FileStats &fileStats() const;

  // Read: delivers every record from the first, in order, until the data ends or the sink stops.
  // Memory stays constant: nothing is kept between values. May be called again to read from the start.
  ReadResult Read(RecordSink &sink);

  struct Impl;

 private:
  explicit Table(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dezhost
