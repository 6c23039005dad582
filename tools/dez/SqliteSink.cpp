#include "tools/dez/SqliteSink.h"

#include "tools/dez/OutBuffer.h"
#include "tools/dez/Render.h"

namespace dez {

SqliteSink::SqliteSink(sqlite3 *db, sqlite3_stmt *insert, const std::vector<dezhost::Field> &fields,
                       TextCodec &codec, ProgressTap *tap)
    : db_(db), insert_(insert), fields_(fields), codec_(codec), tap_(tap), texts_(fields.size()) {}

void SqliteSink::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  while (next_ < field) sqlite3_bind_null(insert_, static_cast<int>(++next_));
  next_ = field + 1;
  const int column = static_cast<int>(field + 1);
  switch (value.type) {
    case dezhost::ValueType::kText: {
      std::string &text = texts_[field];
      text.assign(codec_.Decode(value.text));
      sqlite3_bind_text(insert_, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      break;
    }
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64:
      sqlite3_bind_int64(insert_, column, value.integer);
      break;
    case dezhost::ValueType::kFloat32:
    case dezhost::ValueType::kFloat64: {
      double real = 0;
      const bool finite = value.type == dezhost::ValueType::kFloat32 ? SqliteReal(value.real32, &real)
                                                                      : SqliteReal(value.real, &real);
      if (finite) {
        sqlite3_bind_double(insert_, column, real);
      } else {
        sqlite3_bind_null(insert_, column);
      }
      break;
    }
    default:
      sqlite3_bind_null(insert_, column);
      break;
  }
}

bool SqliteSink::OnRecordEnd() {
  while (next_ < fields_.size()) sqlite3_bind_null(insert_, static_cast<int>(++next_));
  next_ = 0;
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  ++written_;
  if (tap_ != nullptr) tap_->Record(written_);
  return !gInterrupted.load(std::memory_order_relaxed);
}

}  // namespace dez
