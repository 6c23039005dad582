// The export of one table into a PostgreSQL server, over a connection of its own and in one
// transaction, so that the table appears whole or not at all.
#pragma once

#include <string>

#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/Writer.h"
#include "export/postgres/Loader.h"

namespace dez {

// ConvertPostgres: creates the job's table in `server`'s schema (names folded to lower case unless
// `keepCase`) with the fields that `selection` picks and copies in the records it picks, text decoded
// from `encoding`, decoded on `workers` threads when that pays. Failures ("URI: reason", the URI
// without password) and interrupts go to the job, and leave the server as it was; warnings too.
void ConvertPostgres(Job &job, const std::string &encoding, bool keepCase, const Selection &selection,
                     const dezpg::Server &server, unsigned workers);

// PostgresColumns: the columns the job's table gets, in field order.
std::vector<dezpg::Column> PostgresColumns(const std::vector<dezhost::Field> &fields,
                                           const std::vector<std::string> &names, bool keepCase, bool numeric = false);

// kPostgresWriter: every table into a server, each over a connection of its own. The server is
// reached once before any table, so that an unreachable one fails the run at once.
extern const Writer kPostgresWriter;

}  // namespace dez
