// The fields' output names (DezHost.h): what every front end and format calls a field.
#include <unordered_set>

#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dezhost {

namespace {

std::string FoldAsciiCase(std::string_view name) {
  std::string folded(name);
  for (char &c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

// Returns one name per field, in field order. The set holds folded names, so ID and id clash:
// fields ID, id, ID become ID, id_2, ID_3.
std::vector<std::string> UniqueNames(const std::vector<Field> &fields, TextCodec &codec) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  names.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name(codec.Decode(fields[i].name));
    // Counts from 1, so an unnamed first field is field_1, and it still goes through the duplicate
    // test below.
    if (name.empty()) name = "field_" + std::to_string(i + 1);
    if (taken.count(FoldAsciiCase(name)) != 0) {
      std::string candidate;
      // Candidates are tested too, since an earlier field may already hold a suffixed name.
      for (int n = 2;; ++n) {
        candidate = name + "_" + std::to_string(n);
        if (taken.count(FoldAsciiCase(candidate)) == 0) break;
      }
      name = std::move(candidate);
    }
    taken.insert(FoldAsciiCase(name));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace dezhost
