// SqliteSink: inserts the records of one table through one prepared INSERT statement. Text is bound
// from per-field buffers that keep their capacity, so a record costs no allocation once warm.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "host/DezHost.h"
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
  const std::string &error() const { return error_; }

 private:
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

}  // namespace dez
