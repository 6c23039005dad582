// The export of tables into one XLSX workbook: each table on a sheet of its own, written one table
// after another, and the workbook written, then renamed into place, once every table is in it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "export/AtomicFile.h"
#include "export/Jobs.h"
#include "export/Selection.h"
#include "export/Writer.h"
#include "export/xlsx/Workbook.h"

namespace dez {

// XlsxBook: the workbook of one export and the file it becomes.
class XlsxBook {
 public:
  XlsxBook() = default;
  ~XlsxBook();  // without a Finish that wrote it, nothing is left behind
  XlsxBook(const XlsxBook &) = delete;
  XlsxBook &operator=(const XlsxBook &) = delete;

  // Open: a workbook for `output` (empty: standard output, which must not be a terminal), sized for
  // `tables` (ZIP64 when their sheets may pass 4 GiB), its sheets made and compressed on `threads`
  // threads. False with `*error`.
  bool Open(const std::string &output, const std::vector<std::string> &tables, unsigned threads, std::string *error);
  // UseCompressor: the parts compressed by `compressor` (before Open; by default deflate by zlib, or
  // stored in a build without it), e.g. a deflate of the browser's own.
  void UseCompressor(std::shared_ptr<const dezxlsx::Compressor> compressor) { compressor_ = std::move(compressor); }
  // StopWith: the export's stop (ExportRequest::stop), which Finish heeds; by default nothing stops it.
  void StopWith(const std::atomic<bool> *stop) { stop_ = stop; }
  dezxlsx::Workbook &workbook() { return *workbook_; }
  // Abandon: a table failed with part of it written; the workbook will not be written.
  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }
  // Finish: writes the workbook when no table was abandoned, the export was not stopped and at least
  // one table is in it; a failure to write it is reported. The reporter hears of the writing while the
  // last pieces are compressed and the workbook is copied. The exit status: the jobs' `status`, 1 when
  // the workbook was not written for a failure, 130 when stopped.
  int Finish(int status, ExportReporter &reporter);
  const std::string &name() const { return name_; }
  // notes: what Open found of earlier runs' temporary files beside the output (LeftoverNotes).
  const std::string &notes() const { return notes_; }

 private:
  std::string notes_;
  std::string name_;   // for messages: the output path or "stdout"
  AtomicFile file_;    // the output file (regular files: the workbook is written as its temporary)
  int fd_ = -1;        // where a spooled workbook is copied: stdout, or a FIFO or device
  std::string spool_;  // the workbook's own temporary file when it is copied, else empty
  std::unique_ptr<dezxlsx::Workbook> workbook_;
  std::shared_ptr<const dezxlsx::Compressor> compressor_;  // null: the Workbook's default
  const std::atomic<bool> *stop_ = nullptr;
  bool abandoned_ = false;
};

// ConvertXlsx: the fields and records of the job's table that `selection` picks onto sheets of
// `book`, text decoded from `encoding`, decoded on `workers` threads when that pays. A table that fails once its first
// sheet is begun abandons the workbook; later tables are then not converted.
void ConvertXlsx(Job &job, const std::string &encoding, const Selection &selection, XlsxBook &book, unsigned workers);

// kXlsxWriter: every table into one workbook, one table at a time.
extern const Writer kXlsxWriter;

}  // namespace dez
