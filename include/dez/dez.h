/* dez.h: the C API of libdezhost. Opens a DataEase 4.x table, lists its fields and pulls its records
 * one at a time as typed values, with text decoded to UTF-8 and numbers rendered as dez prints them.
 * Plain C99; every object is an opaque handle owned as each function says. One thread uses a table
 * at a time; separate tables may be used on separate threads.
 *
 *   dez_error *error = NULL;
 *   dez_table *table = dez_table_open("CUSTOMER.DBD", NULL, &error);
 *   if (table == NULL) {
 *     fprintf(stderr, "%s: %s\n", dez_error_path(error), dez_error_reason(error));
 *     dez_error_free(error);
 *     return 1;
 *   }
 *   const dez_row *row;
 *   while (dez_table_next(table, &row) == 1) {
 *     char text[64];
 *     dez_value_format(dez_row_value(row, 0), text, sizeof text);
 *     puts(text);
 *   }
 *   dez_table_close(table);
 *
 * What dez warns about a table (a record the data ends inside, records after an end mark, characters
 * replaced) is the table's accounting: dez_table_accounting, and dez_accounting_warning for the texts.
 *
 * dez.h includes dez/version.h, which the build generates (build/include/dez/version.h) and installs
 * beside it: compile against an installed prefix (pkg-config dezhost) or with both include/ and the
 * build tree's include/ on the include path, never against the source tree's include/ alone.
 */
#ifndef DEZ_DEZ_H
#define DEZ_DEZ_H

#include <stddef.h>
#include <stdint.h>

#if defined(__has_include)
#if !__has_include(<dez/version.h>)
#error \
    "dez/version.h not found: it is made by the build; add the build tree's include directory (or use an installed dez)"
#endif
#endif
#include <dez/version.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DEZ_API __attribute__((visibility("default")))
#else
#define DEZ_API
#endif

/* dez_version: the library's version text, "MAJOR.MINOR.PATCH"; it may differ from DEZ_VERSION_STRING,
 * the version the program was compiled against. */
DEZ_API const char *dez_version(void);

/* ---- Errors ---- */

/* dez_code: what kind of failure an error reports. */
typedef enum dez_code {
  DEZ_OK = 0,
  DEZ_ERROR_ARGUMENT = 1,      /* a null or invalid argument */
  DEZ_ERROR_SYSTEM = 2,        /* the system refused (missing file, directory, permission): see dez_error_errno */
  DEZ_ERROR_NO_MEMORY = 3,     /* memory ran out */
  DEZ_ERROR_FILTER = 4,        /* libdezfilter.so cannot be loaded or lacks entry points */
  DEZ_ERROR_DAMAGED = 5,       /* damaged definition file */
  DEZ_ERROR_UNREADABLE = 6,    /* empty or unreadable definition file */
  DEZ_ERROR_NO_DATA_FILE = 7,  /* the data file (NAME.dbm or NAME.DBM) is not found */
  DEZ_ERROR_REFUSED = 8,       /* the filter refused the table with another status */
  DEZ_ERROR_ENCODING = 9,      /* the encoding name is not known */
  DEZ_ERROR_CUT_RECORD = 10,   /* the data ends inside a record: the records before it were delivered */
  DEZ_ERROR_ADDRESS_LIMIT = 11 /* the data file holds records past the 4 GiB that a record's 32-bit
                                  address reaches: the records before them were delivered */
} dez_code;

/* dez_error: one failure: the path it concerns, a reason text and a code. */
typedef struct dez_error dez_error;

/* dez_error_path: the path of the table the error concerns, as given to dez_table_open; never null. */
DEZ_API const char *dez_error_path(const dez_error *error);
/* dez_error_reason: what went wrong, in English, without the path ("damaged definition file",
 * "No such file or directory", "data ends inside record 23"); never null. */
DEZ_API const char *dez_error_reason(const dez_error *error);
/* dez_error_code: the kind of failure; DEZ_ERROR_ARGUMENT for a null error. */
DEZ_API dez_code dez_error_code(const dez_error *error);
/* dez_error_errno: the errno of a DEZ_ERROR_SYSTEM or DEZ_ERROR_NO_MEMORY error, else 0. */
DEZ_API int dez_error_errno(const dez_error *error);
/* dez_error_filter_status: the status the filter answered the open with (9, 10, 12, ...), else 0. */
DEZ_API int dez_error_filter_status(const dez_error *error);
/* dez_error_free: frees an error that dez_table_open handed over; null is allowed. */
DEZ_API void dez_error_free(dez_error *error);

/* ---- Options ---- */

/* How date fields reach the caller (dates). */
typedef enum dez_dates {
  DEZ_DATES_ISO = 0,  /* columns that hold only dates (only times) come as DEZ_KIND_DATE (DEZ_KIND_TIME)
                         values, printed YYYY-MM-DD (HH:MM:SS); the open reads the table once to
                         decide (the default) */
  DEZ_DATES_AS_IS = 1 /* every column as stored: dates and times are the stored text (03/15/89) */
} dez_dates;

/* The order of month, day and year in stored dates (date_order). */
typedef enum dez_date_order {
  DEZ_DATE_ORDER_MDY = 0, /* 03/15/89 (the default) */
  DEZ_DATE_ORDER_DMY = 1, /* 15/03/89 */
  DEZ_DATE_ORDER_YMD = 2  /* 89/03/15 */
} dez_date_order;

/* dez_options: how a table is read. Fill it with dez_options_init, then change what differs. */
typedef struct dez_options {
  const char *encoding; /* "cp437" (null means this), "raw" (bytes unchanged) or an iconv name */
  int dates;            /* a dez_dates */
  int century_from;     /* a two-digit year is the year from century_from to century_from + 99 that
                           ends in it: with 1930, 30-99 are 1930-1999 and 00-29 2000-2029; 1000 to
                           9900 */
  int date_order;       /* a dez_date_order */
} dez_options;

/* dez_options_init: the defaults: cp437, DEZ_DATES_ISO, century_from 1930, DEZ_DATE_ORDER_MDY. */
DEZ_API void dez_options_init(dez_options *options);

/* ---- Tables and fields ---- */

typedef struct dez_table dez_table;

/* dez_value_kind: what a value, and what the values of a field, are. */
typedef enum dez_kind {
  DEZ_KIND_NULL = 0,    /* no value (a value only; a field has another kind) */
  DEZ_KIND_TEXT = 1,    /* UTF-8 text */
  DEZ_KIND_INT32 = 2,   /* a signed 32-bit integer */
  DEZ_KIND_INT64 = 3,   /* a signed 64-bit integer */
  DEZ_KIND_FLOAT32 = 4, /* a binary32 real, kept in its own width */
  DEZ_KIND_FLOAT64 = 5, /* a binary64 real */
  DEZ_KIND_DATE = 6,    /* year, month, day */
  DEZ_KIND_TIME = 7     /* hour, minute, second */
} dez_kind;

/* dez_table_open: opens the table whose definition file is at `path` (NAME.DBD; the data file
 * NAME.dbm or NAME.DBM is found beside it) with `options` (null: the defaults). Returns the table, to
 * be closed with dez_table_close; or null, and then, when `error` is not null, *error is an error that
 * the caller frees with dez_error_free. */
DEZ_API dez_table *dez_table_open(const char *path, const dez_options *options, dez_error **error);
/* dez_table_close: closes the table and frees everything it handed out (rows, names, its error);
 * null is allowed. */
DEZ_API void dez_table_close(dez_table *table);

/* dez_table_path: the path given to dez_table_open. */
DEZ_API const char *dez_table_path(const dez_table *table);
/* dez_table_field_count: the number of fields, 1 or more. */
DEZ_API size_t dez_table_field_count(const dez_table *table);
/* dez_field_name: the name of field `field` (from 0) in UTF-8, decoded by the table's encoding; may be
 * empty; "" when `field` is out of range. Valid until the table is closed. */
DEZ_API const char *dez_field_name(const dez_table *table, size_t field);
/* dez_field_output_name: the name of field `field` in every output of dez, as dez schema prints it, in
 * UTF-8: the name decoded; an empty one is field_N (N its position from 1), one equal to an earlier
 * output name (ASCII case ignored) gets _2, _3, ...; "" only when `field` is out of range. Valid until
 * the table is closed. */
DEZ_API const char *dez_field_output_name(const dez_table *table, size_t field);
/* dez_field_kind: the kind of the values of field `field`; DEZ_KIND_NULL when out of range. With
 * DEZ_DATES_ISO a text field of width 8 that holds only dates (times) and no other text is
 * DEZ_KIND_DATE (DEZ_KIND_TIME). */
DEZ_API dez_kind dez_field_kind(const dez_table *table, size_t field);
/* dez_field_width: the display width of field `field` in characters; 0 when out of range. */
DEZ_API unsigned dez_field_width(const dez_table *table, size_t field);
/* dez_kind_name: "null", "text", "int32", "int64", "float32", "float64", "date", "time" (as dez schema
 * prints the field types), "unknown" for anything else. */
DEZ_API const char *dez_kind_name(dez_kind kind);

/* ---- Records ---- */

typedef struct dez_row dez_row;
typedef struct dez_value dez_value;

/* dez_table_next: pulls the next record, in data file order. Returns 1 and sets *row to it; 0 at the
 * end of the data (every later call returns 0 again); -1 on a failure, which dez_table_error then
 * describes: DEZ_ERROR_CUT_RECORD when the data ends inside a record (the records before it were all
 * delivered, the cut one is not; the reason is dez's warning, "data ends inside record 5"),
 * DEZ_ERROR_ADDRESS_LIMIT when the records that follow lie past 4 GiB, DEZ_ERROR_NO_MEMORY,
 * DEZ_ERROR_ARGUMENT for a null argument. After -1 every later call returns 0. An end mark with
 * records after it ends the data with 0: dez_table_accounting tells what was left. The row, its
 * values and their texts are valid until the next call on the table or its close. */
DEZ_API int dez_table_next(dez_table *table, const dez_row **row);
/* dez_table_rewind: the next dez_table_next pulls the first record again; clears the table's error.
 * Returns 0, or -1 for a null table. */
DEZ_API int dez_table_rewind(dez_table *table);
/* dez_table_error: the failure of the last call on the table that failed, or null when none failed;
 * owned by the table, valid until it is closed. */
DEZ_API const dez_error *dez_table_error(const dez_table *table);
/* dez_table_records: the number of records dez_table_next has delivered since the open or the rewind. */
DEZ_API uint64_t dez_table_records(const dez_table *table);

/* ---- Accounting: where every record slot of the data file went ---- */

/* dez_end: how the data of a reading ended: the "end" of dez info --format json (dez_end_name). */
typedef enum dez_end {
  DEZ_END_NOT_REACHED = 0,  /* "stopped": the reading has not met the end of the data (yet) */
  DEZ_END_OF_FILE = 1,      /* "end of file": every whole record slot was read */
  DEZ_END_MARK = 2,         /* "end mark": slot end_record has a status byte of 16 or more; nothing
                               after it is read */
  DEZ_END_CUT_RECORD = 3,   /* "cut record": the data ends inside record end_record, not delivered */
  DEZ_END_ADDRESS_LIMIT = 4 /* "address limit": records from end_record on are past the 4 GiB that a
                               record's 32-bit address reaches, whole in the file but not read */
} dez_end;

/* dez_accounting: a reading's account of the data file, under the names of dez info --format json;
 * -1 stands where it prints null (unknown, or without meaning for this end). Until the reading meets
 * the end (end DEZ_END_NOT_REACHED) it holds what is known so far: records delivered, data_size,
 * replaced (from the open: the field names' characters); the rest is -1. From the end of the data on
 * (dez_table_next returned 0 or -1) it is what dez info prints for the table. */
typedef struct dez_accounting {
  int end;                   /* a dez_end */
  uint64_t records;          /* records delivered, complete */
  int64_t skipped;           /* record slots before the end passed over for their status byte */
  int64_t end_record;        /* the slot (from 1) of the end mark, of the cut record or of the first
                                record past 4 GiB; -1 for the other ends */
  int64_t records_after_end; /* whole slots after end_record, never read; 0 at the end of the file */
  int64_t data_size;         /* bytes of the data file */
  int64_t record_length;     /* bytes of a record slot: -1 when no record end showed it, and then
                                skipped, end_record, records_after_end, slots and trailing_bytes are
                                -1 too */
  int64_t slots;             /* whole record slots in the data file: data_size / record_length */
  int64_t trailing_bytes;    /* bytes after the last whole slot: data_size % record_length */
  /* Not in dez info: */
  uint64_t end_offset;  /* the data file offset at which the data ended (an end mark met before
                           the record length was known is placed by it) */
  uint64_t replaced;    /* characters not valid in the encoding replaced by U+FFFD: in the field
                           names and in the values of the records delivered, as dez counts them */
  const char *encoding; /* the table's encoding, as dez_options gave it ("cp437" for null) */
} dez_accounting;

/* dez_table_accounting: the accounting of the table's reading since the open or the last rewind;
 * null for a null table. Owned by the table; valid, and unchanged, until the next call on the table
 * or its close. */
DEZ_API const dez_accounting *dez_table_accounting(const dez_table *table);
/* dez_end_name: "stopped", "end of file", "end mark", "cut record", "address limit" (the end's name
 * in dez info); "unknown" for anything else. */
DEZ_API const char *dez_end_name(dez_end end);
/* dez_accounting_warning_count: the number of warnings dez gives for such a reading (0, 1 or 2). */
DEZ_API size_t dez_accounting_warning_count(const dez_accounting *accounting);
/* dez_accounting_warning: warning `index` (from 0) of those, the text dez prints after "dez: PATH: ",
 * in dez's order: "3 characters not valid in utf-8 replaced by U+FFFD", then "data ends inside record
 * 5", "end mark at record 3; 2 records after it not read", "end mark at byte offset 48; 47 bytes after
 * it not read" or "the format addresses 4 GiB of data: records from 34359739 on are past it, not
 * read". A reading that has not met the end warns only of characters. Writes at most size - 1 bytes
 * and a NUL into `buffer` (nothing when size is 0) and returns the length of the whole text, as
 * snprintf does; 0 (and "") when there is no warning `index`. */
DEZ_API size_t dez_accounting_warning(const dez_accounting *accounting, size_t index, char *buffer, size_t size);

/* dez_row_size: the number of values of the row, the table's field count. */
DEZ_API size_t dez_row_size(const dez_row *row);
/* dez_row_value: value `field` (from 0) of the row; null when out of range. Valid as long as the row. */
DEZ_API const dez_value *dez_row_value(const dez_row *row, size_t field);

/* dez_value_kind: the kind of the value: the field's kind, or DEZ_KIND_NULL when the record holds no
 * value there; DEZ_KIND_NULL for a null value pointer. */
DEZ_API dez_kind dez_value_kind(const dez_value *value);
/* dez_value_int64: an integer value (int32, int64), or a real truncated toward zero when it fits; 0
 * for any other value. */
DEZ_API int64_t dez_value_int64(const dez_value *value);
/* dez_value_double: any number as a double (a float32 widened exactly); 0 for any other value. */
DEZ_API double dez_value_double(const dez_value *value);
/* dez_value_float: a float32 as stored; other numbers rounded to float; 0 for any other value. */
DEZ_API float dez_value_float(const dez_value *value);
/* dez_value_text: a text value's UTF-8 bytes, NUL-terminated, and their count in *length when
 * `length` is not null; null (and 0) for any other value. Valid as long as the row. */
DEZ_API const char *dez_value_text(const dez_value *value, size_t *length);
/* dez_value_date: a date value's year, month (1-12) and day (1-31); returns 0, or -1 (outputs
 * untouched) for any other value. Null outputs are skipped. */
DEZ_API int dez_value_date(const dez_value *value, int *year, int *month, int *day);
/* dez_value_time: a time value's hour (0-23), minute and second; returns 0, or -1 (outputs
 * untouched) for any other value. Null outputs are skipped. */
DEZ_API int dez_value_time(const dez_value *value, int *hour, int *minute, int *second);

/* dez_value_format: the text dez export prints for the value, before any quoting of the output
 * format: text as its UTF-8, integers in decimal, reals as the shortest text that reads back to the
 * same value in their own width (0.1, 2500.75, 1e+20; nan, inf, -inf), dates YYYY-MM-DD, times
 * HH:MM:SS, and "" for no value. Writes at most size - 1 bytes and a NUL into `buffer` (nothing when
 * size is 0) and returns the length of the whole text, as snprintf does: a result of size or more
 * means the text was cut. */
DEZ_API size_t dez_value_format(const dez_value *value, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* DEZ_DEZ_H */
