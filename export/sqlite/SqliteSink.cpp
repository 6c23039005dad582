/*
 * Packs the values of each record into a compact run of tagged bytes, then binds those bytes to
 * prepared INSERT statements. Values reach SqliteRowEncoder through OnValue, and its OnRecordEnd
 * closes the record. When SqliteSink encodes for itself, the bytes gather in its held buffer until
 * enough records are there or Finish is called; bytes encoded on other threads go straight to
 * InsertRows. Both paths meet in InsertRows, which alone touches the connection. Finish must
 * follow the last record, or those still held are not inserted.
 */
#include "export/sqlite/SqliteSink.h"

#include <algorithm>
#include <cstring>

#include "export/Interrupt.h"
#include "export/Numeric.h"
#include "export/OutBuffer.h"
#include "host/Render.h"

namespace dez {

SqliteSink::SqliteSink(sqlite3 *db, sqlite3_stmt *insert, const std::vector<dezhost::Field> &fields, TextCodec &codec,
                       ProgressTap *tap, bool numeric, const std::atomic<bool> *stop)
    : db_(db),
      insert_(insert),
      fields_(fields),
      tap_(tap),
      stop_(stop),
      held_(OutBuffer::kInMemory, 64 * 1024),
      encoder_(fields, codec, held_, numeric, stop) {
  // One statement per record spends more on starting and ending the statement than on the row.
  const int columns = static_cast<int>(fields.size());
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // Rows times columns must stay within the connection's parameter limit: with a limit of 32766,
  // 10 columns give 64 rows, 1000 give 32, and 20000 give 1, which is no batch at all.
  const int rows = columns > 0 ? std::min(64, limit / columns) : 0;
  const char *one = sqlite3_sql(insert);
  if (rows < 2 || one == nullptr) return;
  // The given statement must end with its VALUES group, since further groups are appended to its
  // text: two columns and three rows end in VALUES (?,?),(?,?),(?,?).
  std::string sql = one;
  std::string more = ",(";
  for (int c = 0; c < columns; ++c) more += c == 0 ? "?" : ",?";
  more += ")";
  for (int r = 1; r < rows; ++r) sql += more;
  // Failure here is no error of the export: without batch_, InsertRows puts every record through
  // the one-row statement.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &batch_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(batch_);
    batch_ = nullptr;
    return;
  }
  batchRows_ = rows;
}

// ConvertSqlite destroys the sink before a rollback, which needs this statement finalized too.
SqliteSink::~SqliteSink() { sqlite3_finalize(batch_); }

bool SqliteSink::OnRecordEnd() {
  if (!encoder_.OnRecordEnd()) return false;
  if (++heldRecords_ < kHeldRecords) return true;
  return Finish();
}

// Also called by OnRecordEnd each time 1024 records are held. The buffer is emptied even after a
// failure, so no record is offered twice.
bool SqliteSink::Finish() {
  const bool ok = heldRecords_ == 0 || InsertRows(held_.Complete());
  held_.Clear();
  heldRecords_ = 0;
  return ok;
}

bool SqliteSink::Step(sqlite3_stmt *statement, uint64_t rows) {
  const int rc = sqlite3_step(statement);
  // A statement must be reset before it can be bound again; its bindings survive the reset. A
  // false return with error_ still empty means stopped, not failed.
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  written_ += rows;
  if (tap_ != nullptr) tap_->Record(written_);
  return !Stopped(stop_);
}

// The bytes at `p` must hold one whole record, a tagged value per field. Numbers are copied out
// with memcpy because they follow a one-byte tag and may be unaligned.
const char *SqliteSink::BindRecord(sqlite3_stmt *statement, int first, const char *p) {
  const int columns = static_cast<int>(fields_.size());
  for (int column = first; column < first + columns; ++column) {
    const char tag = *p++;
    if (tag == SqliteRowEncoder::kIntegerTag) {
      int64_t integer;
      std::memcpy(&integer, p, sizeof integer);
      sqlite3_bind_int64(statement, column, integer);
      p += sizeof integer;
    } else if (tag == SqliteRowEncoder::kRealTag) {
      double real;
      std::memcpy(&real, p, sizeof real);
      sqlite3_bind_double(statement, column, real);
      p += sizeof real;
    } else if (tag == SqliteRowEncoder::kTextTag) {
      uint32_t length;
      std::memcpy(&length, p, sizeof length);
      p += sizeof length;
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the bytes must stay put
      // until the step is done.
      sqlite3_bind_text(statement, column, p, static_cast<int>(length), SQLITE_STATIC);
      p += length;
    } else {
      sqlite3_bind_null(statement, column);
    }
  }
  return p;
}

// With batches of 64, 150 records go in as 64, 64 and then 22 single inserts: the unfilled batch
// is not run, and `p` returns to `start` to bind those 22 again.
bool SqliteSink::InsertRows(std::string_view rows) {
  const char *p = rows.data();
  const char *const end = p + rows.size();
  const int columns = static_cast<int>(fields_.size());
  bool ok = true;
  while (ok && p < end) {
    // As many whole batches as there are records, then the rest one by one.
    const char *const start = p;
    int bound = 0;
    // Parameters count from 1: with 3 columns, the third record of a batch starts at parameter 7.
    if (batch_ != nullptr) {
      while (bound < batchRows_ && p < end) p = BindRecord(batch_, 1 + columns * bound++, p);
    }
    // Without a batch both counts are 0, so the test for `bound` > 0 keeps a null statement from
    // being stepped.
    if (bound > 0 && bound == batchRows_) {
      ok = Step(batch_, static_cast<uint64_t>(bound));
      continue;
    }
    for (p = start; ok && p < end;) {
      p = BindRecord(insert_, 1, p);
      ok = Step(insert_, 1);
    }
  }
  // Nothing bound may point into `rows` once it is gone.
  if (batch_ != nullptr) sqlite3_clear_bindings(batch_);
  sqlite3_clear_bindings(insert_);
  return ok;
}

SqliteRowEncoder::SqliteRowEncoder(const std::vector<dezhost::Field> &fields, TextCodec &codec, OutBuffer &out,
                                   bool numeric, const std::atomic<bool> *stop)
    : fields_(fields), codec_(codec), out_(&out), stop_(stop) {
  if (numeric) {
    for (const dezhost::Field &field : fields) places_.push_back(NumericPlaces(field));
  }
}

// Fields must come in rising order, as values are stored by position alone. Skipped ones become
// nulls: if field 3 follows field 0, nulls are written for 1 and 2 first.
void SqliteRowEncoder::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  while (next_ < field) {
    Null();
    ++next_;
  }
  next_ = field + 1;
  switch (value.type) {
    case dezhost::ValueType::kText: {
      const std::string_view text = codec_.Decode(value.text);
      const auto length = static_cast<uint32_t>(text.size());
      char *o = out_->Room(1 + sizeof length + text.size());
      *o = kTextTag;
      std::memcpy(o + 1, &length, sizeof length);
      std::memcpy(o + 1 + sizeof length, text.data(), text.size());
      out_->Advance(1 + sizeof length + text.size());
      break;
    }
    case dezhost::ValueType::kInt32:
    case dezhost::ValueType::kInt64: {
      char *o = out_->Room(9);
      *o = kIntegerTag;
      std::memcpy(o + 1, &value.integer, 8);
      out_->Advance(9);
      break;
    }
    case dezhost::ValueType::kFloat32:
    case dezhost::ValueType::kFloat64: {
      if (!places_.empty() && places_[field] >= 0) {
        char decimal[kDecimalRoom];
        const char *end = value.type == dezhost::ValueType::kFloat32
                              ? RoundedDecimal(decimal, value.real32, places_[field])
                              : RoundedDecimal(decimal, value.real, places_[field]);
        if (end == nullptr) {
          Null();
          break;
        }
        const auto length = static_cast<uint32_t>(end - decimal);
        char *o = out_->Room(1 + sizeof length + length);
        *o = kTextTag;
        std::memcpy(o + 1, &length, sizeof length);
        std::memcpy(o + 1 + sizeof length, decimal, length);
        out_->Advance(1 + sizeof length + length);
        break;
      }
      double real = 0;
      const bool finite =
          value.type == dezhost::ValueType::kFloat32 ? SqliteReal(value.real32, &real) : SqliteReal(value.real, &real);
      if (!finite) {
        Null();
        break;
      }
      char *o = out_->Room(9);
      *o = kRealTag;
      std::memcpy(o + 1, &real, 8);
      out_->Advance(9);
      break;
    }
    case dezhost::ValueType::kDate:
    case dezhost::ValueType::kTime: {
      // The ISO text, which SQLite keeps as text in a DATE or TIME column and sorts in date order.
      constexpr uint32_t kRoom = kDateTimeRoom;
      // The length is known only after rendering, so the longest text is reserved, rendered in
      // place behind the length slot, and only the part used is kept: 10 characters advance 15
      // bytes.
      char *o = out_->Room(1 + sizeof kRoom + kRoom);
      char *text = o + 1 + sizeof kRoom;
      const char *end =
          value.type == dezhost::ValueType::kDate ? RenderIsoDate(text, value.date) : RenderIsoTime(text, value.time);
      const auto length = static_cast<uint32_t>(end - text);
      *o = kTextTag;
      std::memcpy(o + 1, &length, sizeof length);
      out_->Advance(1 + sizeof length + length);
      break;
    }
    default:
      Null();
      break;
  }
}

// Fills the fields after the last value with nulls, so that each record has exactly the values
// BindRecord expects.
bool SqliteRowEncoder::OnRecordEnd() {
  while (next_ < fields_.size()) {
    Null();
    ++next_;
  }
  next_ = 0;
  out_->EndRecord();
  replaced_ += codec_.TakeReplaced();
  return !Stopped(stop_);
}

// Resetting `next_` makes the following record start again at field 0.
void SqliteRowEncoder::OnRecordDropped() {
  codec_.TakeReplaced();  // the record is not written: neither are its replacements
  out_->DropPartial();
  next_ = 0;
}

}  // namespace dez
