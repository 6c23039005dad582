// CheckLayout: whether bytes are a Parquet file laid out as a reader will walk it: the magic at both
// ends, a footer length that fits, a FileMetaData that parses, and in every column chunk page headers
// that parse one after another, within the file, up to the chunk's compressed size, with as many
// values as the chunk claims; the page index, where the footer points at one, parses too. For the
// tests and the fuzz target; it decompresses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dezparquet {

struct Layout {
  int64_t rows = 0;
  int64_t rowGroups = 0;
  int64_t columns = 0;    // in the schema, the root not counted
  int64_t dataPages = 0;  // of every chunk
  int64_t dictionaryPages = 0;
};

// CheckLayout: true with `*layout` filled, or false with `*why` naming the first fault.
bool CheckLayout(std::string_view file, Layout *layout, std::string *why);

}  // namespace dezparquet
