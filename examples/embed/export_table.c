/* export_table: converts DataEase tables through the C API of libdezexport, exactly as
 * `dez export -o OUTPUT TABLE.DBD|DIR...` converts them: the format from OUTPUT's extension (.csv,
 * .jsonl, .db, .xlsx, .parquet ...); OUTPUT "-" prints CSV. dez's messages and summary lines go to
 * standard error; the exit status is dez's.
 *
 *   cc export_table.c $(pkg-config --cflags --libs dezexport) -o export_table
 *   ./export_table customers.db CUSTOMER.DBD */
#include <dez/export.h>
#include <stdio.h>
#include <string.h>

static void on_message(void *context, int severity, const char *path, const char *reason) {
  (void)context;
  (void)severity; /* the status tells what the severities came to */
  fprintf(stderr, "dez: %s: %s\n", path, reason);
}

static void on_table_done(void *context, const dez_export_table *table) {
  (void)context;
  /* "CUSTOMER.DBD: 200 records (0 skipped) -> customers.db" */
  if (table->outcome == DEZ_OUTCOME_CONVERTED) fprintf(stderr, "%s\n", table->line);
}

int main(int argc, char **argv) {
  dez_export_request request;
  dez_error *error = NULL;
  int status;
  if (argc < 3) {
    fprintf(stderr, "usage: export_table OUTPUT|- TABLE.DBD|DIR...\n");
    return 2;
  }
  dez_export_request_init(&request); /* cp437, ISO dates, every option as dez has it */
  request.tables = (const char *const *)(argv + 2);
  request.table_count = (size_t)(argc - 2);
  request.output = strcmp(argv[1], "-") == 0 ? NULL : argv[1]; /* NULL: standard output */
  request.message = on_message;
  request.table_done = on_table_done;
  status = dez_export(&request, &error); /* 0 exact, 3 warnings, 1 a table failed, 2 refused */
  if (error != NULL) {
    fprintf(stderr, "dez: %s\n", dez_error_reason(error));
    dez_error_free(error);
  }
  return status;
}
