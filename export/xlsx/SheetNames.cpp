#include "export/xlsx/SheetNames.h"

#include <strings.h>

#include <cstdint>

namespace dezxlsx {

namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Units: the UTF-16 units of a name, as spreadsheets count its length.
size_t Units(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); i += SequenceLength(static_cast<unsigned char>(text[i]))) {
    units += SequenceLength(static_cast<unsigned char>(text[i])) == 4 ? 2 : 1;
  }
  return units;
}

// Cut: the longest start of `text` of at most `units` UTF-16 units, whole characters only.
std::string_view Cut(std::string_view text, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
    const size_t u = n == 4 ? 2 : 1;
    if (used + u > units || i + n > text.size()) break;
    used += u;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace

std::string SheetName(std::string_view wanted, std::string_view suffix) {
  std::string name;
  for (const char c : wanted) {
    const auto b = static_cast<unsigned char>(c);
    const bool refused =
        b < 0x20 || b == 0x7F || c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\';
    name += refused ? '_' : c;
  }
  if (name.empty()) name = "Sheet";
  if (strcasecmp(name.c_str(), "History") == 0) name += '_';
  const size_t room = kSheetNameMax > Units(suffix) ? kSheetNameMax - Units(suffix) : 0;
  name = std::string(Cut(name, room));
  name += suffix;
  // An apostrophe may stand inside a name, not at either end (the suffix never has one).
  if (!name.empty() && name.front() == '\'') name.front() = '_';
  if (!name.empty() && name.back() == '\'') name.back() = '_';
  return name;
}

bool SheetNames::Taken(std::string_view name) const {
  for (const std::string &t : taken_) {
    if (t.size() == name.size() && strncasecmp(t.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

std::string SheetNames::Claim(std::string_view wanted, std::string_view suffix) {
  std::string name = SheetName(wanted, suffix);
  for (unsigned n = 2; Taken(name); ++n) name = SheetName(wanted, "_" + std::to_string(n) + std::string(suffix));
  taken_.push_back(name);
  return name;
}

}  // namespace dezxlsx
