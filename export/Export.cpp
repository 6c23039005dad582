// Planning the outputs of an export and handing each table to the conversion of its format.
#include "export/Export.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "export/Ddl.h"
#include "export/FieldNames.h"
#include "export/Jobs.h"
#include "export/postgres/Loader.h"
#include "export/postgres/PostgresExport.h"
#include "export/postgres/Uri.h"
#include "export/sqlite/SqliteDatabase.h"
#include "export/sqlite/SqliteExport.h"
#include "export/text/TextExport.h"
#include "export/xlsx/XlsxExport.h"
#ifdef DEZ_HAVE_PARQUET
#include "export/parquet/ParquetExport.h"
#endif
#include "host/Path.h"
#include "host/TextCodec.h"
#include "tools/dez/Tables.h"

namespace dez {

namespace {

// IsSqliteDatabase: `path` is a regular file that begins as an SQLite database does. Only a regular
// file is read: opening a FIFO to look would wait for its writer.
bool IsSqliteDatabase(const std::string &path) {
  constexpr char kMagic[] = "SQLite format 3";  // with its NUL: the first 16 bytes of every database
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char head[sizeof kMagic] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// CheckColumns: every table that opens has the fields --columns names; else a usage error, before
// any output, that lists the fields of the first table without them.
void CheckColumns(const std::vector<std::string> &tables, const ExportOptions &options) {
  std::string error;
  for (const std::string &path : tables) {
    dezhost::OpenError ignored;  // the conversion reports a table that does not open
    auto table = dezhost::Table::Open(path, &ignored);
    auto codec = TextCodec::Create(options.encoding, &error);
    if (!table || !codec) continue;
    if (!SelectColumns(UniqueNames(table->fields(), *codec), options.selection.columns, &error)) {
      throw UsageError(path + ": " + error);
    }
  }
}

}  // namespace

int RunExport(const ExportOptions &options) {
  Format format = Format::kCsv;
  const bool uri = options.output && dezpg::IsConnectionString(*options.output);
  // A directory named for the output: with a trailing slash, or one that is there.
  const bool directoryNamed =
      options.output && !uri && (options.output->back() == '/' || dezhost::IsDirectory(*options.output));
  bool anyDirectory = false;
  const std::vector<std::string> tables = TableArguments(options.tables, &anyDirectory);
  const bool several = tables.size() > 1;
  if (options.format) {
    format = *options.format;
  } else if (uri) {
    format = Format::kPostgres;
  } else if (options.output) {
    const std::optional<Format> named = FormatOfPath(*options.output);
    // Never CSV under another name: an output file whose extension names no format needs -f.
    if (!named && !directoryNamed && !several && !anyDirectory) {
      const std::string &out = *options.output;
      const std::string extension(dezhost::ExtensionOf(out));
      throw UsageError(
          "-o " + out + ": " +
          (!extension.empty() ? "dez does not know the extension " + extension : "a name without extension") +
          "; give the format with -f " + FormatList());
    }
    format = named.value_or(Format::kCsv);
  }
  for (const std::string &option : options.formatOptions) {
    const FormatRow &row = RowOf(format);
    if (std::find(row.options.begin(), row.options.end(), option) == row.options.end()) {
      throw UsageError(option + " applies to " + FormatsTaking(option) + " only, not to " + row.name);
    }
  }
  if (strcasecmp(options.encoding.c_str(), "raw") == 0 && (format == Format::kJsonl || format == Format::kJson)) {
    throw UsageError("--encoding raw cannot be used with -f " + RowOf(format).name +
                     ": JSON text is UTF-8; give the tables' encoding (cp437, cp850, ...)");
  }
  if (format == Format::kSqlite && directoryNamed) {
    throw UsageError("-o " + *options.output + ": is a directory; -f sqlite writes one database file (-o NAME.db)");
  }
  // Text formats write one file per table into a directory: for several tables, for the tables of a
  // directory (however many it holds), or for one named so.
  const bool toDirectory = options.output && !uri && format != Format::kSqlite && format != Format::kXlsx &&
                           (several || anyDirectory || directoryNamed);
  const bool postgres = format == Format::kPostgres;
  if (postgres && !uri) throw UsageError("-f postgresql needs -o postgresql://...");
  if (!postgres && uri)
    throw UsageError("-o " + dezpg::RedactUri(*options.output) + ": a server URI needs -f postgresql");
  if (!postgres && (options.schema || options.createSchema || options.append || options.keepCase)) {
    throw UsageError("--schema, --create-schema, --append and --keep-case are for postgresql");
  }
  if (options.replace + options.append + options.truncate > 1) {
    throw UsageError("--replace, --truncate and --append exclude each other");
  }
  if (options.createSchema && !options.schema) throw UsageError("--create-schema needs --schema NAME");
  std::string error;
  if (!TextCodec::Create(options.encoding, &error)) throw UsageError(error);
#ifdef DEZ_HAVE_PARQUET
  ParquetOptions parquet;
  parquet.rowGroupRecords = options.rowGroupRecords;
  if (const auto codec = dezparquet::CodecNamed(options.compression)) {
    parquet.codec = *codec;
  } else {
    throw UsageError("--compression " + options.compression + ": none, snappy, gzip or zstd");
  }
#else
  if (format == Format::kParquet) throw UsageError("-f parquet: this dez was built without the Parquet writer");
#endif
  if (format == Format::kParquet && !options.output && ::isatty(STDOUT_FILENO)) {
    throw UsageError("-f parquet needs -o FILE.parquet or a redirected stdout");
  }
  if (format == Format::kXlsx && strcasecmp(options.encoding.c_str(), "raw") == 0) {
    throw UsageError("--encoding raw does not fit -f xlsx: a workbook holds only Unicode text");
  }

  std::vector<std::unique_ptr<Job>> jobs;
  for (const std::string &table : tables) {
    jobs.push_back(std::make_unique<Job>());
    jobs.back()->table = table;
    jobs.back()->name = options.nameByFolder ? TableNameByFolder(table) : TableNameOf(table);
  }
  if (options.tableName) {
    if (options.nameByFolder) throw UsageError("--table and --name-by-folder exclude each other");
    if (options.tableName->empty()) throw UsageError("--table needs a name");
    if (jobs.size() != 1) {
      throw UsageError("--table names a single table; " + std::to_string(jobs.size()) + " tables given");
    }
    jobs[0]->name = *options.tableName;
  }

  // Two tables of the same name would meet in one output; a workbook gives them sheets of their own.
  auto sameName = [&](const std::string &a, const std::string &b) {
    if (postgres) {
      return FoldName(Dialect::kPostgres, a, options.keepCase) == FoldName(Dialect::kPostgres, b, options.keepCase);
    }
    if (format == Format::kXlsx) return false;
    return format == Format::kSqlite ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (sameName(jobs[i]->name, jobs[j]->name)) {
        throw UsageError("two tables named " + jobs[i]->name + ": " + jobs[j]->table + " and " + jobs[i]->table +
                         (options.nameByFolder ? "" : " (use --name-by-folder, or --table NAME for a single table)"));
      }
    }
  }

  std::unique_ptr<SqliteDatabase> database;
  std::unique_ptr<XlsxBook> book;
  std::unique_ptr<dezpg::Server> server;
  if (postgres) {
    // The server is reached once before any table, so that an unreachable one fails the run at once.
    dezpg::TargetOptions target;
    target.uri = *options.output;
    target.schema = options.schema;
    target.createSchema = options.createSchema;
    target.replace = options.replace;
    target.append = options.append;
    target.truncate = options.truncate;
    target.lockTimeout = options.lockTimeout;
    const std::string shown = dezpg::RedactUri(target.uri);
    target.waiting = [shown](const std::string &what) {
      std::fprintf(stderr, "dez: %s: %s\n", shown.c_str(), what.c_str());
    };
    server = dezpg::Server::Open(target, &error);
    if (!server) {
      // One message for the run: the tables have not been looked at.
      std::fprintf(stderr, "dez: %s: %s\n", dezpg::RedactUri(target.uri).c_str(), error.c_str());
      return 1;
    }
    for (const std::string &table : server->dropped()) {
      std::fprintf(stderr, "dez: %s: dropped %s, the private table of a load that was cut off\n",
                   server->display().c_str(), table.c_str());
    }
    for (const std::string &reason : server->undroppable()) {
      std::fprintf(stderr, "dez: %s: cannot drop the private table of a load that was cut off: %s\n",
                   server->display().c_str(), reason.c_str());
    }
  } else if (format == Format::kSqlite) {
    if (!options.output) throw UsageError("-f sqlite needs -o DATABASE");
  } else if (format == Format::kXlsx) {
    // Every table goes into the one workbook.
    if (options.output && dezhost::IsDirectory(*options.output)) {
      throw UsageError("-o " + *options.output + ": a directory; -f xlsx writes one workbook (-o FILE.xlsx)");
    }
    if (!options.output && ::isatty(STDOUT_FILENO))
      throw UsageError("-f xlsx needs -o FILE.xlsx or a redirected stdout");
  } else if (!options.output) {
    if (several) throw UsageError("several tables need -o DIRECTORY");
  } else if (toDirectory) {
    const std::string &dir = *options.output;
    if (dezhost::Exists(dir) && !dezhost::IsDirectory(dir))
      throw UsageError("-o " + dir + ": not a directory (" + (several ? "several tables" : "a trailing slash") + ")");
    // A new directory named like a file of some format is a file name the user meant for one table.
    if (!directoryNamed && FormatOfPath(dir)) {
      throw UsageError("-o " + dir + ": names a file, but " +
                       (several ? std::to_string(tables.size()) + " tables go" : "the tables of a directory go") +
                       " into a directory, a file each; give -o DIRECTORY (or DIRECTORY/)");
    }
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (auto &job : jobs) job->target = prefix + job->name + ExtensionOf(format);
  } else {
    jobs[0]->target = *options.output;
  }
  // A text format written over a database would destroy it for no gain: the user meant -f sqlite.
  if (!postgres && format != Format::kSqlite) {
    for (const auto &job : jobs) {
      if (!job->target.empty() && IsSqliteDatabase(job->target)) {
        throw UsageError("-o " + job->target + ": is an SQLite database; use -f sqlite, or remove it");
      }
    }
  }
  if (!options.selection.columns.empty()) CheckColumns(tables, options);

  if (!postgres && format != Format::kSqlite && toDirectory && !dezhost::Exists(*options.output) &&
      ::mkdir(options.output->c_str(), 0777) != 0) {
    std::fprintf(stderr, "dez: %s: %s\n", options.output->c_str(), std::strerror(errno));
    return 1;
  }
  if (format == Format::kXlsx) {
    book = std::make_unique<XlsxBook>();
    std::vector<std::string> jobTables;
    for (const auto &job : jobs) jobTables.push_back(job->table);
    if (!book->Open(options.output.value_or(""), jobTables, std::max(options.jobs, 1u), &error)) {
      std::fprintf(stderr, "dez: %s: %s\n", book->name().c_str(), error.c_str());
      return 1;
    }
  }
  if (format == Format::kSqlite) {
    database = std::make_unique<SqliteDatabase>();
    const bool opened = database->Open(*options.output, options.busyTimeoutMs, &error);
    std::fputs(database->notes().c_str(), stderr);
    if (!opened) {
      std::fprintf(stderr, "dez: %s: %s\n", options.output->c_str(), error.c_str());
      return 1;
    }
  }

  TextStyle style;
  style.format = format;
  style.delimiter = options.delimiter;
  style.header = options.header;
  style.crlf = options.crlf;
  style.bom = options.bom;
  style.quoteAll = options.quoteAll;
  style.nullText = options.nullText.value_or(format == Format::kTsv ? "\\N" : "");

  // Workers take tables in order; one SQLite connection, or one workbook, takes its tables one after
  // another, a server each table over a connection of its own. The jobs left over split each table
  // across threads: all of them for a single table.
  const unsigned jobCount = std::max(options.jobs, 1u);
  const bool oneOutput = format == Format::kSqlite || format == Format::kXlsx;
  const size_t workers = oneOutput ? 1 : std::min<size_t>(jobCount, jobs.size());
  const unsigned split = std::max(1u, jobCount / static_cast<unsigned>(workers));
  for (auto &job : jobs) {
    job->tableOptions = options.tableOptions;
    job->threads = split;
  }
  std::function<void(Job &)> convert;
  if (postgres) {
    convert = [&](Job &job) {
      ConvertPostgres(job, options.encoding, options.keepCase, options.selection, *server, split);
    };
  } else if (format == Format::kSqlite) {
    convert = [&](Job &job) {
      ConvertSqlite(job, options.encoding, options.replace, options.truncate, options.selection, *database, split);
    };
  } else if (format == Format::kXlsx) {
    convert = [&](Job &job) { ConvertXlsx(job, options.encoding, options.selection, *book, split); };
#ifdef DEZ_HAVE_PARQUET
  } else if (format == Format::kParquet) {
    convert = [&](Job &job) { ConvertParquet(job, options.encoding, parquet, options.selection, split); };
#endif
  } else {
    convert = [&](Job &job) { ConvertText(job, options.encoding, style, options.selection, split); };
  }

  JobsReport report;
  report.progress = !options.quiet;
  report.summaries = options.verbose || (!options.quiet && ::isatty(STDERR_FILENO) == 1);
  const int status = RunJobs(jobs, workers, convert, report);
  if (database) return database->Finish(status);
  return book ? book->Finish(status, !options.quiet) : status;
}

}  // namespace dez
