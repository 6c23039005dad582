// The first pass that finds date and time columns, read by the host from the table's files.
//
// Why here and not through the filter: the filter formats and delivers every field of every record
// (its 23 exports offer no way to ask for some fields only), so a first pass through it costs as much
// as the export itself, for the one or two columns it looks at. Output routines that return at once
// for the other fields, and stopping once every candidate is out, still leave that cost. The host
// knows the table's layout from the same bytes the filter reads (the descriptor table of the
// definition file, the status byte of each record slot), so it decodes the descriptors once, reads
// the candidates' bytes in each slot and builds the values exactly as the filter formats them. It
// does so only where every field's outcome follows from the descriptors and the record's own bytes:
// where a field could fail in a way that depends on the filter's window or its reading of the text
// area, PlanKindScan refuses and the pass goes through the filter as before. tests/kinds_test.cpp
// compares both passes over tables made to hit every case.
#include "host/KindScan.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "records/StatusByte.h"

namespace dezhost {

namespace {

constexpr int64_t kDescTablePos = 40;  // whatever the header's first blocks hold
constexpr int64_t kDescSize = 16;
constexpr int64_t kWindowSize = 2048;              // the filter's data window: longer records are refused
constexpr int64_t kAddressEnd = int64_t{1} << 32;  // the filter's record cursor has 32 bits
constexpr int kChoiceTextMax = 254;                // the longest choice text the filter keeps
constexpr int kCandidateWidth = 8;
// A thread's ranges of record slots, and the bytes read from the data file at once.
constexpr uint64_t kRangeSlots = 1 << 16;
constexpr uint64_t kRangesPerThread = 4;
constexpr uint64_t kReadBytes = 128 << 10;  // per thread: the peak memory of the pass

// Bounded reads over the definition file's bytes: an offset without its bytes is no value.
struct DefinitionBytes {
  const std::vector<uint8_t> &bytes;

  bool Has(int64_t offset, int64_t count) const {
    return offset >= 0 && count >= 0 && offset + count <= static_cast<int64_t>(bytes.size());
  }
  int At(int64_t offset) const { return Has(offset, 1) ? bytes[static_cast<size_t>(offset)] : -1; }
  // Length words are signed 16-bit little-endian.
  std::optional<int64_t> Word(int64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    const auto raw =
        static_cast<uint16_t>(bytes[static_cast<size_t>(offset)] | (bytes[static_cast<size_t>(offset) + 1] << 8));
    return int64_t{static_cast<int16_t>(raw)};
  }
};

struct Descriptor {
  uint8_t type = 0;
  uint8_t width = 0;
  uint8_t numberKind = 0;
  uint8_t subtype = 0;
  uint8_t length = 0;
  uint16_t offset = 0;
};

bool TextForm(uint8_t type) { return type != 3; }

// ReadChoice: the choice list of entry `subtype` as the filter reads it on every record: the entry's
// list offset, the count byte, then the texts one after another, each cut at 254 characters with the
// byte after them dropped. A read past the end of the file fails the field, so only the numbers whose
// texts can all be read before it are `readable`.
KindScanPlan::Choice ReadChoice(const DefinitionBytes &def, int64_t choiceTablePos, int64_t textAreaPos,
                                const Descriptor &d, bool keepTexts) {
  KindScanPlan::Choice choice;
  choice.offset = d.offset;
  const int64_t entry = static_cast<uint32_t>(choiceTablePos + 6 * int64_t{d.subtype});
  const std::optional<int64_t> listOffset = def.Word(entry + 4);
  if (!def.Has(entry, 6) || !listOffset) return choice;
  int64_t at = static_cast<uint32_t>(textAreaPos + *listOffset);
  const int count = def.At(at++);
  if (count < 0) return choice;
  for (int k = 1; k <= count; ++k) {
    std::string text;
    int c = def.At(at++);
    while (static_cast<int>(text.size()) < kChoiceTextMax && c > 0) {
      text += static_cast<char>(c);
      c = def.At(at++);
    }
    if (c < 0) break;
    choice.readable = k;
    if (keepTexts) choice.texts.push_back(std::move(text));
  }
  return choice;
}

// The stored text as the filter delivers it: up to the first NUL, spaces trimmed at both ends.
std::string_view Trimmed(const uint8_t *bytes, size_t length) {
  const auto *text = reinterpret_cast<const char *>(bytes);
  size_t end = 0;
  while (end < length && text[end] != '\0') ++end;
  size_t begin = 0;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string_view(text + begin, end - begin);
}

// RangeResult: what one range of slots found, and whether the data ended (or the sink stopped) in it.
struct RangeResult {
  std::vector<ColumnKinds> columns;
  bool ended = false;
  bool done = false;
};

// Settled: a column that only a bad value can still change: it saw a valid value of one kind and
// is out of the other.
bool SettledDate(const ColumnKinds &c) { return !c.dateOut && c.timeOut && c.sawDate; }
bool SettledTime(const ColumnKinds &c) { return !c.timeOut && c.dateOut && c.sawTime; }

// Quiet: the record's candidate values cannot change what `sink` knows: each column is out of both
// kinds, or settled with a value null or valid for its kind.
bool Quiet(const KindScanPlan &plan, const DateRules &rules, const std::vector<ColumnKinds> &kinds,
           const uint8_t *record) {
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    if (kinds[i].Out()) continue;  // no value changes a column out of both kinds
    const KindScanPlan::Column &column = plan.columns[i];
    // Only dates and times are looked at here, and their six characters lie in the record.
    const uint8_t *bytes = record + column.offset;
    if (column.source == KindScanPlan::Source::kDate) {
      if (!SettledDate(kinds[i]) || !(std::memchr(bytes, 0, 6) != nullptr || rules.IsDate(bytes))) return false;
    } else if (column.source == KindScanPlan::Source::kTime) {
      if (!SettledTime(kinds[i]) || !(std::memchr(bytes, 0, 6) != nullptr || DateRules::IsTime(bytes))) return false;
    } else {
      return false;
    }
  }
  return true;
}

// ScanRange: the records of slots [first, last) into `sink`, at most `limit` of them when not 0.
// False when a read fails.
bool ScanRange(const KindScanPlan &plan, const FileBytes &data, uint64_t first, uint64_t last, uint64_t wholeSlots,
               const DateRules &rules, uint64_t limit, KindSink &sink, std::vector<uint8_t> &buffer, bool *ended,
               std::atomic<uint64_t> *looked) {
  const uint64_t length = plan.recordLength;
  const uint64_t chunkSlots = std::max<uint64_t>(1, kReadBytes / length);
  buffer.resize(static_cast<size_t>(chunkSlots * length));  // at most kReadBytes
  char text[kCandidateWidth];  // a date or time as delivered; KindSink copies what it keeps
  Value value;                 // only its type and text are set: KindSink reads no more
  uint64_t records = 0;
  for (uint64_t slot = first; slot < last;) {
    const uint64_t slots = std::min(chunkSlots, last - slot);
    const int64_t got = data.Read(slot * length, buffer.data(), slots * length);
    if (got < 0) return false;
    if (looked != nullptr) looked->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    const uint64_t whole = static_cast<uint64_t>(got) / length;
    for (uint64_t k = 0; k < whole; ++k) {
      const uint8_t *record = buffer.data() + k * length;
      const RecordStatus status = StatusOf(record[0]);
      if (status == RecordStatus::kEndMark) {
        *ended = true;
        return true;
      }
      if (status == RecordStatus::kSkip) continue;
      for (const KindScanPlan::Choice &choice : plan.choices) {
        const uint8_t v = record[choice.offset];
        if (v > choice.readable) {  // the field fails: the data ends without this record
          *ended = true;
          return true;
        }
      }
      if (!Quiet(plan, rules, sink.columns(), record)) {
        for (const KindScanPlan::Column &column : plan.columns) {
          value.type = ValueType::kNull;
          const uint8_t *bytes = record + column.offset;
          switch (column.source) {
            case KindScanPlan::Source::kText:
              value.type = ValueType::kText;
              value.text = Trimmed(bytes, column.length);
              break;
            case KindScanPlan::Source::kDate:
            case KindScanPlan::Source::kTime: {
              if (std::memchr(bytes, 0, 6) != nullptr) break;
              const char separator = column.source == KindScanPlan::Source::kDate ? '/' : ':';
              text[0] = static_cast<char>(bytes[0]);
              text[1] = static_cast<char>(bytes[1]);
              text[2] = separator;
              text[3] = static_cast<char>(bytes[2]);
              text[4] = static_cast<char>(bytes[3]);
              text[5] = separator;
              text[6] = static_cast<char>(bytes[4]);
              text[7] = static_cast<char>(bytes[5]);
              value.type = ValueType::kText;
              value.text = std::string_view(text, 8);
              break;
            }
            case KindScanPlan::Source::kPlain:
              if (std::memchr(bytes, 0, kCandidateWidth) != nullptr) break;
              value.type = ValueType::kText;
              value.text = std::string_view(reinterpret_cast<const char *>(bytes), kCandidateWidth);
              break;
            case KindScanPlan::Source::kChoice: {
              const uint8_t v = bytes[0];
              if (v == 0) break;
              value.type = ValueType::kText;
              value.text = plan.choices[static_cast<size_t>(column.choice)].texts[v - 1u];
              break;
            }
            case KindScanPlan::Source::kNone:
              break;
          }
          sink.OnValue(column.field, value);
        }
        if (!sink.OnRecordEnd()) {  // every candidate is out
          *ended = true;
          return true;
        }
      }
      if (limit != 0 && ++records >= limit) {
        *ended = true;
        return true;
      }
    }
    if (whole < slots) {  // the file is shorter than it was: the data ends at the cut record
      *ended = true;
      return true;
    }
    slot += slots;
  }
  // The slot after the last whole one is cut or missing: the data ends there.
  *ended = last >= wholeSlots;
  return true;
}

}  // namespace

std::optional<KindScanPlan> PlanKindScan(const std::vector<uint8_t> &definition, const std::vector<Field> &fields,
                                         const std::vector<ValueType> &forms, const std::vector<size_t> &candidates) {
  const DefinitionBytes def{definition};
  // The header's three length words, as the open follows them.
  const std::optional<int64_t> l1 = def.Word(0);
  if (!l1) return std::nullopt;
  const std::optional<int64_t> l2 = def.Word(*l1 + 2);
  if (!l2) return std::nullopt;
  const std::optional<int64_t> l3 = def.Word(*l1 + 2 + *l2 + 2);
  if (!l3) return std::nullopt;
  const int64_t fieldCount = *l3 / kDescSize;
  if (fieldCount <= 0 || static_cast<size_t>(fieldCount) != fields.size() || forms.size() != fields.size()) {
    return std::nullopt;
  }
  std::vector<Descriptor> descs(static_cast<size_t>(fieldCount));
  uint32_t dataLength = 0;
  for (int64_t k = 0; k < fieldCount; ++k) {
    const int64_t at = kDescTablePos + kDescSize * k;
    if (!def.Has(at, kDescSize)) return std::nullopt;
    const uint8_t *b = definition.data() + at;
    Descriptor &d = descs[static_cast<size_t>(k)];
    d.type = b[2];
    d.width = b[3];
    d.numberKind = b[4];
    d.subtype = b[6];
    d.length = b[7];
    d.offset = static_cast<uint16_t>(b[9] | (b[10] << 8));
    dataLength = (dataLength + d.length) & 0xFFFF;
    // The host's view of the field must be the filter's, or the bytes are not read as it reads them.
    const Field &field = fields[static_cast<size_t>(k)];
    if (d.type > 8 || field.width != d.width ||
        TextForm(d.type) != (forms[static_cast<size_t>(k)] == ValueType::kText)) {
      return std::nullopt;
    }
  }
  const std::optional<int64_t> l4 = def.Word(kDescTablePos + kDescSize * fieldCount);
  if (!l4) return std::nullopt;
  const int64_t choiceTablePos = kDescTablePos + *l3 + 2;
  const std::optional<int64_t> l5 = def.Word(choiceTablePos + *l4);
  if (!l5) return std::nullopt;
  const int64_t textWordPos = choiceTablePos + *l4 + 2 + *l5;
  if (!def.Word(textWordPos)) return std::nullopt;
  const int64_t textAreaPos = textWordPos + 2;

  KindScanPlan plan;
  const int64_t length = int64_t{dataLength} + (fieldCount - 1) / 8 + 3;
  if (length > kWindowSize) return std::nullopt;
  plan.recordLength = static_cast<uint32_t>(length);
  std::vector<bool> candidate(descs.size(), false);
  for (const size_t i : candidates) {
    if (i >= descs.size() || descs[i].width != kCandidateWidth) return std::nullopt;
    candidate[i] = true;
  }
  for (size_t k = 0; k < descs.size(); ++k) {
    const Descriptor &d = descs[k];
    // Every field's bytes lie in its record: the filter's fetch then always finds them in the window.
    if (int64_t{d.offset} + d.length > length) return std::nullopt;
    KindScanPlan::Column column;
    column.field = k;
    column.offset = d.offset;
    column.length = d.length;
    switch (d.type) {
      case 1:
        column.source = KindScanPlan::Source::kText;
        break;
      case 2:
        if (d.subtype == 127) return std::nullopt;  // a picture can fail by the value's length
        if (candidate[k] && (d.subtype == 3 || d.subtype == 4)) return std::nullopt;
        if (candidate[k] && d.subtype == 0) {
          if (int64_t{d.offset} + kCandidateWidth > length) return std::nullopt;
          column.source = KindScanPlan::Source::kPlain;
        }
        break;
      case 3:
        if (d.numberKind == 0 && d.length != 1 && d.length != 2 && d.length != 4 && d.length != 8) {
          return std::nullopt;  // fails on every record
        }
        break;
      case 4:
      case 5:
        // Another width fails on every record; six characters are read whatever the stored length.
        if (d.width != kCandidateWidth || int64_t{d.offset} + 6 > length) return std::nullopt;
        column.source = d.type == 4 ? KindScanPlan::Source::kDate : KindScanPlan::Source::kTime;
        break;
      case 8:
        if (d.length == 0) return std::nullopt;
        column.choice = static_cast<int>(plan.choices.size());
        plan.choices.push_back(ReadChoice(def, choiceTablePos, textAreaPos, d, candidate[k]));
        column.source = KindScanPlan::Source::kChoice;
        break;
      default:
        column.source = KindScanPlan::Source::kNone;
        break;
    }
    if (candidate[k]) plan.columns.push_back(column);
  }
  return plan;
}

std::optional<std::vector<ColumnKinds>> ScanKinds(const KindScanPlan &plan, const FileBytes &data,
                                                  const std::vector<size_t> &candidates, size_t fieldCount,
                                                  const TableOptions &options, unsigned threads, uint64_t limit,
                                                  std::atomic<uint64_t> *looked) {
  const uint64_t length = plan.recordLength;
  const uint64_t wholeSlots = std::min<uint64_t>(data.size(), kAddressEnd) / length;
  uint64_t rangeSlots = std::max<uint64_t>(kRangeSlots, wholeSlots / (kRangesPerThread * std::max(threads, 1u)));
  if (const char *records = std::getenv("DEZ_CHUNK_RECORDS"); records != nullptr && std::atoll(records) > 0) {
    rangeSlots = static_cast<uint64_t>(std::atoll(records));  // small ranges, to test their merging
  }
  if (limit != 0 || threads <= 1) rangeSlots = wholeSlots;
  rangeSlots = std::max<uint64_t>(rangeSlots, 1);
  const uint64_t ranges = std::max<uint64_t>(1, (wholeSlots + rangeSlots - 1) / rangeSlots);
  // Below 2^32 ranges (the slots below kAddressEnd): a size_t even on 32 bits.
  std::vector<RangeResult> results(static_cast<size_t>(ranges));
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> stopAt{ranges};  // no range after one in which the data ended is needed
  std::atomic<bool> failed{false};
  const DateRules rules(options);
  auto work = [&] {
    std::vector<uint8_t> buffer;
    for (;;) {
      const uint64_t k = next.fetch_add(1);
      if (k >= ranges || k > stopAt.load() || failed.load()) return;
      KindSink sink(candidates, fieldCount, options);
      bool ended = false;
      const uint64_t first = k * rangeSlots;
      const uint64_t last = std::min(wholeSlots, first + rangeSlots);
      if (!ScanRange(plan, data, first, last, wholeSlots, rules, limit, sink, buffer, &ended, looked)) {
        failed = true;
        return;
      }
      RangeResult &result = results[static_cast<size_t>(k)];
      result.columns = sink.columns();
      result.ended = ended;
      result.done = true;
      if (ended) {
        uint64_t was = stopAt.load();
        while (k < was && !stopAt.compare_exchange_weak(was, k)) {
        }
      }
    }
  };
  std::vector<std::thread> pool;
  const uint64_t helpers = std::min<uint64_t>(threads, ranges) - 1;
  for (uint64_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
  if (failed) return std::nullopt;
  std::vector<ColumnKinds> kinds(candidates.size());
  for (const RangeResult &result : results) {
    if (!result.done) return std::nullopt;
    for (size_t c = 0; c < kinds.size(); ++c) kinds[c].Merge(result.columns[c]);
    if (result.ended) break;
  }
  return kinds;
}

}  // namespace dezhost
