/*
 * Two routes lead to one prepared INSERT. On the direct one, SqliteSink binds each value as it
 * arrives and steps at the end of the record; on the other, SqliteRowEncoder writes tagged values
 * into an OutBuffer and InsertRows binds them later from those bytes. Both routes end in Step,
 * which counts the record and looks for an interrupt. In both classes next_ is the first field the
 * current record has not filled, and fields that get no value become NULL.
 */
#include "tools/dez/SqliteSink.h"

#include <cstring>

#include "tools/dez/OutBuffer.h"
#include "tools/dez/Render.h"

namespace dez {

SqliteSink::SqliteSink(sqlite3 *db, sqlite3_stmt *insert, const std::vector<dezhost::Field> &fields,
                       TextCodec &codec, ProgressTap *tap)
    : db_(db), insert_(insert), fields_(fields), codec_(codec), tap_(tap), texts_(fields.size()) {}

// Fields must arrive in ascending order, but may have gaps. When field 3 follows field 0, next_ is
// 1, so parameters 2 and 3 are bound to NULL and the value goes to parameter 4, as SQLite counts
// parameters from 1.
void SqliteSink::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  while (next_ < field) sqlite3_bind_null(insert_, static_cast<int>(++next_));
  next_ = field + 1;
  const int column = static_cast<int>(field + 1);
  switch (value.type) {
    case dezhost::ValueType::kText: {
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must stay
      // unchanged until Step has run; hence one buffer per field.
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

// Filling the tail with NULL matters because sqlite3_reset keeps bindings: an unbound parameter
// would repeat the previous record's value.
bool SqliteSink::OnRecordEnd() {
  while (next_ < fields_.size()) sqlite3_bind_null(insert_, static_cast<int>(++next_));
  next_ = 0;
  return Step();
}

bool SqliteSink::Step() {
  const int rc = sqlite3_step(insert_);
  // The reset readies the statement for the next record. After a failed step it returns that same
  // error, so sqlite3_errmsg below still describes the failure.
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  ++written_;
  if (tap_ != nullptr) tap_->Record(written_);
  // On interrupt the record just inserted is already in written_, and error_ stays empty, which
  // tells this case from a failed insert.
  return !gInterrupted.load(std::memory_order_relaxed);
}

bool SqliteSink::InsertRows(std::string_view rows) {
  const char *p = rows.data();
  const char *const end = p + rows.size();
  const int columns = static_cast<int>(fields_.size());
  while (p < end) {
    // Nothing separates records in `rows`: a record ends after one value per field, so the encoder
    // must have used the same field list.
    for (int column = 1; column <= columns; ++column) {
      const char tag = *p++;
      if (tag == SqliteRowEncoder::kIntegerTag || tag == SqliteRowEncoder::kRealTag) {
        if (tag == SqliteRowEncoder::kIntegerTag) {
          int64_t integer;
          std::memcpy(&integer, p, sizeof integer);
          sqlite3_bind_int64(insert_, column, integer);
        } else {
          double real;
          std::memcpy(&real, p, sizeof real);
          sqlite3_bind_double(insert_, column, real);
        }
        p += 8;
      } else if (tag == SqliteRowEncoder::kTextTag) {
        uint32_t length;
        // Values follow one another without padding, so memcpy reads them where a cast pointer
        // could be misaligned. Numbers are in the machine's own byte order, as the encoder copied
        // them.
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
        sqlite3_bind_text(insert_, column, p, static_cast<int>(length), SQLITE_STATIC);
        p += length;
      } else {
        sqlite3_bind_null(insert_, column);
      }
    }
    if (!Step()) {
      sqlite3_clear_bindings(insert_);
      return false;
    }
  }
  // Nothing bound may point into `rows` once it is gone.
  sqlite3_clear_bindings(insert_);
  return true;
}

void SqliteRowEncoder::OnValue(size_t field, const dezhost::Value &value) {
  if (field >= fields_.size()) return;
  // A gap must be written out as NULL tags, since InsertRows assigns values to columns purely by
  // counting them.
  while (next_ < field) {
    Null();
    ++next_;
  }
  next_ = field + 1;
  switch (value.type) {
    case dezhost::ValueType::kText: {
      const std::string_view text = codec_.Decode(value.text);
      const auto length = static_cast<uint32_t>(text.size());
      // The text "ab" takes 7 bytes: the tag, a 4-byte length of 2, and the two characters.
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
      double real = 0;
      const bool finite = value.type == dezhost::ValueType::kFloat32 ? SqliteReal(value.real32, &real)
                                                                      : SqliteReal(value.real, &real);
      // Tested before any byte is written, so a refused real leaves just the NULL tag.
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
    default:
      Null();
      break;
  }
}

bool SqliteRowEncoder::OnRecordEnd() {
  while (next_ < fields_.size()) {
    Null();
    ++next_;
  }
  next_ = 0;
  out_->EndRecord();
  return !gInterrupted.load(std::memory_order_relaxed);
}

void SqliteRowEncoder::OnRecordDropped() {
  // Values of the dropped record are already in the buffer; they have to go, and next_ with them,
  // or the next record's columns would shift.
  out_->DropPartial();
  next_ = 0;
}

}  // namespace dez
