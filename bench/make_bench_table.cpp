// make_bench_table: writes the typical business table of the end-to-end benchmark with the test table
// builder, chunk by chunk so that memory stays small whatever the record count, and optionally the same
// rows as a dBASE III file, the closest common format, for the reference tools.
//
//   make_bench_table RECORDS DIR/NAME [DIR/NAME.dbf]   writes DIR/NAME.DBD, DIR/NAME.DBM (and the .dbf)
//   make_bench_table --wide GROUPS RECORDS DIR/NAME    the wide schema, GROUPS times the ten fields
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/TypicalTable.h"

namespace {

// Builds the table's definition once from a schema without records, then makes the rows in chunks,
// serializes each chunk and appends its bytes to the data file. The same row objects can also go
// to a DbaseWriter, which puts its header out first, gathers records in a buffer and needs a final
// Finish. A failed file operation or size check ends the program through Die, so callers test no
// results. This constant caps the rows held in one table: 20000 records make chunks of 8192, 8192
// and 3616.
constexpr uint64_t kChunkRecords = 8192;

[[noreturn]] void Die(const std::string &what) {
  std::fprintf(stderr, "make_bench_table: %s\n", what.c_str());
  std::exit(1);
}

FILE *Create(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die(path + ": " + std::strerror(errno));
  return f;
}

void Write(FILE *f, const void *bytes, size_t n, const std::string &path) {
  if (n > 0 && std::fwrite(bytes, 1, n, f) != n) Die(path + ": " + std::strerror(errno));
}

// Closing can still fail, because stdio may hold bytes back until fclose writes them out.
void Close(FILE *f, const std::string &path) {
  if (std::fclose(f) != 0) Die(path + ": " + std::strerror(errno));
}

// The dBASE III version of the rows: character fields padded with spaces, numbers right-aligned,
// a missing number or date left blank, as dBASE writes them.
class DbaseWriter {
 public:
  struct Column {
    const char *name;
    char type;  // C, N or D
    uint8_t length;
    uint8_t decimals;
  };
  // Add appends its values in this order and with these widths; a change here needs the same
  // change there.
  static constexpr Column kColumns[] = {
      {"ID", 'N', 11, 0},    {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}, {"PHONE", 'C', 11, 0}, {"QTY", 'N', 6, 0},
      {"PRICE", 'N', 12, 2}, {"SINCE", 'D', 8, 0}, {"TIER", 'C', 8, 0},  {"NOTE", 'C', 40, 0},  {"FLAGS", 'N', 4, 0},
  };

  DbaseWriter(const std::string &path, uint64_t records) : path_(path), file_(Create(path)) {
    // Starts at 1 for the deletion flag ahead of the columns; with their 150 bytes a record takes
    // 151.
    recordLength_ = 1;
    for (const Column &c : kColumns) recordLength_ += c.length;
    const size_t columns = sizeof kColumns / sizeof kColumns[0];
    // A 32-byte header, 32 bytes per column and the end byte: 353 for ten columns, stored low byte
    // first as 0x61, 0x01.
    const uint16_t headerLength = static_cast<uint16_t>(32 + 32 * columns + 1);
    uint8_t header[32] = {};
    header[0] = 0x03;  // dBASE III without memo
    header[1] = 124;   // last update 2024-01-01
    header[2] = 1;
    header[3] = 1;
    // The count is written before any record exists, so the caller must Add exactly that many.
    for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<uint8_t>(records >> (8 * k));
    header[8] = static_cast<uint8_t>(headerLength);
    header[9] = static_cast<uint8_t>(headerLength >> 8);
    header[10] = static_cast<uint8_t>(recordLength_);
    header[11] = static_cast<uint8_t>(recordLength_ >> 8);
    Write(file_, header, sizeof header, path_);
    for (const Column &c : kColumns) {
      // Zero-filled, so the name is padded with NULs up to the type at byte 11.
      uint8_t d[32] = {};
      std::memcpy(d, c.name, std::strlen(c.name));
      d[11] = static_cast<uint8_t>(c.type);
      d[16] = c.length;
      d[17] = c.decimals;
      Write(file_, d, sizeof d, path_);
    }
    const uint8_t end = 0x0D;
    Write(file_, &end, 1, path_);
  }

  void Add(const dezbench::TypicalRow &r) {
    // The leading space is the deletion flag and marks the record as live.
    record_.assign(1, ' ');
    char number[32];
    auto num = [&](bool missing, const char *format, auto value, int width) {
      if (missing) {
        record_.append(static_cast<size_t>(width), ' ');
        return;
      }
      // The width is a minimum: a longer number would not be cut, but would trip the length check
      // below.
      std::snprintf(number, sizeof number, format, width, value);
      record_.append(number);
    };
    auto text = [&](const std::string &value, size_t width) {
      // Cuts a value longer than the column and pads a shorter one, so exactly `width` bytes are
      // added.
      record_.append(value, 0, width);
      record_.append(width - std::min(width, value.size()), ' ');
    };
    num(r.idMissing, "%*d", r.id, 11);
    text(r.name, 30);
    text(r.city, 20);
    // Nine digits become eleven characters: 123456789 gives 123-45-6789.
    text(r.phone.substr(0, 3) + "-" + r.phone.substr(3, 2) + "-" + r.phone.substr(5, 4), 11);
    num(r.qtyMissing, "%*d", static_cast<int>(r.qty), 6);
    std::snprintf(number, sizeof number, "%12.2f", r.price);
    record_.append(number);
    text(r.date.empty() ? std::string() : "19" + r.date.substr(4, 2) + r.date.substr(0, 4), 8);
    // Tiers count from 1, so 2 picks kTiers[1], "Silver"; 0 leaves the column blank.
    text(r.tier == 0 ? std::string() : dezbench::kTiers[r.tier - 1], 8);
    text(r.note, 40);
    num(r.flagsMissing, "%*d", static_cast<int>(r.flags), 4);
    if (record_.size() != recordLength_) Die("dBASE record of the wrong length");
    buffer_ += record_;
    // At 151 bytes a record, the 6945th is the first to reach 1 MiB.
    if (buffer_.size() >= (1u << 20)) Flush();
  }

  // Must be called once after the last Add: it writes the end-of-file byte and what is still
  // buffered, and no destructor does so.
  void Finish() {
    buffer_ += '\x1A';
    Flush();
    Close(file_, path_);
  }

 private:
  void Flush() {
    Write(file_, buffer_.data(), buffer_.size(), path_);
    buffer_.clear();
  }

  std::string path_;
  FILE *file_;
  size_t recordLength_;
  std::string record_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char **argv) {
  // --wide GROUPS: the wide schema of GROUPS times the ten typical fields (no dBASE file).
  int groups = 0;
  if (argc >= 3 && std::strcmp(argv[1], "--wide") == 0) {
    groups = std::atoi(argv[2]);
    // atoi gives 0 for text that is no number, so the range test rejects that too.
    if (groups < 1 || groups > 20) Die(std::string("--wide takes 1 to 20 groups of ten fields, not ") + argv[2]);
    // After the shift argv[1] is the record count in both forms.
    argv += 2;
    argc -= 2;
  }
  if (argc != 3 && (argc != 4 || groups > 0)) {
    std::fprintf(stderr, "usage: make_bench_table [--wide GROUPS] RECORDS DIR/NAME [DIR/NAME.dbf]\n");
    return 2;
  }
  char *end = nullptr;
  const uint64_t records = std::strtoull(argv[1], &end, 10);
  // Rejects an empty argument and trailing characters, such as "10k".
  if (end == argv[1] || *end != '\0') Die(std::string("not a record count: ") + argv[1]);
  const std::string stem = argv[2];

  const deztest::TableFiles schema = (groups > 0 ? dezbench::WideSchema(groups) : dezbench::TypicalSchema()).Build();
  const std::string definitionPath = stem + ".DBD";
  FILE *definition = Create(definitionPath);
  Write(definition, schema.definition.data(), schema.definition.size(), definitionPath);
  Close(definition, definitionPath);

  const std::string dataPath = stem + ".DBM";
  FILE *data = Create(dataPath);
  std::unique_ptr<DbaseWriter> dbase;
  if (argc == 4) dbase = std::make_unique<DbaseWriter>(argv[3], records);
  for (uint64_t first = 0; first < records; first += kChunkRecords) {
    const uint64_t count = std::min(kChunkRecords, records - first);
    deztest::Table chunk = groups > 0 ? dezbench::WideSchema(groups) : dezbench::TypicalSchema();
    for (uint64_t i = first; i < first + count; ++i) {
      // The row depends on its absolute index alone, so the chunk size does not change the table's
      // contents.
      const dezbench::TypicalRow row = dezbench::MakeTypicalRow(i);
      if (groups > 0) {
        dezbench::AddWideRecord(chunk, groups, row);
      } else {
        dezbench::AddTypicalRecord(chunk, row);
      }
      if (dbase != nullptr) dbase->Add(row);
    }
    const deztest::TableFiles files = chunk.Build();
    // Chunks are joined end to end, so each must be whole records and nothing else.
    if (files.data.size() != count * files.layout.recordLength) Die("chunk of the wrong size");
    Write(data, files.data.data(), files.data.size(), dataPath);
  }
  Close(data, dataPath);
  if (dbase != nullptr) dbase->Finish();
  return 0;
}
