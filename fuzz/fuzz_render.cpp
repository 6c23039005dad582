// fuzz_render: the rendering layer of dez on arbitrary values: the field names made unique, the CREATE
// TABLE statement, and records written as CSV, TSV or JSON Lines through one of the text encodings.
// The output is read back by parsers written here from the formats' rules, not from the writer, and
// every value must come back as it went in; the statement must be accepted by SQLite.
//
// With bit 0x40 of the format byte the same records are also written as a Parquet file (row groups of
// 1 + (bits 3-5) records, the codec from bits 4-5 as well), whose layout must check (magic, footer,
// page headers, the chunks' offsets, page index, UTF-8 names) and hold every record and field, in
// a data page for every few records (1 + bits 0-2) of each column chunk.
//
// Input: byte 0 the format, 1 the CSV delimiter, 2 the null text, 3 the header, 4 the encoding, 5 the
// number of fields (1 to 8), then one byte per field for its value type; then the field names, each
// ended by a 0 byte; then the records: per field a byte whose low bit set makes the value missing,
// else the value (text: bytes up to a 0 byte; int32: 4 bytes; int64, float64: 8; float32: 4).
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iconv.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "export/OutBuffer.h"
#include "export/parquet/ColumnSink.h"
#include "export/parquet/FileWriter.h"
#include "export/parquet/Layout.h"
#include "export/text/TextSink.h"
#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace {

using dezhost::ValueType;

[[noreturn]] void Broken(const std::string &what) {
  std::fprintf(stderr, "dez fuzz: broken promise: %s\n", what.c_str());
  std::abort();
}

void Expect(bool cond, const std::string &what) {
  if (!cond) Broken(what);
}

constexpr char kDelimiters[] = {',', ';', '|', '\t', ' ', ':', 'x', '\x01'};
constexpr const char *kNullTexts[] = {"", "\\N", "NULL"};
constexpr const char *kEncodings[] = {"cp437", "raw", "cp850", "cp1252", "latin1", "utf-8", "koi8-r", "shift_jis"};
constexpr ValueType kTypes[] = {ValueType::kText,    ValueType::kInt32,   ValueType::kInt64,
                                ValueType::kFloat32, ValueType::kFloat64, ValueType::kNull};
constexpr int kMaxRecords = 64;

struct Reader {
  const uint8_t *p;
  const uint8_t *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  std::string Until0(size_t max) {
    std::string s;
    while (p < end && *p != 0 && s.size() < max) s.push_back(static_cast<char>(*p++));
    if (p < end && *p == 0) ++p;
    return s;
  }
  void Bytes(void *out, size_t n) {
    auto *o = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < n; ++i) o[i] = Byte();
  }
  bool done() const { return p >= end; }
};

// An input value and the text it must come back as (for numbers: the value to compare).
struct Cell {
  dezhost::Value value;
  std::string text;  // kText: the stored bytes
};

// ValidUtf8: well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n + 1;
  }
  return true;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// ---- CSV, by RFC 4180 with the chosen delimiter and LF line ends ----
std::vector<std::vector<std::string>> ParseCsv(std::string_view s, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  size_t i = 0;
  while (i < s.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
          Expect(i < s.size(), "csv: a quoted field ends");
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += s[i++];
        }
        Expect(i < s.size() && (s[i] == delimiter || s[i] == '\n'), "csv: a quoted field is followed by a delimiter");
      } else {
        while (i < s.size() && s[i] != delimiter && s[i] != '\n') {
          Expect(s[i] != '"' && s[i] != '\r', "csv: no quote or CR in an unquoted field");
          field += s[i++];
        }
        Expect(i < s.size(), "csv: every line ends with LF");
      }
      row.push_back(std::move(field));
      if (s[i++] == '\n') break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- TSV: tab-separated, LF-ended; backslash, tab, LF and CR escaped ----
std::string TsvEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::vector<std::vector<std::string>> SplitTsv(std::string_view s) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < s.size()) {
    const size_t nl = s.find('\n', start);
    Expect(nl != std::string_view::npos, "tsv: every line ends with LF");
    std::vector<std::string> row;
    size_t f = start;
    for (;;) {
      const size_t tab = s.find('\t', f);
      if (tab == std::string_view::npos || tab > nl) {
        row.emplace_back(s.substr(f, nl - f));
        break;
      }
      row.emplace_back(s.substr(f, tab - f));
      f = tab + 1;
    }
    rows.push_back(std::move(row));
    start = nl + 1;
  }
  return rows;
}

// ---- JSON Lines: one object per line, values strings, numbers or null ----
struct JsonValue {
  enum Kind { kString, kNumber, kNull } kind = kNull;
  std::string text;  // the string, or the number's characters
};

struct JsonParser {
  std::string_view s;
  size_t i = 0;
  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  uint32_t Hex4() {
    Expect(i + 4 <= s.size(), "json: \\u has four digits");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        Broken("json: \\u has hex digits");
    }
    return v;
  }
  std::string String() {
    Expect(i < s.size() && s[i] == '"', "json: a string starts with a quote");
    ++i;
    std::string out;
    for (;;) {
      Expect(i < s.size(), "json: a string ends");
      const char c = s[i++];
      if (c == '"') return out;
      Expect(static_cast<unsigned char>(c) >= 0x20, "json: no control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      Expect(i < s.size(), "json: an escape is complete");
      const char e = s[i++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            Expect(i + 2 <= s.size() && s[i] == '\\' && s[i + 1] == 'u',
                   "json: a high surrogate is followed by a low one");
            i += 2;
            const uint32_t low = Hex4();
            Expect(low >= 0xDC00 && low < 0xE000, "json: a low surrogate follows");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          Broken("json: a known escape");
      }
    }
  }
  JsonValue Value() {
    JsonValue v;
    Expect(i < s.size(), "json: a value follows");
    if (s[i] == '"') {
      v.kind = JsonValue::kString;
      v.text = String();
    } else if (s.substr(i, 4) == "null") {
      i += 4;
    } else {
      v.kind = JsonValue::kNumber;
      const size_t start = i;
      if (i < s.size() && s[i] == '-') ++i;
      Expect(i < s.size() && s[i] >= '0' && s[i] <= '9', "json: a number starts with a digit");
      if (s[i] == '0')
        ++i;
      else
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        Expect(i < s.size() && s[i] >= '0' && s[i] <= '9', "json: a fraction has digits");
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        Expect(i < s.size() && s[i] >= '0' && s[i] <= '9', "json: an exponent has digits");
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      }
      v.text = std::string(s.substr(start, i - start));
    }
    return v;
  }
  std::vector<std::pair<std::string, JsonValue>> Object() {
    std::vector<std::pair<std::string, JsonValue>> members;
    Space();
    Expect(i < s.size() && s[i] == '{', "json: a line is an object");
    ++i;
    Space();
    if (i < s.size() && s[i] == '}') {
      ++i;
      return members;
    }
    for (;;) {
      Space();
      std::string key = String();
      Space();
      Expect(i < s.size() && s[i] == ':', "json: a colon after a key");
      ++i;
      Space();
      JsonValue v = Value();
      members.emplace_back(std::move(key), std::move(v));
      Space();
      Expect(i < s.size(), "json: an object ends");
      if (s[i] == '}') {
        ++i;
        return members;
      }
      Expect(s[i] == ',', "json: members are separated by commas");
      ++i;
    }
  }
};

// ---- The values as they must come back ----

// Number: the text a number must read back from, for CSV and TSV ("" when the value is missing there).
bool SameNumber(const dezhost::Value &v, const std::string &text) {
  switch (v.type) {
    case ValueType::kInt32:
    case ValueType::kInt64:
      return text == std::to_string(v.integer);
    case ValueType::kFloat32: {
      if (std::isnan(v.real32)) return text == "nan";
      char *end = nullptr;
      const float back = std::strtof(text.c_str(), &end);
      return end == text.c_str() + text.size() && std::memcmp(&back, &v.real32, 4) == 0;
    }
    case ValueType::kFloat64: {
      if (std::isnan(v.real)) return text == "nan";
      char *end = nullptr;
      const double back = std::strtod(text.c_str(), &end);
      return end == text.c_str() + text.size() && std::memcmp(&back, &v.real, 8) == 0;
    }
    default:
      return false;
  }
}

bool MissingInJson(const dezhost::Value &v) {
  return v.type == ValueType::kNull || (v.type == ValueType::kFloat32 && !std::isfinite(v.real32)) ||
         (v.type == ValueType::kFloat64 && !std::isfinite(v.real));
}

// The built-in code page 437 table against iconv's, where iconv has one.
void CheckCp437(const std::string &stored, std::string_view decoded) {
  static iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  std::string out(stored.size() * 4 + 4, '\0');
  char *in = const_cast<char *>(stored.data());
  size_t inLeft = stored.size();
  char *o = out.data();
  size_t oLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) return;
  out.resize(static_cast<size_t>(o - out.data()));
  Expect(decoded == out, "code page 437 decodes as iconv's CP437 does");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  Reader in{bytes, bytes + size};
  dez::TextStyle style;
  const uint8_t formatByte = in.Byte();
  style.format = formatByte % 3 == 0   ? dez::Format::kCsv
                 : formatByte % 3 == 1 ? dez::Format::kTsv
                                       : dez::Format::kJsonl;
  // The high bit turns JSON Lines into one JSON array, leaving what the other bits meant as it was.
  if (style.format == dez::Format::kJsonl && (formatByte & 0x80) != 0) style.format = dez::Format::kJson;
  style.delimiter = kDelimiters[in.Byte() % std::size(kDelimiters)];
  style.nullText = kNullTexts[in.Byte() % std::size(kNullTexts)];
  style.header = (in.Byte() & 1) == 0;
  const std::string encoding = kEncodings[in.Byte() % std::size(kEncodings)];
  const size_t fieldCount = 1 + in.Byte() % 8;

  std::vector<dezhost::Field> fields(fieldCount);
  for (dezhost::Field &f : fields) f.type = kTypes[in.Byte() % std::size(kTypes)];
  for (dezhost::Field &f : fields) f.name = in.Until0(40);

  std::string error;
  auto codec = dezhost::TextCodec::Create(encoding, &error);
  if (!codec) return 0;  // an encoding this machine's iconv lacks
  auto expectCodec = dezhost::TextCodec::Create(encoding, &error);
  const std::vector<std::string> names = dez::UniqueNames(fields, *codec);
  Expect(names.size() == fields.size(), "one name per field");
  for (size_t i = 0; i < names.size(); ++i) {
    Expect(!names[i].empty(), "no empty field name");
    for (size_t k = 0; k < i; ++k) {
      Expect(!SameIgnoringAsciiCase(names[i], names[k]), "field names are unique, ASCII case ignored");
    }
  }

  // The statement must declare exactly these columns: SQLite reads it back.
  {
    // One in-memory database for all inputs; each input's table is dropped again.
    static sqlite3 *db = [] {
      sqlite3 *opened = nullptr;
      Expect(sqlite3_open(":memory:", &opened) == SQLITE_OK, "sqlite opens");
      return opened;
    }();
    const std::string sql = dez::CreateTableSql(dez::Dialect::kSqlite, "T" + std::to_string(fieldCount), names, fields);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && sql.find('\0') == std::string::npos)
      Broken("CREATE TABLE is accepted: " + std::string(message ? message : ""));
    sqlite3_free(message);
    sqlite3_stmt *stmt = nullptr;
    const std::string pragma = "PRAGMA table_info(" + dez::QuoteIdentifier("T" + std::to_string(fieldCount)) + ")";
    if (rc == SQLITE_OK && sqlite3_prepare_v2(db, pragma.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      size_t column = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
        Expect(column < names.size() && name != nullptr && names[column] == name, "each column has its field's name");
        ++column;
      }
      Expect(column == names.size(), "one column per field");
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) {
      const std::string drop = "DROP TABLE " + dez::QuoteIdentifier("T" + std::to_string(fieldCount));
      Expect(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "the table is dropped again");
    }
  }

  // The records.
  std::vector<std::vector<Cell>> records;
  while (!in.done() && records.size() < kMaxRecords) {
    std::vector<Cell> record(fieldCount);
    for (size_t i = 0; i < fieldCount; ++i) {
      Cell &c = record[i];
      const uint8_t flags = in.Byte();
      if ((flags & 1) != 0 || fields[i].type == ValueType::kNull) continue;
      c.value.type = fields[i].type;
      switch (fields[i].type) {
        case ValueType::kText:
          c.text = in.Until0(255);
          break;
        case ValueType::kInt32: {
          int32_t v;
          in.Bytes(&v, 4);
          c.value.integer = v;
          break;
        }
        case ValueType::kInt64:
          in.Bytes(&c.value.integer, 8);
          break;
        case ValueType::kFloat32:
          in.Bytes(&c.value.real32, 4);
          break;
        default:
          in.Bytes(&c.value.real, 8);
          break;
      }
    }
    records.push_back(std::move(record));
  }

  if ((formatByte & 0x40) != 0) {
    const std::vector<dezparquet::ColumnSpec> columnSpecs = dezparquet::ColumnsOf(fields, names, encoding == "raw");
    constexpr dezparquet::Codec kCodecs[] = {dezparquet::Codec::kNone, dezparquet::Codec::kSnappy,
                                             dezparquet::Codec::kGzip, dezparquet::Codec::kZstd};
    dezparquet::FileOptions options;
    options.encode.codec = kCodecs[formatByte >> 4 & 3];
    options.encode.pageRows = 1 + (formatByte & 7);  // pages of few records: many page headers
    std::string file;
    dezparquet::FileWriter writer(
        columnSpecs, options,
        [&](std::string_view piece) {
          file.append(piece);
          return true;
        },
        1 + (formatByte >> 5 & 1));
    const uint64_t groupRecords = 1 + (formatByte >> 3 & 7);
    dezparquet::RowGroups groups(writer, columnSpecs, groupRecords);
    auto parquetCodec = dezhost::TextCodec::Create(encoding, &error);
    dezparquet::ColumnSink sink(columnSpecs, *parquetCodec, groups.current(), nullptr);
    sink.FillGroups(groups);
    for (const std::vector<Cell> &record : records) {
      for (size_t i = 0; i < record.size(); ++i) {
        dezhost::Value v = record[i].value;
        v.text = record[i].text;
        sink.OnValue(i, v);
      }
      Expect(sink.OnRecordEnd(), "parquet: a record is taken");
    }
    Expect(groups.Finish(), "parquet: the file is written");
    dezparquet::Layout layout;
    std::string why;
    Expect(dezparquet::CheckLayout(file, &layout, &why), "parquet: the layout checks: " + why);
    Expect(layout.rows == static_cast<int64_t>(records.size()), "parquet: every record is in the file");
    Expect(layout.columns == static_cast<int64_t>(fieldCount), "parquet: a column per field");
    Expect(layout.rowGroups == static_cast<int64_t>((records.size() + groupRecords - 1) / groupRecords),
           "parquet: row groups of the size asked for");
    Expect(sink.mismatched() == 0, "parquet: every value fits its column");
    // The values of an input stay far below a page's megabyte: pages end by their count of records.
    int64_t pagesPerColumn = 0;
    for (uint64_t at = 0; at < records.size(); at += groupRecords) {
      const uint64_t rows = std::min<uint64_t>(groupRecords, records.size() - at);
      pagesPerColumn += static_cast<int64_t>((rows + options.encode.pageRows - 1) / options.encode.pageRows);
    }
    Expect(layout.dataPages == pagesPerColumn * static_cast<int64_t>(fieldCount),
           "parquet: a data page for every few records of each column chunk");
    Expect(layout.dictionaryPages <= layout.rowGroups * static_cast<int64_t>(fieldCount),
           "parquet: at most one dictionary page a column chunk");
  }

  // One output buffer and one in-memory file for all inputs: a new buffer costs a megabyte of zeros.
  static const int fd = memfd_create("dez-render", 0);
  static dez::OutBuffer out(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return 0;
  {
    dez::TextSink sink(fields, names, *codec, out, style, nullptr);
    sink.WriteHeader();
    for (const std::vector<Cell> &record : records) {
      for (size_t i = 0; i < record.size(); ++i) {
        dezhost::Value v = record[i].value;
        v.text = record[i].text;
        sink.OnValue(i, v);
      }
      sink.OnRecordEnd();
    }
    sink.WriteFooter(!records.empty());
    Expect(out.Finish(), "the output is written");
  }
  std::string output;
  char buf[65536];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(output.size()))) > 0) {
    output.append(buf, static_cast<size_t>(n));
  }

  // Raw passes the stored bytes on as they are; every other encoding, UTF-8 included, gives UTF-8.
  const bool raw = encoding == "raw";
  if (!raw) Expect(ValidUtf8(output), "the output is UTF-8");

  auto expectText = [&](const std::string &stored) {
    const std::string decoded(expectCodec->Decode(stored));
    if (encoding == "cp437") CheckCp437(stored, decoded);
    return decoded;
  };

  // A JSON array holds the objects that JSON Lines would write, between "[\n" and "]\n", separated by
  // ",\n" where JSON Lines ends a line; no LF stands inside a JSON string, so the ",\n" are found.
  if (style.format == dez::Format::kJson) {
    const std::string close = records.empty() ? "]\n" : "\n]\n";
    Expect(output.size() >= 2 + close.size() && output.compare(0, 2, "[\n") == 0 &&
               output.compare(output.size() - close.size(), close.size(), close) == 0,
           "json: one array");
    std::string lines;
    const std::string_view inside = std::string_view(output).substr(2, output.size() - 2 - close.size());
    for (size_t i = 0; i < inside.size(); ++i) {
      if (inside[i] == ',' && i + 1 < inside.size() && inside[i + 1] == '\n') continue;
      lines += inside[i];
    }
    if (!records.empty()) lines += '\n';
    output = std::move(lines);
    style.format = dez::Format::kJsonl;
  }

  if (style.format == dez::Format::kJsonl) {
    size_t start = 0;
    size_t line = 0;
    while (start < output.size()) {
      const size_t nl = output.find('\n', start);
      Expect(nl != std::string::npos, "jsonl: every line ends with LF");
      JsonParser parser{std::string_view(output).substr(start, nl - start)};
      const auto members = parser.Object();
      Expect(parser.i == parser.s.size(), "jsonl: nothing after the object");
      Expect(line < records.size(), "jsonl: one line per record");
      Expect(members.size() == fieldCount, "jsonl: one member per field");
      for (size_t i = 0; i < fieldCount; ++i) {
        Expect(members[i].first == names[i], "jsonl: members carry the field names, in order");
        const Cell &c = records[line][i];
        const JsonValue &v = members[i].second;
        if (MissingInJson(c.value)) {
          Expect(v.kind == JsonValue::kNull, "jsonl: a missing value is null");
        } else if (c.value.type == ValueType::kText) {
          Expect(v.kind == JsonValue::kString && v.text == expectText(c.text), "jsonl: a text comes back as it was");
        } else {
          Expect(v.kind == JsonValue::kNumber && SameNumber(c.value, v.text), "jsonl: a number comes back as it was");
        }
      }
      ++line;
      start = nl + 1;
    }
    Expect(line == records.size(), "jsonl: every record has its line");
    return 0;
  }

  const auto rows = style.format == dez::Format::kCsv ? ParseCsv(output, style.delimiter) : SplitTsv(output);
  const size_t first = style.header ? 1 : 0;
  Expect(rows.size() == records.size() + first, "one line per record, and the header");
  for (size_t r = 0; r < rows.size(); ++r) {
    Expect(rows[r].size() == fieldCount, "one cell per field on every line");
    for (size_t i = 0; i < fieldCount; ++i) {
      const std::string &got = rows[r][i];
      if (r < first) {
        const std::string want = style.format == dez::Format::kCsv ? names[i] : TsvEscape(names[i]);
        Expect(got == want, "the header holds the field names");
        continue;
      }
      const Cell &c = records[r - first][i];
      if (c.value.type == ValueType::kNull) {
        Expect(got == style.nullText, "a missing value is the null text");
      } else if (c.value.type == ValueType::kText) {
        const std::string want = expectText(c.text);
        Expect(got == (style.format == dez::Format::kCsv ? want : TsvEscape(want)), "a text comes back as it was");
      } else {
        Expect(SameNumber(c.value, got), "a number comes back as it was");
      }
    }
  }
  return 0;
}
