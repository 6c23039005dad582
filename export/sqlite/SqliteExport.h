// The export of one table into an SQLite database shared by all the tables of the run: in one
// transaction, so that the table appears whole or not at all.
#pragma once

#include <string>

#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/Writer.h"
#include "export/sqlite/SqliteDatabase.h"

namespace dez {

// ConvertSqlite: creates the job's table in `database` (dropping one of the same name when `replace`;
// keeping it, emptied, when `truncate`, if it has every column; else failing the job) with the fields that `selection`
// picks and inserts the records it picks, text decoded from `encoding`, decoded on `workers` threads when that pays.
// Failures, warnings and interrupts go to the job; on failure the database is left as it was.
void ConvertSqlite(Job &job, const std::string &encoding, bool replace, bool truncate, bool numeric,
                   const Selection &selection, SqliteDatabase &database, unsigned workers);

// kSqliteWriter: every table into one database, one table at a time.
extern const Writer kSqliteWriter;

}  // namespace dez
