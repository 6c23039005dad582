// SheetNames: the names of the sheets of one workbook, each a name a spreadsheet accepts and none
// equal to another in the workbook, as spreadsheets compare them (case ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dezxlsx {

// kSheetNameMax: the most characters (UTF-16 units) a sheet name holds.
inline constexpr size_t kSheetNameMax = 31;

// SheetName: `wanted` (UTF-8) made into a sheet name with `suffix` kept whole at its end: the
// characters a sheet name cannot hold ([ ] : * ? / \ and control characters, an apostrophe first or
// last) become _, the name is cut to leave room for the suffix within 31 characters, and an empty
// name is "Sheet". "History", which spreadsheets keep for themselves, becomes "History_".
std::string SheetName(std::string_view wanted, std::string_view suffix = {});

class SheetNames {
 public:
  // Claim: SheetName(wanted, suffix), or, when the workbook has it already, the same with _2, _3, ...
  // (the first free) before the suffix; the name is the workbook's from then on.
  std::string Claim(std::string_view wanted, std::string_view suffix = {});

 private:
  bool Taken(std::string_view name) const;
  std::vector<std::string> taken_;
};

}  // namespace dezxlsx
