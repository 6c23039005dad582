// SqliteSink: inserts the records of one table into SQLite; SqliteRowEncoder: records made ready to
// bind, so that other threads can decode while one connection inserts.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "export/OutBuffer.h"
#include "export/Progress.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dez {

// The encodings and the value texts are the host's (host/TextCodec.h, host/Render.h), so that embedders
// print what dez prints.
using namespace dezhost;

// SqliteRowEncoder: the records of one chunk of a table, with each value ready to bind (text decoded,
// reals as SQLite stores them), in an OutBuffer for SqliteSink::InsertRows. Lets the decoding of a
// table run on several threads while one connection inserts.
class SqliteRowEncoder final : public dezhost::RecordSink {
 public:
  // With `numeric` (--numeric), a real field with decimal places goes as RoundedDecimal's text, which
  // its NUMERIC column stores as the number of that decimal. `stop`, when set, ends the reading.
  SqliteRowEncoder(const std::vector<dezhost::Field> &fields, TextCodec &codec, OutBuffer &out, bool numeric = false,
                   const std::atomic<bool> *stop = nullptr);
  void SetOutput(OutBuffer &out) { out_ = &out; }

  void OnValue(size_t field, const dezhost::Value &value) override;
  bool OnRecordEnd() override;
  void OnRecordDropped() override;
  // replaced: the characters the codec replaced in the records ended so far.
  uint64_t replaced() const { return replaced_; }

 private:
  void Null() { out_->Put(kNullTag); }

  const std::vector<dezhost::Field> &fields_;
  std::vector<int> places_;  // --numeric: per field, the decimal places of a numeric one, else -1
  TextCodec &codec_;
  OutBuffer *out_;
  const std::atomic<bool> *stop_;
  size_t next_ = 0;
  uint64_t replaced_ = 0;

  friend class SqliteSink;
  // One value: a tag, then 8 bytes (integer, real) or a 4-byte length and the bytes (text).
  static constexpr char kNullTag = 'n';
  static constexpr char kIntegerTag = 'i';
  static constexpr char kRealTag = 'r';
  static constexpr char kTextTag = 't';
};

// SqliteSink: inserts the records of one table. Records are inserted many to a statement (an INSERT
// of up to 64 rows, prepared from the one-row statement it is given), from rows a SqliteRowEncoder
// made: by the sink itself as values come (Read), or by the threads that decoded the chunks of a
// split table (InsertRows). A record costs no allocation once warm.
class SqliteSink final : public dezhost::RecordSink {
 public:
  // `insert` binds one parameter per field, in field order; the sink neither finalizes nor owns it.
  // `stop`, when set, ends the reading.
  SqliteSink(sqlite3 *db, sqlite3_stmt *insert, const std::vector<dezhost::Field> &fields, TextCodec &codec,
             ProgressTap *tap, bool numeric = false, const std::atomic<bool> *stop = nullptr);
  ~SqliteSink() override;
  SqliteSink(const SqliteSink &) = delete;
  SqliteSink &operator=(const SqliteSink &) = delete;

  void OnValue(size_t field, const dezhost::Value &value) override { encoder_.OnValue(field, value); }
  // OnRecordEnd: the record is held, and inserted with the ones before it once enough are held; false
  // when an insert failed (error() says why) or once stopped.
  bool OnRecordEnd() override;
  void OnRecordDropped() override { encoder_.OnRecordDropped(); }
  // Finish: inserts the records still held. False when that failed.
  bool Finish();
  // InsertRows: inserts the records that a SqliteRowEncoder made, in order. False when an insert
  // failed (error() says why) or once stopped. `rows` need only live during the call.
  bool InsertRows(std::string_view rows);
  const std::string &error() const { return error_; }
  uint64_t written() const { return written_; }
  uint64_t replaced() const { return encoder_.replaced(); }

 private:
  static constexpr size_t kHeldRecords = 1024;
  // BindRecord: binds the record at `p` to `statement` from parameter `first` on; returns its end.
  const char *BindRecord(sqlite3_stmt *statement, int first, const char *p);
  // Step: inserts the `rows` records bound to `statement`; false when that failed or once stopped.
  bool Step(sqlite3_stmt *statement, uint64_t rows);

  sqlite3 *db_;
  sqlite3_stmt *insert_;
  const std::vector<dezhost::Field> &fields_;
  ProgressTap *tap_;
  const std::atomic<bool> *stop_;
  sqlite3_stmt *batch_ = nullptr;  // INSERT of batchRows_ records; null when the fields are too many
  int batchRows_ = 0;
  OutBuffer held_;  // records encoded by the sink itself, not yet inserted
  SqliteRowEncoder encoder_;
  size_t heldRecords_ = 0;
  uint64_t written_ = 0;
  std::string error_;
};

}  // namespace dez
