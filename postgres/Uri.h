// The connection URIs that select the PostgreSQL target, and their form for messages.
#pragma once

#include <string>
#include <string_view>

namespace dezpg {

// IsPostgresUri: `text` starts with postgresql:// or postgres:// (ASCII case ignored), as libpq's
// connection URIs do.
bool IsPostgresUri(std::string_view text);

// RedactUri: `uri` without any password: the one after the user name and the value of a password
// parameter are left out, so that the URI can be shown in a message or a progress line.
std::string RedactUri(std::string_view uri);

}  // namespace dezpg
