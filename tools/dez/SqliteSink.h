// SqliteSink: inserts the records of one table through one prepared INSERT statement. Text is bound
// from per-field buffers that keep their capacity, so a record costs no allocation once warm.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"
#include "tools/dez/OutBuffer.h"
#include "tools/dez/Progress.h"
#include "tools/dez/TextCodec.h"

namespace dez {

class SqliteSink final : public dezhost::RecordSink {
 public:
  // `insert` binds one parameter per field, in field order; the sink neither finalizes nor owns it.
  SqliteSink(sqlite3 *db, sqlite3_stmt *insert, const std::vector<dezhost::Field> &fields, TextCodec &codec,
             ProgressTap *tap);

  void OnValue(size_t field, const dezhost::Value &value) override;
  // OnRecordEnd: inserts the record; false when the insert failed (error() says why) or on interrupt.
  bool OnRecordEnd() override;
  void OnRecordDropped() override { next_ = 0; }
  // InsertRows: inserts the records that a SqliteRowEncoder made, in order. False when an insert
  // failed (error() says why) or on interrupt. `rows` need only live during the call.
  bool InsertRows(std::string_view rows);
  const std::string &error() const { return error_; }
  uint64_t written() const { return written_; }

 private:
  // Step: inserts the record bound; false when that failed or on interrupt.
  bool Step();

  sqlite3 *db_;
  sqlite3_stmt *insert_;
  const std::vector<dezhost::Field> &fields_;
  TextCodec &codec_;
  ProgressTap *tap_;
  std::vector<std::string> texts_;
  size_t next_ = 0;
  uint64_t written_ = 0;
  std::string error_;
};

// SqliteRowEncoder: the records of one chunk of a table, with each value ready to bind (text decoded,
// reals as SQLite stores them), in an OutBuffer for SqliteSink::InsertRows. Lets the decoding of a
// table run on several threads while one connection inserts.
class SqliteRowEncoder final : public dezhost::RecordSink {
 public:
  SqliteRowEncoder(const std::vector<dezhost::Field> &fields, TextCodec &codec, OutBuffer &out)
      : fields_(fields), codec_(codec), out_(&out) {}
  void SetOutput(OutBuffer &out) { out_ = &out; }

  void OnValue(size_t field, const dezhost::Value &value) override;
  bool OnRecordEnd() override;
  void OnRecordDropped() override;

 private:
  void Null() { out_->Put(kNullTag); }

  const std::vector<dezhost::Field> &fields_;
  TextCodec &codec_;
  OutBuffer *out_;
  size_t next_ = 0;

  friend class SqliteSink;
  // One value: a tag, then 8 bytes (integer, real) or a 4-byte length and the bytes (text).
  static constexpr char kNullTag = 'n';
  static constexpr char kIntegerTag = 'i';
  static constexpr char kRealTag = 'r';
  static constexpr char kTextTag = 't';
};

}  // namespace dez
