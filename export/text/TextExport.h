// The export of one table to a text format (CSV, TSV, JSON Lines, a JSON array): to stdout, or to a file that appears
// complete or not at all.
#pragma once

#include <string>

#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/Writer.h"
#include "export/text/TextSink.h"

namespace dez {

// ConvertText: converts the fields and records of the job's table that `selection` picks to
// `job.target` (stdout when empty), text decoded from `encoding`, split across `workers` threads when
// that pays. Failures, warnings and interrupts go to the job.
void ConvertText(Job &job, const std::string &encoding, const TextStyle &style, const Selection &selection,
                 unsigned workers);

// kTextWriter: csv, tsv, jsonl and json, a file per table (or standard output).
extern const Writer kTextWriter;

}  // namespace dez
