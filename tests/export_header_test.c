/* dez/export.h compiles as C99 with -Wpedantic, and a C program links libdezexportc: a null request
 * is refused with dez.h's error. */
#include <stdio.h>

#include "dez/export.h"

int main(void) {
  dez_export_request request;
  dez_error *error = NULL;
  dez_export_request_init(&request);
  if (request.limit != -1 || request.table_count != 0) return 1;
  if (dez_export(NULL, &error) != 2 || dez_error_code(error) != DEZ_ERROR_ARGUMENT) return 1;
  printf("%s\n", dez_error_reason(error));
  dez_error_free(error);
  return 0;
}
