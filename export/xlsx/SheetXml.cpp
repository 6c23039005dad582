/*
 * Turns runs of tagged cells into the row XML of a worksheet. CountRecords measures off a run of
 * whole records, and RowsXml walks such a run cell by cell, each step as long as CellSize says.
 * RowsXml lets the string grow ahead of its contents, tracks the true length apart and trims at
 * the end. The small writers work on bare pointers and return the new end, so their callers must
 * make room first.
 */
#include "export/xlsx/SheetXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "export/xlsx/Cells.h"
#include "host/Render.h"

namespace dezxlsx {

namespace {

// What each byte becomes in XML text: 0 itself, 1 an entity, 2 a _xHHHH_ escape.
struct XmlClasses {
  uint8_t of[256] = {};
  constexpr XmlClasses() {
    // The order matters: all control characters are marked first, then tab and LF are taken out
    // again. CR stays escaped because an XML reader turns a raw one into LF; the others are not
    // allowed in XML 1.0 at all.
    for (int b = 0; b < 0x20; ++b) of[b] = 2;
    of[static_cast<unsigned char>('\t')] = 0;
    of[static_cast<unsigned char>('\n')] = 0;
    for (const char c : {'&', '<', '>'}) of[static_cast<unsigned char>(c)] = 1;
  }
};
constexpr XmlClasses kXml;

// The most bytes one byte of text becomes.
constexpr size_t kEscapeRoom = 7;

char *Copy(char *out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// XmlText: `text` as XML text; `attribute`: inside double quotes.
char *XmlText(char *out, std::string_view text, bool attribute) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (attribute && c == '"') {
      out = Copy(out, "&quot;");
      continue;
    }
    switch (kXml.of[b]) {
      case 0:
        *out++ = c;
        break;
      case 1:
        out = Copy(out, c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
        break;
      default:
        // Only bytes below 0x20 get here, so the first two hex digits are 00: CR, 13, becomes
        // _x000D_, the seven bytes of kEscapeRoom.
        out = Copy(out, "_x00");
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
        *out++ = '_';
    }
  }
  return out;
}

char *Number(char *out, double value) {
  // Whole numbers are written as integers, 3.0 as 3. The bound also keeps the cast in range:
  // infinity fails it, NaN fails the comparison before it, and both go to RenderReal.
  if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {
    return std::to_chars(out, out + dezhost::kNumberRoom, static_cast<int64_t>(value)).ptr;
  }
  return dezhost::RenderReal(out, value, false);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Room: `*xml` holds at least `more` bytes after `used`.
char *Room(std::string *xml, size_t used, size_t more) {
  // Growing by at least half keeps the number of reallocations low. A resize may move the string,
  // so pointers from an earlier call are void and callers hold on to `used`, an offset.
  if (xml->size() < used + more) xml->resize(std::max(used + more, xml->size() + xml->size() / 2));
  return xml->data() + used;
}

}  // namespace

std::string ColumnName(size_t index) {
  std::string name;
  // Letters count from 1, with no zero digit, hence the n - 1: index 25 is Z and 26 is AA. For
  // index 27, n is 28 and gives B, then n is 1 and gives A: AB.
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

void AppendXmlText(std::string_view text, std::string *out) {
  const size_t used = out->size();
  // Sized for the worst case, then cut to what was written. `text` must not point into `*out`,
  // since the resize may move it.
  out->resize(used + kEscapeRoom * text.size());
  char *end = XmlText(out->data() + used, text, true);
  out->resize(static_cast<size_t>(end - out->data()));
}

void AppendNumber(double value, std::string *out) {
  char text[dezhost::kNumberRoom];
  out->append(text, static_cast<size_t>(Number(text, value) - text));
}

uint32_t CountRecords(std::string_view cells, size_t columns, uint32_t most, size_t enough, size_t *bytes) {
  const char *p = cells.data();
  const char *const end = p + cells.size();
  const char *const stop = cells.data() + std::min(enough, cells.size());
  uint32_t records = 0;
  // A record that begins before `stop` is counted whole, so `*bytes` can exceed `enough`: with
  // records of 10 bytes and `enough` at 25, three records and 30 bytes.
  while (records < most && p < stop) {
    for (size_t c = 0; c < columns && p < end; ++c) p += CellSize(p);
    ++records;
  }
  *bytes = static_cast<size_t>(p - cells.data());
  return records;
}

uint32_t RowsXml(std::string_view cells, const std::vector<std::string> &columns, uint32_t firstRow, std::string *xml) {
  // The fixed text of a cell, its reference aside.
  constexpr size_t kCellRoom = 64;
  const char *p = cells.data();
  const char *const end = p + cells.size();
  size_t used = xml->size();
  // Typical records make four to five bytes of XML for each of their cells' bytes.
  if (xml->size() < used + cells.size() * 5) xml->resize(used + cells.size() * 5);
  uint32_t row = firstRow;
  char number[dezhost::kNumberRoom];
  while (p < end) {
    const size_t numberLength = static_cast<size_t>(std::to_chars(number, number + sizeof number, row).ptr - number);
    const std::string_view rowNumber(number, numberLength);
    bool begun = false;
    for (size_t c = 0; c < columns.size() && p < end; ++c) {
      const auto tag = static_cast<CellTag>(*p);
      const size_t size = CellSize(p);
      const char *payload = p + 1;
      p += size;
      // `p` is already past the cell and `c` still advances, so the cells after a gap keep their
      // own column names.
      if (tag == CellTag::kNone) continue;
      std::string_view text;
      if (tag == CellTag::kText) {
        uint32_t length;
        std::memcpy(&length, payload, sizeof length);
        text = std::string_view(payload + sizeof length, length);
        if (text.empty()) continue;  // an empty text is no cell
      }
      char *o = Room(xml, used, kCellRoom + 2 * numberLength + columns[c].size() + kEscapeRoom * text.size());
      if (!begun) {
        o = Copy(o, "<row r=\"");
        o = Copy(o, rowNumber);
        o = Copy(o, "\">");
        begun = true;
      }
      o = Copy(o, "<c r=\"");
      o = Copy(o, columns[c]);
      o = Copy(o, rowNumber);
      if (tag == CellTag::kText) {
        // front() and back() rely on empty texts having been skipped above. Without xml:space a
        // reader may drop the blanks at either end.
        const bool preserve = IsSpace(text.front()) || IsSpace(text.back());
        o = Copy(o, preserve ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" : "\" t=\"inlineStr\"><is><t>");
        o = XmlText(o, text, false);
        o = Copy(o, "</t></is></c>");
      } else {
        double value;
        std::memcpy(&value, payload, sizeof value);
        // The s values are indexes into the workbook's cell formats, so 2 must be the date format
        // there and 3 the time format.
        o = Copy(o, tag == CellTag::kDate ? "\" s=\"2\"><v>" : tag == CellTag::kTime ? "\" s=\"3\"><v>" : "\"><v>");
        o = Number(o, value);
        o = Copy(o, "</v></c>");
      }
      used = static_cast<size_t>(o - xml->data());
    }
    if (begun) {
      char *o = Room(xml, used, 8);
      used = static_cast<size_t>(Copy(o, "</row>") - xml->data());
    }
    // A record without cells writes no row but still uses up its number: from firstRow 5, three
    // records with an empty middle one give rows 5 and 7, and 3 is returned.
    ++row;
  }
  xml->resize(used);
  return row - firstRow;
}

}  // namespace dezxlsx
