/* print_csv: prints a DataEase table as CSV through the C API of libdezhost, exactly as
 * `dez export -f csv TABLE.DBD` prints it: a header of field names, then one line per record, a value
 * quoted when it holds a comma, a quote, CR or LF; and on stderr dez's warnings (a record the data
 * ends inside, records after an end mark, characters replaced), with dez's exit status 3.
 *
 *   cc print_csv.c $(pkg-config --cflags --libs dezhost) -o print_csv && ./print_csv CUSTOMER.DBD */
#include <dez/dez.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put_csv(const char *text, size_t length) {
  size_t i;
  if (strcspn(text, ",\"\r\n") == length) {
    fwrite(text, 1, length, stdout);
    return;
  }
  putchar('"');
  for (i = 0; i < length; ++i) {
    if (text[i] == '"') putchar('"');
    putchar(text[i]);
  }
  putchar('"');
}

int main(int argc, char **argv) {
  dez_error *error = NULL;
  dez_table *table;
  const dez_row *row;
  char *text = NULL;
  size_t room = 0, field, count, warning, warnings;
  int status;
  const dez_accounting *accounting;

  if (argc != 2) {
    fprintf(stderr, "usage: %s TABLE.DBD\n", argv[0]);
    return 2;
  }
  table = dez_table_open(argv[1], NULL, &error);
  if (table == NULL) {
    fprintf(stderr, "%s: %s\n", dez_error_path(error), dez_error_reason(error));
    dez_error_free(error);
    return 1;
  }
  count = dez_table_field_count(table);
  for (field = 0; field < count; ++field) {
    const char *name = dez_field_output_name(table, field);
    if (field > 0) putchar(',');
    put_csv(name, strlen(name));
  }
  putchar('\n');
  while ((status = dez_table_next(table, &row)) == 1) {
    for (field = 0; field < count; ++field) {
      const dez_value *value = dez_row_value(row, field);
      size_t length = dez_value_format(value, text, room);
      if (length >= room) {
        room = length + 1;
        text = realloc(text, room);
        if (text == NULL) return 1;
        dez_value_format(value, text, room);
      }
      if (field > 0) putchar(',');
      put_csv(text, length);
    }
    putchar('\n');
  }
  free(text);
  /* A data end inside a record is one of the warnings: the records before it are all printed. */
  if (status < 0 && dez_error_code(dez_table_error(table)) != DEZ_ERROR_CUT_RECORD &&
      dez_error_code(dez_table_error(table)) != DEZ_ERROR_ADDRESS_LIMIT) {
    fprintf(stderr, "%s: %s\n", argv[1], dez_error_reason(dez_table_error(table)));
    dez_table_close(table);
    return 1;
  }
  accounting = dez_table_accounting(table);
  warnings = dez_accounting_warning_count(accounting);
  for (warning = 0; warning < warnings; ++warning) {
    char said[256];
    dez_accounting_warning(accounting, warning, said, sizeof said);
    fprintf(stderr, "%s: %s\n", argv[1], said);
  }
  dez_table_close(table);
  return warnings > 0 ? 3 : 0;
}
