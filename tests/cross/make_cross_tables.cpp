// make_cross_tables: writes N random tables of the test support (RandomTable) into DIR, R0000.DBD and
// R0000.DBM on, from SEED on, for the comparison of the front ends.
//
//   make_cross_tables DIR N SEED
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/RandomTable.h"
#include "tests/support/TableBuilder.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_cross_tables DIR N SEED\n");
    return 2;
  }
  const long n = std::atol(argv[2]);
  const auto seed = static_cast<uint32_t>(std::atol(argv[3]));
  for (long i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "R%04ld", i);
    deztest::WriteTableFiles(argv[1], name, deztest::RandomTable(seed + static_cast<uint32_t>(i)), "DBM");
  }
  return 0;
}
