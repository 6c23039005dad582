// The connection strings that select the PostgreSQL target (libpq's URIs and its key=value form), their
// form for messages, and where their passwords lie.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dezpg {

// IsPostgresUri: `text` starts with postgresql:// or postgres:// (ASCII case ignored), as libpq's
// connection URIs do.
bool IsPostgresUri(std::string_view text);

// IsKeywordConnection: `text` is libpq's key=value form ("host=/run/pg dbname=sales") with one of the
// keywords that name a server or a database: dbname, host, hostaddr or service.
bool IsKeywordConnection(std::string_view text);

// IsConnectionString: a URI or a key=value connection string, as -o takes them.
inline bool IsConnectionString(std::string_view text) { return IsPostgresUri(text) || IsKeywordConnection(text); }

// RedactUri: `uri` (either form) without any password: the one after the user name and the value of a
// password parameter are left out, so that it can be shown in a message or a progress line.
std::string RedactUri(std::string_view uri);

// PasswordSpans: where the password characters of the connection string lie, as (offset, length), so
// that they can be overwritten where other users can read them (the process's arguments).
std::vector<std::pair<size_t, size_t>> PasswordSpans(std::string_view text);

}  // namespace dezpg
