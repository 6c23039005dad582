// The export of one table into an SQLite database shared by all the tables of the run: in one
// transaction, so that the table appears whole or not at all.
#pragma once

#include <string>

#include "tools/dez/Jobs.h"
#include "tools/dez/SqliteDatabase.h"

namespace dez {

// ConvertSqlite: creates the job's table in `database` (dropping one of the same name when `replace`,
// else failing the job) and inserts its records, text decoded from `encoding`, decoded on `workers`
// threads when that pays. Failures and interrupts go to the job; the database is left as it was.
void ConvertSqlite(Job &job, const std::string &encoding, bool replace, SqliteDatabase &database, unsigned workers);

}  // namespace dez
