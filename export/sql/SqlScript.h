// The SQL script of an export (-f sql --dialect sqlite|postgres|mysql), for a server dez cannot reach:
// one transaction with, for each table, the CREATE TABLE that dez schema prints, then its records: a
// COPY ... FROM stdin block for PostgreSQL (psql -f runs it), batched multi-row INSERTs for SQLite and
// MySQL (sqlite3 and mysql run them). Written to -o FILE.sql (complete or not at all) or standard
// output.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "export/Ddl.h"
#include "export/OutBuffer.h"
#include "export/Writer.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dez {

// SqlInsertSink: the records as INSERT INTO `head`... VALUES (...),(...); statements of at most
// kBatch rows, each value an SQL literal of the dialect (texts in quotes, quotes doubled, and MySQL's
// backslashes doubled too; dates and times as ISO texts; NaN and the infinities as NULL).
class SqlInsertSink final : public dezhost::RecordSink {
 public:
  static constexpr int kBatch = 500;
  // `head`: "INSERT INTO t (a, b) VALUES\n"; with `numeric`, real fields with decimal places as
  // RoundedDecimal's text; `stop`, when set, ends the reading.
  SqlInsertSink(const std::vector<dezhost::Field> &fields, dezhost::TextCodec &codec, OutBuffer &out, Dialect dialect,
                std::string head, bool numeric, const std::atomic<bool> *stop = nullptr);
  void OnValue(size_t field, const dezhost::Value &value) override;
  bool OnRecordEnd() override;
  void OnRecordDropped() override;
  // Finish: ends the last statement.
  void Finish();
  uint64_t replaced() const { return replaced_; }

 private:
  void Open();
  void Text(std::string_view text);

  const std::vector<dezhost::Field> &fields_;
  dezhost::TextCodec &codec_;
  OutBuffer &out_;
  const Dialect dialect_;
  const std::string head_;
  std::vector<int> places_;  // --numeric: per field, the decimal places of a numeric one, else -1
  size_t next_ = 0;          // the field the next value is for
  bool open_ = false;        // the record's "(" is written
  int inBatch_ = 0;          // records of the statement being written
  uint64_t replaced_ = 0;
  const std::atomic<bool> *stop_;
};

// kSqlWriter: -f sql.
extern const Writer kSqlWriter;

}  // namespace dez
