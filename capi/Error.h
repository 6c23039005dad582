// dez_error, the error object of the C API, shared by libdezhost (dez.h) and libdezexportc (export.h):
// an error one library makes, the other's dez_error_free frees.
#pragma once

#include <string>

#include "dez/dez.h"

struct dez_error {
  std::string path;
  std::string reason;
  dez_code code = DEZ_OK;
  int systemError = 0;
  int filterStatus = 0;
};
