// The refusals of an export: every reason an export stops before its first table, one row each of
// one table with its message and exit status. A front end shows the message; the status is what
// dez exits with (2 for requests that do not fit together, 1 for an output that cannot be made).
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace dez {

enum class Refusal {
  kCannotList,             // a directory of tables that cannot be listed
  kDataFile,               // a data file given for a table
  kNoTables,               // a directory without definition files
  kUnknownFormat,          // a format name the format table does not have
  kNotBuilt,               // a format left out of this build
  kUnknownExtension,       // an output name whose extension names no format
  kNoExtension,            // an output name without extension
  kOptionNotForFormat,     // an option of another format
  kRawNotUnicode,          // --encoding raw for a format that holds only Unicode text
  kUnknownEncoding,        // an encoding that neither dez nor iconv knows
  kOneFileIsDirectory,     // a directory named for a format that writes one file
  kServerNeedsUri,         // the server format without a server URI
  kUriNeedsServerFormat,   // a server URI with another format
  kReplaceAndAppend,       // two of --replace, --truncate and --append
  kCreateSchemaNeedsName,  // --create-schema without --schema
  kTableAndNameByFolder,   // --table with --name-by-folder
  kTableNameEmpty,         // --table ""
  kTableNameNotSingle,     // --table for several tables
  kSameName,               // two tables of the same name in one output
  kSameNameByFolder,       // the same, with --name-by-folder given
  kNeedsOutput,            // a format that cannot write to standard output (or not to a terminal)
  kSeveralToStdout,        // several tables of a text format without a directory
  kNotADirectory,          // a directory needed where a file is
  kDirectoryNamedAsFile,   // a new directory named like a file of some format
  kOverDatabase,           // a file of another format written over an SQLite database
  kColumns,                // --columns that a table does not have
  kOutputFailed,           // the output cannot be made (directory, database, workbook, server)
  kUnknownCompression,     // a Parquet codec that is not one
  kUnknownDialect,         // an SQL dialect that is not one
};

struct RefusalRow {
  Refusal refusal;
  const char *id;    // a stable name ("data-file"): for front ends that map refusals to their own words
  int status;        // the exit status
  const char *text;  // the message; {0}, {1}, ... stand for the arguments, in order
};

// Refusals: every row, in the order of the enum.
const std::vector<RefusalRow> &Refusals();

// RowOf: the row of `refusal`.
const RefusalRow &RowOf(Refusal refusal);

// RefusalText: the message of `refusal` with its arguments in place.
std::string RefusalText(Refusal refusal, std::initializer_list<std::string> arguments);

// Refused: a refusal on its way out of the plan.
struct Refused : std::runtime_error {
  Refused(Refusal r, std::initializer_list<std::string> arguments)
      : std::runtime_error(RefusalText(r, arguments)), refusal(r) {}
  Refusal refusal;
  int status() const { return RowOf(refusal).status; }
};

}  // namespace dez
