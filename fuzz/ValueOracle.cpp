// The expected value of a delivered cell, from the two files' bytes.
#include "fuzz/ValueOracle.h"

#include <cstring>
#include <functional>

#include "filter/FilterProc.h"

namespace dezfuzz {

namespace {

constexpr int kChoiceTextMax = 254;  // a choice text keeps this many characters; the next byte is dropped

// Joins two bytes, low first, into a signed number: 0xFF and 0xFF give -1, 0x00 and 0x80 give
// -32768. Callers rule out DefByte's -1 beforehand.
int16_t S16(int low, int high) { return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))); }

}  // namespace

// `faultFree` says that the host fails no read. Only then does the oracle object to a readable
// number delivered as none, or to a field that failed without a reason.
ValueOracle::ValueOracle(const std::vector<uint8_t> &definition, const std::vector<uint8_t> &data, bool faultFree)
    : def_(definition), data_(data), faultFree_(faultFree) {}

// Answers -1 past the end, which keeps a missing byte apart from a stored 0. The 64-bit position
// lets callers step forward without wrapping back to the start of the file.
int ValueOracle::DefByte(uint64_t pos) const { return pos < def_.size() ? def_[pos] : -1; }

// Walks the length words on its own and compares the result with the filter's state; an empty
// string means agreement. With L3 48, L4 12 and L5 20 there are 3 fields, L4 lies at 88, the
// choice table at 90, L5 at 102, the text length at 124 and the text area at 126.
std::string ValueOracle::Opened(const DezState &state) {
  opened_ = false;
  // The length words, each at the position the ones before it give, in 32-bit offsets.
  auto word = [&](uint32_t pos, int32_t &out) {
    // The second byte's position is widened first: for the last 32-bit offset it lies past the end
    // instead of at 0.
    const int low = DefByte(pos), high = DefByte(uint64_t{pos} + 1);
    if (low < 0 || high < 0) return false;
    out = S16(low, high);
    return true;
  };
  int32_t l1 = 0, l2 = 0, l3 = 0, l4 = 0, l5 = 0, text = 0;
  if (!word(0, l1)) return "an open of a file without its first length word answered 0";
  int32_t pos = l1 + 2;
  if (!word(static_cast<uint32_t>(pos), l2)) return "an open without L2 answered 0";
  pos = pos + l2 + 2;
  if (!word(static_cast<uint32_t>(pos), l3)) return "an open without L3 answered 0";
  // The length word is signed and the division drops the remainder, so an L3 of 50 still means 3
  // fields.
  const int32_t fieldCount = static_cast<int16_t>(l3 / 16);
  if (fieldCount != state.fieldCount) return "fieldCount is L3 / 16";
  // L4 is looked up behind the whole descriptors, but the choice table position uses L3 itself.
  // The two fit together only when L3 is a multiple of 16: for 50, L4 is read at 88 and the table
  // starts at 92.
  if (!word(40u + 16u * static_cast<uint32_t>(fieldCount), l4)) return "an open without L4 answered 0";
  const uint32_t choiceTablePos = static_cast<uint32_t>(40 + l3 + 2);
  pos = static_cast<int32_t>(choiceTablePos) + l4;
  // A negative position turns into a very large offset here, which DefByte reports as missing
  // unless the file reaches that far.
  if (!word(static_cast<uint32_t>(pos), l5)) return "an open without L5 answered 0";
  pos = pos + 2 + l5;
  if (!word(static_cast<uint32_t>(pos), text)) return "an open without the text area's length word answered 0";
  const uint32_t textAreaPos = static_cast<uint32_t>(pos + 2);
  if (choiceTablePos != state.choiceTablePos) return "the choice table lies where L3 says";
  if (textAreaPos != state.textAreaPos) return "the text area lies where the length words say";
  // Kept only after both positions agree with the state. opened_ is set last, so after a failed
  // comparison Cell and FailureCause judge nothing.
  choiceTablePos_ = choiceTablePos;
  textAreaPos_ = textAreaPos;
  opened_ = true;
  return "";
}

// Descriptors are 16 bytes each from offset 40, so field 2 takes bytes 72 to 87. A descriptor that
// is cut off by the end of the file counts as missing, which lets the byte reads below go
// unchecked.
bool ValueOracle::ReadDesc(int field, Desc &out) const {
  const uint64_t at = 40 + 16 * static_cast<uint64_t>(field);
  if (field < 0 || at + 16 > def_.size()) return false;
  const uint8_t *b = def_.data() + at;
  out.type = b[2];
  out.width = b[3];
  out.kind = b[4];
  out.subtype = b[6];
  out.length = b[7];
  out.offset = static_cast<uint16_t>(b[9] | (b[10] << 8));
  return true;
}

// Returns null on success, with the v-th text in `text`, and otherwise the reason why there is
// none. Counting starts at 1; both callers deal with a stored 0 themselves.
const char *ValueOracle::ChoiceText(const Desc &d, uint8_t v, std::string &text) const {
  // Entries are 6 bytes long: with the table at 90, subtype 2 has bytes 102 to 107. All six must
  // exist, though only the last two are used.
  const uint64_t entry = static_cast<uint32_t>(choiceTablePos_ + 6u * d.subtype);
  int e[6];
  for (int k = 0; k < 6; ++k) {
    e[k] = DefByte(entry + static_cast<uint64_t>(k));
    if (e[k] < 0) return "its choice table entry lies past the definition file";
  }
  // The list offset is signed and relative to the text area, so 0xFE 0xFF means two bytes before
  // it. The sum wraps in 32 bits.
  const uint64_t list = static_cast<uint32_t>(textAreaPos_ + static_cast<uint32_t>(int32_t{S16(e[4], e[5])}));
  const int count = DefByte(list);
  if (count < 0) return "its choice list lies past the definition file";
  if (count < v) return "its stored value lies past its choice list";
  uint64_t p = list + 1;
  // The texts follow one another without an index, so each earlier one has to be read through to
  // find where the next begins. `text` is cleared every time and ends up holding the last one
  // read.
  for (int t = 0; t < v; ++t) {
    text.clear();
    int c = DefByte(p++);
    // At the limit, the byte after the 254th character has been read already and is dropped,
    // whatever it is. A text of 300 characters is thus split: the next text starts at its 256th
    // character.
    while (static_cast<int>(text.size()) < kChoiceTextMax && c > 0) {
      text.push_back(static_cast<char>(c));
      c = DefByte(p++);
    }
    if (c < 0) return "its choice list ends inside the text";
  }
  return nullptr;
}

// Numeric strings, laid out by subtype: plain, dashed (3-2-4), parenthesised ((3)-3-4) or through a
// picture in the text area whose "0" places take the stored characters.
const char *ValueOracle::NumericText(const Desc &d, const std::function<uint8_t(int64_t)> &stored, std::string &text,
                                     bool &none) const {
  // `none` and the returned reason are separate results: none is a cell delivered without a value,
  // while a reason means that the field must fail.
  none = false;
  const int w = d.width;
  text.clear();
  int64_t next = 0;
  // Moves on by one stored character per call, so separators and picture characters use up none.
  auto take = [&] { return static_cast<char>(stored(next++)); };
  switch (d.subtype) {
    // A width of 0 gives an empty text, not none, because no place was read that could hold a NUL.
    case 0: {
      for (int i = 0; i < w; ++i) {
        const char c = take();
        if (c == '\0') {
          none = true;  // a plain numeric string with a NUL among its places has no value
          return nullptr;
        }
        text.push_back(c);
      }
      break;
    }
    // The width counts the dashes: 11 places turn 123456789 into 123-45-6789. It is tested after a
    // stored character and before the dash, so width 3 ends without a dash, while width 4 gives
    // the five characters 123-4.
    case 3: {
      if (w == 0) break;
      for (;;) {
        const char c = take();
        if (c == '\0') {
          // After a NUL the remaining places are blanks, with the dashes still at 3 and 6. A
          // stored 12 in width 11 keeps both dashes and its full length.
          for (int i = static_cast<int>(text.size()); i < w; ++i) text.push_back(i == 3 || i == 6 ? '-' : ' ');
          text.resize(static_cast<size_t>(w));
          break;
        }
        text.push_back(c);
        if (static_cast<int>(text.size()) >= w) break;
        if (text.size() == 3 || text.size() == 6) text.push_back('-');
      }
      break;
    }
    case 4: {
      // Filled by position, with separators at 0, 4, 5 and 9: ten digits in width 14 give
      // (123)-456-7890. A width of 0 or 1 skips the loop and leaves just the opening parenthesis.
      std::string t(300, ' ');
      t[0] = '(';
      int i = 1;
      while (i < w) {
        if (i == 4) {
          t[4] = ')';
          t[5] = '-';
          i = 6;
        } else if (i == 9) {
          t[9] = '-';
          i = 10;
        }
        const char c = take();
        if (c != '\0') {
          t[static_cast<size_t>(i++)] = c;
          continue;
        }
        // The separator steps also blank the place behind them, as the loop above would fill it
        // with a digit. The length is therefore the same either way: width 5 gives 7 characters
        // with or without the fourth digit.
        while (i < w) {
          if (i == 4) {
            t[4] = ')';
            t[5] = '-';
            t[6] = ' ';
            i = 7;
          } else if (i == 9) {
            t[9] = '-';
            t[10] = ' ';
            i = 11;
          } else {
            t[static_cast<size_t>(i++)] = ' ';
          }
        }
        break;
      }
      text = t.substr(0, static_cast<size_t>(i));
      break;
    }
    case 127: {
      if (w == 0) return "its picture layout has a display width of 0";
      // For this layout `kind` is the picture's offset in the text area, and the sum wraps in 32
      // bits.
      uint64_t p = uint64_t{textAreaPos_} + d.kind;
      if (p > UINT32_MAX) p = static_cast<uint32_t>(p);
      std::string t;
      // `o` counts the places laid out and stops at the width or at a NUL in the picture. The
      // picture 00-00 with width 5 turns 1234 into 12-34.
      for (int o = 0;;) {
        const int b = DefByte(p++);
        if (b < 0) return "its picture ends past the definition file";
        if (b != '0') {
          t.push_back(static_cast<char>(b));
        } else {
          const char c = take();
          if (c != '\0') {
            t.push_back(c);
          } else {
            t.push_back(' ');
            // When the stored characters run out, the rest of the picture is still copied, with
            // blanks for its zeros: 00-00 with a stored 1 gives 1, a blank, the dash and two
            // blanks. These picture bytes must exist too.
            for (int q = o + 1; q < w; ++q) {
              const int f = DefByte(p++);
              if (f < 0) return "its picture ends past the definition file";
              if (f == 0) break;  // a NUL put at a position ends the text there
              t.push_back(f == '0' ? ' ' : static_cast<char>(f));
            }
            break;
          }
        }
        ++o;
        if (o == w || b == 0) break;
      }
      // Cuts the text at its first NUL, which the loop above adds when the picture itself ends
      // early.
      text = std::string(t.c_str());
      break;
    }
    default:
      none = true;  // an unknown layout has no value
      break;
  }
  return nullptr;
}

// Answers an empty string when the delivered cell is right. It reads recordPos and the window from
// the state, so it must be called while the cell is being delivered, before the filter moves on.
std::string ValueOracle::Cell(const DezState &state, int field, const void *value) const {
  if (!opened_) return "";
  Desc d{};
  if (!ReadDesc(field, d)) return "a cell for a field without a descriptor";
  const auto *bytes = static_cast<const uint8_t *>(value);
  // Added in 64 bits, so a record near the top of the 32-bit range does not wrap back into the
  // file.
  const int64_t at = int64_t{state.recordPos} + d.offset;
  const int64_t size = static_cast<int64_t>(data_.size());
  // The fetch of the field succeeded: its bytes lie in the file, or it has none and the window's
  // bounds take it in (after a refill past the end the window is empty at the asked offset).
  auto inFile = [&](int64_t length) {
    const int64_t start = state.windowStart;
    return at + length <= size || (length == 0 && at >= start && at <= start + state.windowLen);
  };
  // A byte of the data file as the window shows it: 0 where the window's valid bytes end.
  auto windowed = [&](int64_t pos) -> uint8_t {
    const int64_t rel = pos - int64_t{state.windowStart};
    return rel >= 0 && rel < state.windowLen && pos < size ? data_[static_cast<size_t>(pos)] : 0;
  };
  switch (d.type) {
    case 1: {
      if (!inFile(d.length)) return "a text delivered for bytes outside the data file";
      if (value == nullptr) return "a text delivered as none";
      // The text ends at the first NUL or at the field length; spaces are then taken off both
      // ends. A field of nothing but spaces gives an empty text, which is still a value and not
      // none.
      size_t end = 0;
      while (end < d.length && data_[static_cast<size_t>(at) + end] != 0) ++end;
      size_t begin = 0;
      while (begin < end && data_[static_cast<size_t>(at) + begin] == ' ') ++begin;
      while (end > begin && data_[static_cast<size_t>(at) + end - 1] == ' ') --end;
      const std::string want(reinterpret_cast<const char *>(data_.data()) + at + begin, end - begin);
      if (want != static_cast<const char *>(value)) return "a text is its stored bytes without the spaces around them";
      return "";
    }
    case 2:
      if (!inFile(d.length)) return "a numeric string delivered for bytes outside the data file";
      {
        std::string text;
        bool none = false;
        // The layout decides how many characters are taken, and that can be more than the field's
        // length. Hence the reads go through the window, which shows 0 behind its last valid byte.
        if (const char *failure = NumericText(
                d, [&](int64_t k) { return windowed(at + k); }, text, none)) {
          return std::string("a numeric string delivered though ") + failure;
        }
        if (none != (value == nullptr)) return "a numeric string is none exactly when its layout gives none";
        if (!none && text != static_cast<const char *>(value)) return "a numeric string is laid out by its subtype";
        return "";
      }
    case 3: {
      // Here the filter must deliver a pointer to a zero byte instead of null, and the stored
      // bytes do not matter.
      if (d.kind >= 3) {
        if (value == nullptr || bytes[0] != 0) return "a number of kind 3 or above is the empty value";
        return "";
      }
      // A length of 8 comes before the kind: even with kind 0 such a field is compared byte by
      // byte below, not as an integer.
      const bool eight = d.length == 8;
      if (d.kind == 0 && !eight) {
        if (d.length != 1 && d.length != 2 && d.length != 4)
          return "an integer of another length than 1, 2, 4, 8 delivered";
        if (!inFile(d.length)) return "an integer delivered for bytes outside the data file";
        const uint8_t *b = data_.data() + at;
        int32_t want = 0;
        bool missing = false;
        // In each size the lowest signed number stands for a missing value, so a stored 0x80 is
        // none and 0xFF is -1.
        if (d.length == 1) {
          want = static_cast<int8_t>(b[0]);
          missing = b[0] == 0x80;
        } else if (d.length == 2) {
          want = S16(b[0], b[1]);
          missing = want == -32768;
        } else {
          // Put together unsigned, because shifting a high top byte into the sign bit of an int is
          // not a sound way to build the number.
          const uint32_t raw = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
          want = static_cast<int32_t>(raw);
          missing = raw == 0x80000000u;
        }
        if (missing != (value == nullptr)) return "an integer is none exactly when it holds its missing-value marker";
        // The delivered integer has four bytes whatever its stored length, and is copied because
        // the pointer may not be aligned.
        int32_t got = 0;
        if (value != nullptr) std::memcpy(&got, value, 4);
        if (!missing && got != want) return "an integer is its stored value";
        return "";
      }
      // Other lengths than 8 are compared over four bytes, even when the field is shorter or
      // longer than that.
      const int count = eight ? 8 : 4;
      if (value == nullptr) {
        // Only a fetch of some bytes wholly in the file is sure to succeed; an empty one may miss.
        if (faultFree_ && d.length > 0 && at + d.length <= size) return "a number that could be read is none";
        return "";
      }
      if (!inFile(d.length)) return "a number delivered for bytes outside the data file";
      for (int k = 0; k < count; ++k) {
        if (bytes[k] != windowed(at + k)) return "a real or 8-byte number is its stored bytes";
      }
      return "";
    }
    case 4:
    case 5: {
      if (d.width != 8) return "a date or time of display width other than 8 delivered";
      if (!inFile(d.length)) return "a date or time delivered for bytes outside the data file";
      std::string want;
      bool missing = false;
      // Six bytes are taken whatever the field length, with a separator after the second and
      // fourth: 123199 gives 12/31/99 as a date and 235959 gives 23:59:59 as a time. A single NUL
      // makes the whole value none.
      for (int k = 0; k < 6; ++k) {
        const uint8_t c = windowed(at + k);
        if (c == 0) missing = true;
        want.push_back(static_cast<char>(c));
        if (k == 1 || k == 3) want.push_back(d.type == 4 ? '/' : ':');
      }
      if (missing != (value == nullptr)) return "a date or time is none exactly when a NUL is among its six bytes";
      if (!missing && want != static_cast<const char *>(value))
        return "a date or time is its six digits with separators";
      return "";
    }
    case 8: {
      if (!inFile(d.length)) return "a choice delivered for bytes outside the data file";
      const uint8_t v = windowed(at);
      // Decided before the list is looked up, so a stored 0 is none even if the choice table is
      // damaged.
      if (v == 0) return value == nullptr ? "" : "a choice of stored value 0 is none";
      std::string text;
      // A list that cannot be read should have made the field fail, so any delivered cell, none
      // included, is wrong here.
      if (const char *failure = ChoiceText(d, v, text)) return std::string("a choice delivered though ") + failure;
      if (value == nullptr) return "a choice of a stored value above 0 delivered as none";
      if (text != static_cast<const char *>(value)) return "a choice delivers the v-th text of its list";
      return "";
    }
    default:
      return value == nullptr ? "" : "a field of a type without a value is none";
  }
}

// Null means that the field had no reason to fail. Any other answer excuses the failure, and the
// empty string does so without naming a cause, as when the layout is unknown. The caller tests for
// null alone.
const char *ValueOracle::FailureCause(const DezState &state, int field) const {
  if (!opened_ || !faultFree_) return "";
  Desc d{};
  if (!ReadDesc(field, d)) return "";
  const int64_t at = int64_t{state.recordPos} + d.offset;
  const int64_t size = static_cast<int64_t>(data_.size());
  // An empty span may or may not be a window hit, depending on fields before it: either is right.
  if (d.length == 0 &&
      (d.type == 1 || d.type == 2 || d.type == 4 || d.type == 5 || d.type == 8 || (d.type == 3 && d.kind == 0))) {
    return "";
  }
  // Stricter than inFile in Cell, which is enough because the empty spans have been dealt with
  // above.
  const bool fetched = at + d.length <= size;
  auto windowed = [&](int64_t pos) -> uint8_t {
    const int64_t rel = pos - int64_t{state.windowStart};
    return rel >= 0 && rel < state.windowLen && pos < size ? data_[static_cast<size_t>(pos)] : 0;
  };
  switch (d.type) {
    case 1:
      return fetched ? nullptr : "";
    case 2: {
      if (!fetched) return "";
      std::string text;
      bool none = false;
      // The layout's own failure is the cause. `none` is ignored: a field without a value is still
      // delivered, so it does not explain an end of the data.
      return NumericText(
          d, [&](int64_t k) { return windowed(at + k); }, text, none);
    }
    case 3:
      // Numbers of other kinds are delivered as none or as the empty value when they cannot be
      // read, so a failed fetch is no excuse for them. The same goes for a length of 8 below.
      if (d.kind != 0) return nullptr;
      if (d.length != 1 && d.length != 2 && d.length != 4 && d.length != 8) return "";
      return fetched || d.length == 8 ? nullptr : "";
    case 4:
    case 5:
      return d.width != 8 || !fetched ? "" : nullptr;
    case 8: {
      if (!fetched) return "";
      const uint8_t v = windowed(at);
      // A stored 0 needs no list, so nothing in the definition file can make it fail.
      if (v == 0) return nullptr;
      std::string text;
      return ChoiceText(d, v, text);
    }
    // Fields of other types are delivered as none without a look at their bytes, so they have no
    // way to fail.
    default:
      return nullptr;
  }
}

}  // namespace dezfuzz
