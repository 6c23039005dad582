// The names a table and its fields get in every output format, and the SQL that declares them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"
#include "host/TextCodec.h"

namespace dez {

// The encodings and the value texts are the host's (host/TextCodec.h, host/Render.h), so that embedders
// print what dez prints.
using namespace dezhost;

// UniqueNames (the fields' output names) is the host's (DezHost.h), so that the C API gives them too.

// TableNameOf: the definition file's name without its directory and its last extension.
std::string TableNameOf(const std::string &path);

// CodePointText: each byte of `bytes` as the character of that code point (Latin-1), in UTF-8: the
// names `--encoding raw` gives where an output holds only Unicode (Parquet's schema, the JSON schema),
// as Python's raw does; nothing is lost (encoding them as Latin-1 gives the bytes back).
std::string CodePointText(std::string_view bytes);

// QuoteIdentifier: `name` in double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace dez
