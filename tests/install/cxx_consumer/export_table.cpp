// export_table: a table converted through the C API of an installed libdezexport (dez::export), as
// `dez export -o OUTPUT TABLE.DBD` converts it; its messages on standard error, dez's exit status.
#include <dez/export.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: export_table OUTPUT TABLE.DBD\n");
    return 2;
  }
  const char *tables[] = {argv[2]};
  dez_export_request request;
  dez_export_request_init(&request);
  request.tables = tables;
  request.table_count = 1;
  request.output = argv[1];
  request.message = [](void *, int, const char *path, const char *reason) {
    std::fprintf(stderr, "dez: %s: %s\n", path, reason);
  };
  dez_error *error = nullptr;
  const int status = dez_export(&request, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "dez: %s\n", dez_error_reason(error));
    dez_error_free(error);
  }
  return status;
}
