// The export of one table to a Parquet file: to a file that appears complete or not at all, or to
// stdout (a pipe will do: the file is written front to back).
#pragma once

#include <cstdint>
#include <string>

#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/Writer.h"
#include "export/parquet/Codec.h"

namespace dez {

struct ParquetOptions {
  dezparquet::Codec codec = dezparquet::Codec::kZstd;
  uint64_t rowGroupRecords = 0;  // 0: dezparquet::DefaultRowGroupRecords of the table
};

// ConvertParquet: the fields and records of the job's table that `selection` picks, to `job.target`
// (stdout when empty), text decoded from `encoding` (raw: byte arrays without the STRING type),
// decoded on `workers` threads when that pays and encoded on as many. The row groups are cut at the
// same records whatever the number of threads, so the file is the same for every -j. Failures,
// warnings and interrupts go to the job.
void ConvertParquet(Job &job, const std::string &encoding, const ParquetOptions &options, const Selection &selection,
                    unsigned workers);

// kParquetWriter: a Parquet file per table (or standard output).
extern const Writer kParquetWriter;

}  // namespace dez
