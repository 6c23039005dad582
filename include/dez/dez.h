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
 */
#ifndef DEZ_DEZ_H
#define DEZ_DEZ_H

#include <stddef.h>
#include <stdint.h>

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
  DEZ_ERROR_ARGUMENT = 1,     /* a null or invalid argument */
  DEZ_ERROR_SYSTEM = 2,       /* the system refused (missing file, directory, permission): see dez_error_errno */
  DEZ_ERROR_NO_MEMORY = 3,    /* memory ran out */
  DEZ_ERROR_FILTER = 4,       /* libdezfilter.so cannot be loaded or lacks entry points */
  DEZ_ERROR_DAMAGED = 5,      /* damaged definition file */
  DEZ_ERROR_UNREADABLE = 6,   /* empty or unreadable definition file */
  DEZ_ERROR_NO_DATA_FILE = 7, /* the data file (NAME.dbm or NAME.DBM) is not found */
  DEZ_ERROR_REFUSED = 8,      /* the filter refused the table with another status */
  DEZ_ERROR_ENCODING = 9,     /* the encoding name is not known */
  DEZ_ERROR_CUT_RECORD = 10   /* the data ends inside a record: the records before it were delivered */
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
                           ends in it: with 1930, 30-99 are 1930-1999 and 00-29 2000-2029; 0 to 9900 */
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
 * delivered, the cut one is not), DEZ_ERROR_NO_MEMORY, DEZ_ERROR_ARGUMENT for a null argument. After
 * -1 every later call returns 0. The row, its values and their texts are valid until the next call
 * on the table or its close. */
DEZ_API int dez_table_next(dez_table *table, const dez_row **row);
/* dez_table_rewind: the next dez_table_next pulls the first record again; clears the table's error.
 * Returns 0, or -1 for a null table. */
DEZ_API int dez_table_rewind(dez_table *table);
/* dez_table_error: the failure of the last call on the table that failed, or null when none failed;
 * owned by the table, valid until it is closed. */
DEZ_API const dez_error *dez_table_error(const dez_table *table);
/* dez_table_records: the number of records dez_table_next has delivered since the open or the rewind. */
DEZ_API uint64_t dez_table_records(const dez_table *table);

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
