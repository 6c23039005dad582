// The status byte that opens every record of the data file, and what it tells a reader. The filter's
// record reader and the reference host's accounting of record slots both classify it here, so that
// the two can never disagree about which records exist.
#pragma once

#include <cstdint>

// RecordStatus: what a record's status byte makes of it.
enum class RecordStatus : uint8_t {
  kDeliver,  // even and 0 to 14: a record of the table
  kSkip,     // odd and 1 to 15: a record the reader passes over (a deleted one)
  kEndMark,  // 16 to 255: there are no more records, whatever follows in the file
};

inline constexpr int kFirstEndStatus = 16;

// StatusOf: the meaning of a status byte, given as 0 to 255.
constexpr RecordStatus StatusOf(int statusByte) {
  if (statusByte >= kFirstEndStatus) return RecordStatus::kEndMark;
  return (statusByte & 1) != 0 ? RecordStatus::kSkip : RecordStatus::kDeliver;
}

static_assert(StatusOf(0) == RecordStatus::kDeliver && StatusOf(14) == RecordStatus::kDeliver);
static_assert(StatusOf(1) == RecordStatus::kSkip && StatusOf(15) == RecordStatus::kSkip);
static_assert(StatusOf(16) == RecordStatus::kEndMark && StatusOf(255) == RecordStatus::kEndMark);
