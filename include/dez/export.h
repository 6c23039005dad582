/* export.h: the C API of dez's export (libdezexportc): tables converted to CSV, TSV, JSON Lines, JSON,
 * SQLite, PostgreSQL, XLSX or Parquet, as `dez export` converts them, byte for byte. Plain C99; the
 * errors are dez.h's.
 *
 *   const char *tables[] = {"data/"};
 *   dez_export_request request;
 *   dez_export_request_init(&request);
 *   request.tables = tables;
 *   request.table_count = 1;
 *   request.output = "out.db";              (format from the extension, or request.format = "sqlite")
 *   dez_error *error = NULL;
 *   int status = dez_export(&request, &error);
 *   if (error != NULL) {                    (refused before any table: status 2, or 1 for an output
 *     fprintf(stderr, "%s\n", dez_error_reason(error));  that cannot be made)
 *     dez_error_free(error);
 *   }
 *
 * The callbacks are called one at a time, from the calling thread (a PostgreSQL load's "waiting for a
 * lock" message may come from a thread of the export); each may be null.
 */
#ifndef DEZ_EXPORT_H
#define DEZ_EXPORT_H

#include <dez/dez.h>

#ifdef __cplusplus
extern "C" {
#endif

/* dez_export_progress: the figures of the tables being converted. */
typedef struct dez_export_progress {
  const char *label;    /* the table's path when there is one table, else "" */
  size_t tables;        /* tables in the export */
  size_t tables_done;   /* tables finished */
  uint64_t records;     /* records written so far */
  uint64_t bytes_done;  /* data file bytes read so far */
  uint64_t bytes_total; /* data file bytes of all tables; 0 when unknown */
  double seconds;       /* since the export began */
} dez_export_progress;

/* Severities of dez_export_request.message. */
typedef enum dez_severity {
  DEZ_SEVERITY_NOTE = 0,    /* worth knowing, changes nothing */
  DEZ_SEVERITY_WARNING = 1, /* a table converted, but not exactly: the status becomes 3 */
  DEZ_SEVERITY_ERROR = 2    /* a table failed, or the output could not be written: the status becomes 1 */
} dez_severity;

/* Outcomes of a table (dez_export_table.outcome). */
typedef enum dez_outcome {
  DEZ_OUTCOME_CONVERTED = 0,
  DEZ_OUTCOME_FAILED = 1,
  DEZ_OUTCOME_PIPE_CLOSED = 2, /* standard output's reader went away (seen when SIGPIPE is ignored) */
  DEZ_OUTCOME_INTERRUPTED = 3
} dez_outcome;

/* dez_export_table: how one table went. */
typedef struct dez_export_table {
  const char *table;       /* the definition file */
  const char *name;        /* its name in the output */
  int outcome;             /* a dez_outcome */
  int warned;              /* converted with a warning */
  const char *destination; /* converted: the file, "stdout", the database, the workbook, the server */
  uint64_t records;        /* converted: the records read */
  uint64_t skipped;        /* converted: the deleted or damaged record slots passed over */
  int64_t written;         /* converted with an offset or a limit: the records written; else -1 */
  const char *line;        /* converted: "PATH: N records (K skipped) -> DESTINATION"; else "" */
} dez_export_table;

/* dez_export_request: what to export and how. Fill it with dez_export_request_init, then change
 * what differs; the strings and arrays must live until dez_export returns. */
typedef struct dez_export_request {
  const char *const *tables; /* definition files, and directories that stand for those in them */
  size_t table_count;
  const char *format;  /* csv, tsv, jsonl, json, sqlite, postgresql, xlsx, parquet or sql; null: from output */
  const char *output;  /* a file, a directory (several tables), a server URI; null: standard output */
  dez_options options; /* the tables' encoding and dates, as dez_table_open takes them */
  unsigned jobs;       /* tables converted at once, the rest splitting a table; 0: the CPUs usable */
  /* Which fields and records: columns by name (null: every field), records after `offset`, at
   * most `limit` of them (-1: all). */
  const char *const *columns;
  size_t column_count;
  uint64_t offset;
  int64_t limit;
  int name_by_folder;     /* tables named FOLDER_NAME */
  const char *table_name; /* the name of the only table; null: its file's name */
  /* csv and tsv */
  int no_header;
  char delimiter;        /* csv; 0: ',' */
  const char *null_text; /* null: "" for csv, \N for tsv */
  int crlf;              /* csv: CR LF line ends */
  int bom;               /* csv: a UTF-8 byte order mark first */
  int quote;             /* csv: -1 as given to dez by default (minimal), 0 minimal, 1 all */
  /* sqlite and postgresql */
  int replace;
  int truncate;
  int busy_timeout_ms; /* sqlite; -1: 5000 */
  int numeric;         /* real fields with decimal places as NUMERIC(width,places) */
  /* postgresql */
  int append;
  const char *schema; /* null: the first of the search_path */
  int create_schema;
  int keep_case;
  double lock_timeout; /* seconds; 0: wait as long as it takes */
  /* sql: the script's dialect, sqlite, postgres or mysql; null: sqlite */
  const char *dialect;
  /* parquet */
  const char *compression; /* none, snappy, gzip or zstd; null: zstd */
  uint64_t row_group_size; /* records per row group; 0: chosen from the record width */
  /* What the export tells as it goes; `context` is handed to each. */
  void *context;
  /* progress: at most ten times a second; answering nonzero stops this export as Ctrl-C stops dez
   * (other exports of the process, in other threads, go on). */
  int (*progress)(void *context, const dez_export_progress *progress);
  /* message: about a table (just before its table_done) or about the output, severity a dez_severity. */
  void (*message)(void *context, int severity, const char *path, const char *reason);
  /* table_done: each table, in table order. */
  void (*table_done)(void *context, const dez_export_table *table);
} dez_export_request;

/* dez_export_request_init: no tables, format and output unset, dez_options_init's options, and every
 * option as dez export has it by default. */
DEZ_API void dez_export_request_init(dez_export_request *request);

/* dez_export: converts the tables. The status, as dez export exits: 0 every table exact; 1 a table
 * failed (the others are still converted); 3 converted with warnings; 130 stopped. A request refused
 * before anything is written returns 2 (the options do not fit together: DEZ_ERROR_ARGUMENT) or 1 (the
 * output cannot be made: DEZ_ERROR_SYSTEM) and hands `*error`, whose reason says why, as dez says it;
 * the caller frees it with dez_error_free. A null request is refused with DEZ_ERROR_ARGUMENT. */
DEZ_API int dez_export(const dez_export_request *request, dez_error **error);

#ifdef __cplusplus
}
#endif

#endif /* DEZ_EXPORT_H */
