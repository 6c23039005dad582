// How a table's data file is named after its definition file: the definition file's name with the
// extension after its dot replaced by "dbm", then by "DBM". The filter's open and the reference host's
// messages both take the rule from here.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr const char *kDataExtensions[2] = {"dbm", "DBM"};  // tried in this order

// NameComponentStart: the index of the first character of the last path component (after the last
// slash, backslash or colon), 0 when there is none.
constexpr size_t NameComponentStart(std::string_view name) {
  const size_t separator = name.find_last_of("/\\:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// ExtensionDotIndex: the index of the dot that starts the extension, or npos when the name has none:
// the last dot of the last path component, at index 1 or later of that component, so that neither a
// dotted directory nor a leading dot is taken for it.
constexpr size_t ExtensionDotIndex(std::string_view name) {
  const size_t component = NameComponentStart(name);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot <= component ? std::string_view::npos : dot;
}

static_assert(ExtensionDotIndex("TABLE.DBD") == 5 && ExtensionDotIndex("a.") == 1);
static_assert(ExtensionDotIndex("x.y.defn") == 3 && ExtensionDotIndex("old.dir/table") == std::string_view::npos);
static_assert(ExtensionDotIndex(".hidden") == std::string_view::npos &&
              ExtensionDotIndex("d/.x") == std::string_view::npos);
