/*
 * Keeps the message and exit status of each refusal in one table and builds the final text from
 * it. RowOf finds a row by using the enum value as an index, and RefusalText fills that row's
 * placeholders with the caller's arguments. Refused goes through both: its constructor takes the
 * text, its status() the exit status.
 */
#include "export/Refusals.h"

namespace dez {

// The rows must stand in the enum's order with none left out, because RowOf does not compare the
// refusal stored in a row: a row out of place would give another refusal's message and status. The
// table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
const std::vector<RefusalRow> &Refusals() {
  static const std::vector<RefusalRow> kRows = {
      {Refusal::kCannotList, "cannot-list", 2, "{0}: {1}"},
      {Refusal::kDataFile, "data-file", 2, "{0}: is a data file; give its definition file {1}"},
      {Refusal::kNoTables, "no-tables", 2, "{0}: a directory without tables (no definition file NAME.DBD in it)"},
      {Refusal::kUnknownFormat, "unknown-format", 2, "--format: {0} not in {{1}}"},
      {Refusal::kNotBuilt, "not-built", 2, "-f {0}: this build of dez has no {0} writer (it was built with {1}=OFF)"},
      {Refusal::kUnknownExtension, "unknown-extension", 2,
       "-o {0}: dez does not know the extension {1}; give the format with -f {2}"},
      {Refusal::kNoExtension, "no-extension", 2, "-o {0}: a name without extension; give the format with -f {1}"},
      {Refusal::kOptionNotForFormat, "option-not-for-format", 2, "{0} applies to {1} only, not to {2}"},
      {Refusal::kRawNotUnicode, "raw-not-unicode", 2, "--encoding raw cannot be used with -f {0}: {1}"},
      {Refusal::kUnknownEncoding, "unknown-encoding", 2, "{0}"},
      {Refusal::kOneFileIsDirectory, "one-file-is-directory", 2, "-o {0}: is a directory; -f {1} writes {2}"},
      {Refusal::kServerNeedsUri, "server-needs-uri", 2, "-f {0} needs -o postgresql://..."},
      {Refusal::kUriNeedsServerFormat, "uri-needs-server-format", 2, "-o {0}: a server URI needs -f postgresql"},
      {Refusal::kReplaceAndAppend, "replace-and-append", 2, "--replace, --truncate and --append exclude each other"},
      {Refusal::kCreateSchemaNeedsName, "create-schema-needs-name", 2, "--create-schema needs --schema NAME"},
      {Refusal::kTableAndNameByFolder, "table-and-name-by-folder", 2,
       "--table and --name-by-folder exclude each other"},
      {Refusal::kTableNameEmpty, "table-name-empty", 2, "--table needs a name"},
      {Refusal::kTableNameNotSingle, "table-name-not-single", 2, "--table names a single table; {0} tables given"},
      {Refusal::kSameName, "same-name", 2,
       "two tables named {0}: {1} and {2} (use --name-by-folder, or --table NAME for a single table)"},
      {Refusal::kSameNameByFolder, "same-name-by-folder", 2, "two tables named {0}: {1} and {2}"},
      {Refusal::kNeedsOutput, "needs-output", 2, "-f {0} needs {1}"},
      {Refusal::kSeveralToStdout, "several-to-stdout", 2, "several tables need -o DIRECTORY"},
      {Refusal::kNotADirectory, "not-a-directory", 2, "-o {0}: not a directory ({1})"},
      {Refusal::kDirectoryNamedAsFile, "directory-named-as-file", 2,
       "-o {0}: names a file, but {1} into a directory, a file each; give -o DIRECTORY (or DIRECTORY/)"},
      {Refusal::kOverDatabase, "over-database", 2, "-o {0}: is an SQLite database; use -f sqlite, or remove it"},
      {Refusal::kColumns, "columns", 2, "{0}: {1}"},
      {Refusal::kOutputFailed, "output-failed", 1, "{0}: {1}"},
      {Refusal::kUnknownCompression, "unknown-compression", 2, "--compression {0}: none, snappy, gzip or zstd"},
      {Refusal::kUnknownDialect, "unknown-dialect", 2, "--dialect {0}: sqlite, postgres or mysql"},
  };
  return kRows;
}

const RefusalRow &RowOf(Refusal refusal) { return Refusals()[static_cast<size_t>(refusal)]; }

// Copies the row's text in one pass, putting arguments in as it meets their placeholders. Inserted
// text is not scanned again, so a path that itself contains "{1}" comes out unchanged.
std::string RefusalText(Refusal refusal, std::initializer_list<std::string> arguments) {
  const std::string text = RowOf(refusal).text;
  std::string message;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    // A placeholder is exactly one digit between braces, so {0} to {9} are possible; other braces
    // are copied as they are. In "{{1}}" the first brace finds its closing one three characters on
    // and is copied, then "{1}" is replaced and the last brace copied, which leaves the argument
    // in braces.
    if (close == i + 2 && text[i + 1] >= '0' && text[i + 1] <= '9') {
      const auto n = static_cast<size_t>(text[i + 1] - '0');
      // A placeholder without a matching argument adds nothing to the message.
      if (n < arguments.size()) message += arguments.begin()[n];
      // The loop's own increment then steps past the closing brace.
      i = close;
    } else {
      message += text[i];
    }
  }
  return message;
}

}  // namespace dez
