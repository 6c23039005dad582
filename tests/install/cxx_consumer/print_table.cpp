// print_table: a table as CSV through the C++ API of an installed libdezhost, as `dez export -f csv`
// prints it: texts decoded from code page 437, numbers in dez's shortest form, dates and times in ISO
// form, CSV quoting.
#include <dez/DezHost.h>
#include <dez/Render.h>
#include <dez/TextCodec.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns a table into CSV on standard output, one line at a time. main creates the codec, opens the
// table, lets DetectKinds settle the column types and hands a CsvSink to Read; Header runs before
// that so the column names come first. Texts and numbers both collect in line_, which End writes
// out and clears at each record's end. The codec is held by reference, so it has to outlive the
// sink.
class CsvSink : public dezhost::RecordSink {
 public:
  explicit CsvSink(dezhost::TextCodec &codec) : codec_(codec), marks_(dezhost::CsvMarks(',')) {}

  void Header(const std::vector<dezhost::Field> &fields) {
    for (size_t i = 0; i < fields.size(); ++i) PutText(i, codec_.Decode(fields[i].name));
    End();
  }
  void OnValue(size_t field, const dezhost::Value &value) override {
    char number[dezhost::kNumberRoom];
    char *end = number;
    switch (value.type) {
      case dezhost::ValueType::kText:
        PutText(field, codec_.Decode(value.text));
        return;
      case dezhost::ValueType::kInt32:
      case dezhost::ValueType::kInt64:
        end = dezhost::RenderInteger(number, value.integer);
        break;
      case dezhost::ValueType::kFloat32:
        end = dezhost::RenderReal(number, value.real32, false);
        break;
      case dezhost::ValueType::kFloat64:
        end = dezhost::RenderReal(number, value.real, false);
        break;
      case dezhost::ValueType::kDate:
        end = dezhost::RenderIsoDate(number, value.date);
        break;
      case dezhost::ValueType::kTime:
        end = dezhost::RenderIsoTime(number, value.time);
        break;
      // A null leaves end at number, so the append adds nothing and the field stays empty between
      // its commas, as in 1,,3.
      default:
        break;
    }
    Separate(field);
    line_.append(number, end);
  }
  bool OnRecordEnd() override {
    End();
    return true;
  }

 private:
  // The comma goes before a field, so this must run before the field's own text is appended, and
  // field 0 opens the line.
  void Separate(size_t field) {
    if (field > 0) line_ += ',';
  }
  void PutText(size_t field, std::string_view text) {
    Separate(field);
    std::vector<char> out(dezhost::CsvRoom(text.size()));
    line_.append(out.data(), dezhost::RenderCsvText(out.data(), text, marks_));
  }
  void End() {
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    line_.clear();
  }

  dezhost::TextCodec &codec_;
  dezhost::ByteMarks marks_;
  std::string line_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_table TABLE.DBD\n");
    return 2;
  }
  std::string why;
  auto codec = dezhost::TextCodec::Create("cp437", &why);
  dezhost::OpenError error;
  auto table = dezhost::Table::Open(argv[1], &error);
  if (!table || !codec) {
    // With both missing, the message is the open's reason; the codec's is used when the table did
    // open.
    std::fprintf(stderr, "%s: %s\n", argv[1], table ? why.c_str() : error.reason.c_str());
    return 1;
  }
  // The date and time columns, decided as dez export decides them.
  if (!table->DetectKinds()) {
    std::fprintf(stderr, "%s: the records cannot be read\n", argv[1]);
    return 1;
  }
  CsvSink sink(*codec);
  sink.Header(table->fields());
  const dezhost::ReadResult result = table->Read(sink);
  if (result.cutRecord) {
    // records counts the complete ones, so the cut record is the next: after 7 whole records the
    // message names record 8.
    std::fprintf(stderr, "%s: data ends inside record %llu\n", argv[1],
                 static_cast<unsigned long long>(result.records + 1));
    return 1;
  }
  return 0;
}
