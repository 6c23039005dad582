#include "tools/dez/Info.h"

#include <cstdio>

#include "host/DezHost.h"
#include "tools/dez/Interrupt.h"
#include "tools/dez/Report.h"

namespace dez {

namespace {

class CountingSink final : public dezhost::RecordSink {
 public:
  void OnValue(size_t, const dezhost::Value &) override {}
  bool OnRecordEnd() override { return !gInterrupted; }
};

}  // namespace

int RunInfo(const std::string &path) {
  auto table = OpenOrReport(path);
  if (!table) return 1;
  CountingSink sink;
  const dezhost::ReadResult result = table->Read(sink);
  if (gInterrupted) return 130;
  std::printf("format:     %s\n", table->formatName().c_str());
  std::printf("filter id:  %u\n", table->filterId());
  std::printf("fields:     %zu\n", table->fields().size());
  std::printf("records:    %llu\n", static_cast<unsigned long long>(result.records));
  std::printf("data file:  %s\n", table->dataPath().c_str());
  std::fflush(stdout);
  if (result.cutRecord) {
    std::fprintf(stderr, "dez: %s: data ends inside record %llu\n", path.c_str(),
                 static_cast<unsigned long long>(result.records + 1));
    return 1;
  }
  return 0;
}

}  // namespace dez
