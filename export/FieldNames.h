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

// UniqueNames: the output name of every field, in UTF-8: its stored name decoded with `codec`; an empty
// name becomes field_N (N its position from 1); a name equal to an earlier output name, ASCII case
// ignored as SQLite compares identifiers, gets _2, _3, ... (the first suffix not taken).
std::vector<std::string> UniqueNames(const std::vector<dezhost::Field> &fields, TextCodec &codec);

// TableNameOf: the definition file's name without its directory and its last extension.
std::string TableNameOf(const std::string &path);

// QuoteIdentifier: `name` in double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace dez
