// floor_csv: the typical table's data file as the CSV that `dez export -f csv` writes, byte for byte,
// by a program that knows the table's layout (bench/TypicalFloor.h): the floor of the work that dez's
// CSV export does. A yardstick for bench/run-e2e, never used by dez.
//
//   floor_csv DIR/NAME.DBM > out.csv
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/TypicalFloor.h"

namespace {

class Out {
 public:
  ~Out() { Flush(); }
  void Put(char c) { *end_++ = c; }
  void Put(std::string_view s) {
    std::memcpy(end_, s.data(), s.size());
    end_ += s.size();
  }
  // A CSV text: quoted when it holds the delimiter, a quote, CR or LF, inner quotes doubled.
  void Text(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return Put(s);
    Put('"');
    for (const char c : s) {
      if (c == '"') Put('"');
      Put(c);
    }
    Put('"');
  }
  template <typename T>
  void Number(T value) {
    end_ = std::to_chars(end_, end_ + 32, value).ptr;
  }
  void EndLine() {
    Put('\n');
    if (end_ - buffer_ > static_cast<long>(sizeof buffer_) - 4096) Flush();
  }
  void Flush() {
    std::fwrite(buffer_, 1, static_cast<size_t>(end_ - buffer_), stdout);
    end_ = buffer_;
  }

 private:
  char buffer_[1 << 20];
  char *end_ = buffer_;
};

Out out;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_csv DIR/NAME.DBM\n");
    return 2;
  }
  // The pipe dez's output gets (OutBuffer::DeepenPipe): one write of the buffer in one turn.
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < (1 << 20)) {
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
  const dezbench::FloorLayout layout;
  out.Put("ID,NAME,CITY,PHONE,QTY,PRICE,SINCE,TIER,NOTE,FLAGS");
  out.EndLine();
  dezbench::FloorRecord v;
  dezbench::FloorRead(argv[1], layout, [&](const uint8_t *record) {
    dezbench::FloorDecode(layout, record, v);
    if (v.hasId) out.Number(v.id);
    out.Put(',');
    out.Text(v.name);
    out.Put(',');
    out.Text(v.city);
    out.Put(',');
    out.Put(std::string_view(v.phone, sizeof v.phone));
    out.Put(',');
    if (v.hasQty) out.Number(static_cast<int>(v.qty));
    out.Put(',');
    out.Number(v.price);
    out.Put(',');
    if (v.hasDate) out.Put(std::string_view(v.date, sizeof v.date));
    out.Put(',');
    out.Put(v.tier);
    out.Put(',');
    out.Text(v.note);
    out.Put(',');
    if (v.hasFlags) out.Number(static_cast<int>(v.flags));
    out.EndLine();
  });
  out.Flush();
  return 0;
}
