// Placeholder until the tool lands: loads the filter and prints its identity.
#include <dlfcn.h>
#include <cstdio>
#include <cstdint>
int main() {
  void *lib = dlopen("libdezfilter.so", RTLD_NOW);
  if (!lib) { std::fprintf(stderr, "dez: %s\n", dlerror()); return 1; }
  auto *id = static_cast<const uint8_t *>(dlsym(lib, "VwDezId"));
  std::printf("filter %u, format %u: %s\n", id[0] | (id[1] << 8), id[2], reinterpret_cast<const char *>(id + 3));
  return 0;
}
