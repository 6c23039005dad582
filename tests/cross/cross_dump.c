/* cross_dump: what the C API of dez/dez.h gives for each table, one JSON line a table, for the
 * comparison of the front ends (cross_test.py): fields, every value (reals with their bits), the
 * accounting before and after the reading, the warning texts, the error of the last dez_table_next,
 * and the record count and accounting of a second reading after dez_table_rewind.
 *
 *   cross_dump ENCODING iso|asis TABLE.DBD...
 */
#include <dez/dez.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static void put_string(const char *text, size_t length) {
  size_t i;
  putchar('"');
  for (i = 0; i < length; ++i) {
    /* Without the unsigned type a byte such as 0x80 could be negative, fall under the 0x20 test
       and be written as an escape of eight hex digits. */
    const unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\') {
      printf("\\%c", c);
    } else if (c < 0x20) {
      printf("\\u%04x", c);
    } else {
      putchar(c);
    }
  }
  putchar('"');
}

static void put_text(const char *text) { put_string(text, strlen(text)); }

/* A negative count becomes null, which keeps "none" apart from a real 0: -1 gives null, 0 gives 0. */
static void put_count(int64_t n) {
  if (n < 0) {
    fputs("null", stdout);
  } else {
    printf("%" PRId64, n);
  }
}

static void put_accounting(const dez_accounting *a) {
  size_t i, n = dez_accounting_warning_count(a);
  fputs("{\"end\":", stdout);
  put_text(dez_end_name((dez_end)a->end));
  printf(",\"records\":%" PRIu64 ",\"skipped\":", a->records);
  put_count(a->skipped);
  fputs(",\"end_record\":", stdout);
  put_count(a->end_record);
  fputs(",\"records_after_end\":", stdout);
  put_count(a->records_after_end);
  fputs(",\"data_size\":", stdout);
  /* data_size goes out as it is, without the null that a negative value gets in the counts around
     it. */
  printf("%" PRId64, a->data_size);
  fputs(",\"record_length\":", stdout);
  put_count(a->record_length);
  fputs(",\"slots\":", stdout);
  put_count(a->slots);
  fputs(",\"trailing_bytes\":", stdout);
  put_count(a->trailing_bytes);
  printf(",\"end_offset\":%" PRIu64 ",\"replaced\":%" PRIu64 ",\"encoding\":", a->end_offset, a->replaced);
  put_text(a->encoding);
  fputs(",\"warnings\":[", stdout);
  for (i = 0; i < n; ++i) {
    char text[512];
    dez_accounting_warning(a, i, text, sizeof text);
    if (i > 0) putchar(',');
    put_text(text);
  }
  fputs("]}", stdout);
}

/* A value: null, a string (text, date, time), an integer, or [bits, text] for a real. */
static void put_value(const dez_value *v) {
  char text[512];
  size_t length;
  const char *chars;
  switch (dez_value_kind(v)) {
    case DEZ_KIND_NULL:
      fputs("null", stdout);
      break;
    case DEZ_KIND_TEXT:
      chars = dez_value_text(v, &length);
      put_string(chars, length);
      break;
    case DEZ_KIND_INT32:
    case DEZ_KIND_INT64:
      printf("%" PRId64, dez_value_int64(v));
      break;
    case DEZ_KIND_FLOAT32: {
      const float f = dez_value_float(v);
      uint32_t bits;
      /* memcpy reads the bits without breaking the aliasing rules. 1.5f gives 3fc00000, and 0.0
         and -0.0, which compare equal as numbers, differ here. */
      memcpy(&bits, &f, sizeof bits);
      dez_value_format(v, text, sizeof text);
      printf("[\"%08" PRIx32 "\",\"%s\"]", bits, text);
      break;
    }
    case DEZ_KIND_FLOAT64: {
      const double d = dez_value_double(v);
      uint64_t bits;
      memcpy(&bits, &d, sizeof bits);
      dez_value_format(v, text, sizeof text);
      printf("[\"%016" PRIx64 "\",\"%s\"]", bits, text);
      break;
    }
    /* Kinds with no case of their own, such as dates and times, take the library's formatted text,
       escaped like other strings. */
    default:
      dez_value_format(v, text, sizeof text);
      put_text(text);
      break;
  }
}

static void put_error(const dez_error *error) {
  if (error == NULL) {
    fputs("null", stdout);
    return;
  }
  printf("{\"code\":%d,\"reason\":", (int)dez_error_code(error));
  put_text(dez_error_reason(error));
  putchar('}');
}

/* An open that fails is a result to compare, not a failure of the program: it gives a line with
   the error and returns 0, and main goes on with the next table. */
static int dump(const char *path, const dez_options *options) {
  dez_error *error = NULL;
  dez_table *table = dez_table_open(path, options, &error);
  const dez_row *row;
  size_t f, fields;
  int status;
  uint64_t again = 0;
  fputs("{\"table\":", stdout);
  put_text(path);
  if (table == NULL) {
    fputs(",\"open_error\":", stdout);
    put_error(error);
    fputs("}\n", stdout);
    dez_error_free(error);
    return 0;
  }
  fields = dez_table_field_count(table);
  fputs(",\"fields\":[", stdout);
  for (f = 0; f < fields; ++f) {
    printf("%s{\"name\":", f > 0 ? "," : "");
    put_text(dez_field_name(table, f));
    fputs(",\"output_name\":", stdout);
    put_text(dez_field_output_name(table, f));
    printf(",\"kind\":\"%s\",\"width\":%u}", dez_kind_name(dez_field_kind(table, f)), dez_field_width(table, f));
  }
  fputs("],\"before\":", stdout);
  put_accounting(dez_table_accounting(table));
  fputs(",\"records\":[", stdout);
  while ((status = dez_table_next(table, &row)) == 1) {
    /* The comma relies on dez_table_records counting the row just fetched: it is 1 at the first
       row, which gets none, and 2 at the second. */
    printf("%s[", dez_table_records(table) > 1 ? "," : "");
    for (f = 0; f < dez_row_size(row); ++f) {
      if (f > 0) putchar(',');
      put_value(dez_row_value(row, f));
    }
    putchar(']');
  }
  printf("],\"status\":%d,\"error\":", status);
  put_error(dez_table_error(table));
  fputs(",\"accounting\":", stdout);
  put_accounting(dez_table_accounting(table));
  /* The first reading's error and accounting are printed by now. The rows of the second reading
     are counted in again instead of being printed. */
  dez_table_rewind(table);
  while (dez_table_next(table, &row) == 1) ++again;
  printf(",\"again\":%" PRIu64 ",\"again_accounting\":", again);
  put_accounting(dez_table_accounting(table));
  fputs("}\n", stdout);
  dez_table_close(table);
  return 0;
}

int main(int argc, char **argv) {
  dez_options options;
  int i;
  if (argc < 3) {
    fputs("usage: cross_dump ENCODING iso|asis TABLE.DBD...\n", stderr);
    return 2;
  }
  dez_options_init(&options);
  options.encoding = argv[1];
  /* The match is exact: "asis" gives dates as stored, and other words, misspellings too, give ISO. */
  options.dates = strcmp(argv[2], "asis") == 0 ? DEZ_DATES_AS_IS : DEZ_DATES_ISO;
  for (i = 3; i < argc; ++i) dump(argv[i], &options);
  /* Output is buffered, so a full disk may first show at this flush; exit status 1 then tells the
     caller that the lines are not complete. */
  return fflush(stdout) == 0 ? 0 : 1;
}
