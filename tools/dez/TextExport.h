// The export of one table to a text format (CSV, TSV, JSON Lines): to stdout, or to a file that appears
// complete or not at all.
#pragma once

#include <string>

#include "tools/dez/Jobs.h"
#include "tools/dez/TextSink.h"

namespace dez {

// ConvertText: converts the job's table to `job.target` (stdout when empty), text decoded from
// `encoding`, split across `workers` threads when that pays. Failures and interrupts go to the job.
void ConvertText(Job &job, const std::string &encoding, const TextStyle &style, unsigned workers);

}  // namespace dez
