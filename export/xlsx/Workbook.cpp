/*
 * Turns tables of encoded cells into the parts of an XLSX file, which is a ZIP of XML parts.
 * WriteRows gathers records into a block, FlushBlock wraps the block in a Job, and Submit runs the
 * Job at once or hands it to the Pool. Worker threads only make and compress a Job's piece; the
 * calling thread alone appends pieces to the ZIP, oldest first, so a sheet's XML stays in order.
 * StartSheet and EndSheet put the opening and closing XML through the same path. Errors met on the
 * way are kept and reported by a later call, at the latest by Close.
 */
#include "export/xlsx/Workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "export/xlsx/Cells.h"
#include "export/xlsx/SheetXml.h"

namespace dezxlsx {

namespace {

// A piece of a sheet holds about this many bytes of cells (some 600 KB of XML): enough that
// compressing it costs far more than handing it over, few enough that every thread has some and the
// memory of each stays small.
constexpr size_t kBlockBytes = 128 * 1024;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes and counts
// as 1.
size_t Characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// ExcelWidth: the width a spreadsheet stores for a column of `characters` characters: whole pixels
// of its default font's 7-pixel digits and 5 pixels of padding, in 1/256ths of a character.
double ExcelWidth(double characters) {
  // For 10 characters: 70 + 5 = 75 pixels, 75 / 7 * 256 = 2742.86, cut to 2742, and 2742 / 256 =
  // 10.7109375. Below 1 character the scale is 12 pixels a character, which meets the other branch
  // at 1, where both give 12.
  const int pixels =
      characters < 1 ? static_cast<int>(characters * 12 + 0.5) : static_cast<int>(characters * 7 + 0.5) + 5;
  return static_cast<int>(pixels / 7.0 * 256) / 256.0;
}

// QuotedSheet: the sheet name as a formula names it: quoted (apostrophes doubled) unless it is a plain
// word that cannot be read as a cell reference.
std::string QuotedSheet(const std::string &name) {
  // An empty name is not plain and comes out as two apostrophes. The casts to unsigned char are
  // needed because isalpha and isalnum are undefined for negative values, which the bytes of
  // non-ASCII text can be.
  bool plain = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_');
  for (const char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.');
  if (plain) {
    // A1 style (letters, then digits) and R1C1 style (R, C, R2, C3, R2C3) references.
    size_t letters = 0;
    while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters])) != 0) ++letters;
    // One to three letters followed by nothing but digits: "AB12" must be quoted, while
    // "Sales2024" has five letters and may stay bare.
    const bool a1 = letters > 0 && letters <= 3 && letters < name.size() &&
                    name.find_first_not_of("0123456789", letters) == std::string::npos;
    bool r1c1 = false;
    size_t i = 0;
    // `i` stays 0 when there is no leading R, so the C test below serves both "C3" and the second
    // half of "R2C3". "R2C3" stops at index 2 after the row, then reaches the end after the
    // column; "Row" stops at the "o" and is no reference.
    if (i < name.size() && (name[i] == 'R' || name[i] == 'r')) {
      for (++i; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0;) ++i;
      r1c1 = i == name.size();
    }
    if (!r1c1 && i < name.size() && (name[i] == 'C' || name[i] == 'c')) {
      for (++i; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0;) ++i;
      r1c1 = i == name.size();
    }
    if (!a1 && !r1c1) return name;
  }
  std::string quoted = "'";
  for (const char c : name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// Absolute: A1:G5 as $A$1:$G$5.
std::string Absolute(const std::string &range) {
  std::string out;
  bool digits = false;
  for (const char c : range) {
    if (c == ':') {
      out += c;
      digits = false;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    // One dollar sign goes before the first character of a reference and one where its digits
    // begin. In A1:G5 the A gets the first, the 1 the second, and the colon resets `digits` so
    // that G and 5 are treated alike.
    if (out.empty() || out.back() == ':' || (digit && !digits)) out += '$';
    digits = digit;
    out += c;
  }
  return out;
}

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The cell styles: none, the bold header, dates, times (their indexes are Style's).
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"hh:mm:ss\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
// A cell refers to its style by position in cellXfs, so reordering the xf elements of kStyles
// means changing the enumerators too, and the literal s="1" that StartSheet writes for the header.
static_assert(kStyleHeader == 1 && kStyleDate == 2 && kStyleTime == 3);

constexpr std::string_view kRootRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// Parts are numbered from 1: index 0 is xl/worksheets/sheet1.xml. Close builds the relationship
// targets from the same numbers, so the two must agree.
std::string SheetPart(size_t index) { return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml"; }

}  // namespace

// A piece of a sheet: records to make into XML, or XML made already; compressed by a thread.
struct Workbook::Job {
  std::string cells;                                  // records of Cells; empty: `xml` is the piece
  std::string xml;                                    // the piece's XML, when it has no cells
  const std::vector<std::string> *letters = nullptr;  // the sheet's column letters
  uint32_t firstRow = 0;
  bool last = false;  // the sheet's last piece
  // Borrowed from the Workbook, like `letters`; both must outlive the run.
  const Compressor *compressor = nullptr;
  Piece piece;
  bool ok = false;
  // Set and read under the Pool's mutex; it stays false when the Job runs on the caller's thread,
  // where nothing waits for it.
  bool done = false;

  // Runs without a lock: it writes only this Job's members and a buffer of its own thread, and
  // reads the shared letters and compressor, which must not change meanwhile.
  void Run() {
    if (!cells.empty()) {
      // Each thread keeps its buffer, which grows to the largest piece once.
      thread_local std::string made;
      made.clear();
      RowsXml(cells, *letters, firstRow, &made);
      ok = MakePiece(*compressor, made, last, &piece);
      // Frees the cells now rather than with the Job, since a finished Job may wait in the queue
      // until the older ones are written.
      std::string().swap(cells);
    } else {
      ok = MakePiece(*compressor, xml, last, &piece);
    }
  }
};

// The threads that run Jobs, in any order; the Workbook writes them in its own.
class Workbook::Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      // Setting the flag under the mutex keeps a worker from testing its condition just before the
      // change and then sleeping through the notification.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : threads_) t.join();
  }
  // The queue holds a plain pointer; the Workbook keeps ownership and must keep the Job alive
  // until Wait returns for it or the Pool is destroyed.
  void Add(Job *job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    ready_.notify_one();
  }
  void Wait(Job *job) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [job] { return job->done; });
  }

 private:
  // The mutex is held throughout except while a Job runs, so that the other workers and Add can go
  // on during the compression.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Stopping comes before the queue: Jobs not yet started are dropped, and only those already
      // running are finished.
      if (stop_) return;
      Job *job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      job->Run();
      lock.lock();
      // Marking the Job done under the mutex also makes its `piece` and `ok` visible to the thread
      // that returns from Wait.
      job->done = true;
      done_.notify_all();
    }
  }

  // Guards `queue_`, `stop_` and the `done` flag of queued Jobs.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Job *> queue_;
  bool stop_ = false;
  // Declared last, so that the mutex, the conditions and the queue exist before the constructor
  // starts a thread that uses them.
  std::vector<std::thread> threads_;
};

double ColumnWidth(const Column &column) {
  // A date column named BORN with width 8 gets max(8, 4 + 2) = 8, raised to 10 below.
  size_t width = std::max<size_t>(column.width, Characters(column.name) + 2);
  if (column.kind == ColumnKind::kDate) width = std::max<size_t>(width, 10);
  return static_cast<double>(std::min<size_t>(width, 255));
}

// A thread count of 0 is taken as 1, and with 1 there is no Pool.
Workbook::Workbook(int fd, const WorkbookOptions &options)
    : compressor_(options.compressor ? options.compressor : std::shared_ptr<const Compressor>(DefaultCompressor())),
      zip_(fd, options.zip64),
      threads_(std::max(1u, options.threads)) {
  if (threads_ > 1) pool_ = std::make_unique<Pool>(threads_);
}

std::unique_ptr<Workbook> Workbook::Create(const std::string &path, const WorkbookOptions &options,
                                           std::string *error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Workbook>(new Workbook(fd, options));
}

// Members are destroyed in reverse order of declaration, which would free `inflight_` before
// `pool_` and leave running threads with dangling Jobs; hence the explicit reset.
Workbook::~Workbook() {
  // The threads finish the pieces they hold before the pieces go.
  pool_.reset();
}

// Without a Pool the piece is made and written before this returns, and `inflight_` stays empty.
void Workbook::Submit(std::unique_ptr<Job> job) {
  job->letters = &letters_;
  job->compressor = compressor_.get();
  if (!pool_) {
    job->Run();
    return Emit(*job);
  }
  pool_->Add(job.get());
  inflight_.push_back(std::move(job));
  // Twice as many pieces as threads: every thread has the next one when it is done, and memory stays
  // a few pieces a thread.
  while (inflight_.size() > 2 * size_t{threads_}) {
    pool_->Wait(inflight_.front().get());
    Emit(*inflight_.front());
    inflight_.pop_front();
  }
}

void Workbook::Emit(Job &job) {
  // The failed piece is left out and the error stays set, so Failed and Close report it from then
  // on.
  if (!job.ok) {
    if (error_.empty()) error_ = "cannot compress a piece of a sheet (out of memory)";
    return;
  }
  zip_.Append(job.piece);
}

void Workbook::Drain() {
  while (!inflight_.empty()) {
    pool_->Wait(inflight_.front().get());
    Emit(*inflight_.front());
    inflight_.pop_front();
  }
}

// Leaves `*error` untouched when nothing has failed. With a Pool, a failed piece shows here only
// after it has been emitted, which may be several calls after its records were passed in.
bool Workbook::Failed(std::string *error) const {
  if (!error_.empty()) {
    *error = error_;
    return true;
  }
  if (!zip_.failed()) return false;
  *error = zip_.error();
  return true;
}

void Workbook::FlushBlock() {
  // Besides saving work, this keeps out a Job with empty cells, which Run would take for one of
  // ready-made XML.
  if (block_.empty()) return;
  auto job = std::make_unique<Job>();
  job->cells = std::move(block_);
  job->firstRow = blockRow_;
  block_ = std::string();
  // The room beyond kBlockBytes is for the last record, which may reach past the limit.
  block_.reserve(kBlockBytes + 4096);
  Submit(std::move(job));
}

bool Workbook::StartSheet(const std::string &name, std::string *error) {
  sheets_.push_back(name);
  // Asked before the sheet is added: only the workbook's first sheet is the selected tab.
  const bool first = book_.empty();
  book_.push_back(SheetEntry{name, ""});
  zip_.Begin(SheetPart(book_.size() - 1), compressor_->method());
  // The last row is not known yet, so the head is written for a full sheet; EndSheet overwrites it
  // with one of the same length.
  zip_.BeginRewritable(SheetHead(kRecordsPerSheet + 1));
  std::string xml = "<sheetViews><sheetView ";
  if (first) xml += "tabSelected=\"1\" ";
  xml +=
      "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "<selection pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!columns_.empty()) {
    xml += "<cols>";
    for (size_t c = 0; c < columns_.size(); ++c) {
      const std::string n = std::to_string(c + 1);
      xml += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"";
      AppendNumber(ExcelWidth(ColumnWidth(columns_[c])), &xml);
      xml += "\" customWidth=\"1\"/>";
    }
    xml += "</cols>";
  }
  xml += "<sheetData>";
  std::string escaped;
  bool begun = false;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const std::string_view header = EscapeText(columns_[c].name, &escaped);
    // A column with an empty name gets no header cell, and front() and back() below need at least
    // one character.
    if (header.empty()) continue;
    if (!begun) xml += "<row r=\"1\">";
    begun = true;
    xml += "<c r=\"" + letters_[c] + "1\" s=\"1\" t=\"inlineStr\"><is><t";
    const auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    // Without this attribute a reader may drop the blanks at either end of the text.
    if (space(header.front()) || space(header.back())) xml += " xml:space=\"preserve\"";
    xml += '>';
    AppendXmlText(header, &xml);
    xml += "</t></is></c>";
  }
  if (begun) xml += "</row>";
  auto job = std::make_unique<Job>();
  job->xml = std::move(xml);
  Submit(std::move(job));
  inSheet_ = true;
  // Records start at row 2 even if no header cell was written.
  row_ = 2;
  blockRow_ = 2;
  return !Failed(error);
}

void Workbook::EndSheet() {
  // Makes a second call harmless: Close calls this again after EndTable has ended the sheet.
  if (!inSheet_) return;
  inSheet_ = false;
  FlushBlock();
  std::string xml = "</sheetData>";
  if (!columns_.empty()) {
    // `row_` is the next free row, so the last used one is `row_` - 1: 3 columns and 10 records
    // leave `row_` at 12 and give A1:C11. Without records only the header row is covered.
    book_.back().filter = "A1:" + letters_.back() + std::to_string(row_ - 1);
    xml += "<autoFilter ref=\"" + book_.back().filter + "\"/>";
  }
  xml +=
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "</worksheet>";
  auto job = std::make_unique<Job>();
  job->xml = std::move(xml);
  // The closing XML is always the sheet's last piece, so the blocks of records need not know
  // whether more will follow.
  job->last = true;
  Submit(std::move(job));
  // All pieces must be in the ZIP before the head is rewritten and the part ended.
  if (pool_) Drain();
  zip_.Rewrite(SheetHead(row_ - 1));
  zip_.End();
}

std::string Workbook::SheetHead(uint32_t lastRow) const {
  std::string xml(kXmlDeclaration);
  xml += "<worksheet xmlns=\"";
  xml += kMain;
  xml += "\" xmlns:r=\"";
  xml += kRelationships;
  xml += "\">";
  // The reference below needs a last column letter; without columns the head is the same for any
  // row count, so it needs no padding.
  if (columns_.empty()) return xml + "<dimension ref=\"A1\"/>";
  // The rows are known at the end; every head is as long as the one of a full sheet, padded.
  const std::string ref = "A1:" + letters_.back() + std::to_string(lastRow);
  const std::string widest = "A1:" + letters_.back() + std::to_string(kRecordsPerSheet + 1);
  // For A1:C11 against A1:C1048576 that is 11 - 6 = 5 spaces, put before the closing slash, where
  // XML ignores them.
  return xml + "<dimension ref=\"" + ref + "\"" + std::string(widest.size() - ref.size(), ' ') + "/>";
}

bool Workbook::BeginTable(std::string_view name, std::vector<Column> columns, std::string *error) {
  constexpr size_t kColumnsMax = 16384;
  // Checked before anything changes, so a refused table leaves the workbook as it was.
  if (columns.size() > kColumnsMax) {
    *error = "more fields (" + std::to_string(columns.size()) + ") than a sheet has columns";
    return false;
  }
  if (Failed(error)) return false;
  ++tables_;
  columns_ = std::move(columns);
  // Jobs hold a pointer to this vector, so none may be in flight here: the previous table must
  // have gone through EndTable, which drains them.
  letters_.clear();
  for (size_t c = 0; c < columns_.size(); ++c) letters_.push_back(ColumnName(c));
  sheets_.clear();
  records_ = 0;
  base_ = names_.Claim(name);
  return StartSheet(base_, error);
}

bool Workbook::WriteRows(std::string_view rows, std::string *error) {
  const size_t columns = columns_.size();
  while (!rows.empty()) {
    // Tested only when there are records to write, so a table that fills a sheet exactly does not
    // get an empty second one.
    if (row_ > kRecordsPerSheet + 1) {
      EndSheet();
      const std::string suffix = " (" + std::to_string(sheets_.size() + 1) + ")";
      if (!StartSheet(names_.Claim(base_, suffix), error)) return false;
    }
    size_t bytes = 0;
    // At row 2 this is 1048575, the whole sheet; at row 1048576 it is 1.
    const uint32_t room = kRecordsPerSheet + 2 - row_;
    // The block takes records until it reaches kBlockBytes: with 100000 bytes in it, 31072 more
    // are asked for. The min keeps the unsigned subtraction from wrapping.
    const uint32_t n = CountRecords(rows, columns, room, kBlockBytes - std::min(block_.size(), kBlockBytes), &bytes);
    if (block_.empty()) blockRow_ = row_;
    block_.append(rows.substr(0, bytes));
    rows.remove_prefix(bytes);
    row_ += n;
    records_ += n;
    // A full sheet flushes a short block too, since the next records belong to another sheet and
    // restart at row 2.
    if (block_.size() >= kBlockBytes || row_ > kRecordsPerSheet + 1) FlushBlock();
    // Without progress the loop would never end. An incomplete record left in `rows` is not kept
    // for the next call, so callers must pass whole records.
    if (n == 0 && bytes == 0) break;  // no whole record left
  }
  return !Failed(error);
}

// The reference is to a member that the next BeginTable clears. Errors are not returned here; the
// next BeginTable, WriteRows or Close reports them.
const std::vector<std::string> &Workbook::EndTable() {
  EndSheet();
  return sheets_;
}

std::string Workbook::WorkbookXml() const {
  std::string xml(kXmlDeclaration);
  xml += "<workbook xmlns=\"";
  xml += kMain;
  xml += "\" xmlns:r=\"";
  xml += kRelationships;
  xml +=
      "\"><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/>"
      "</bookViews><sheets>";
  for (size_t i = 0; i < book_.size(); ++i) {
    xml += "<sheet name=\"";
    AppendXmlText(book_[i].name, &xml);
    // The rId numbers must match the relationships that Close writes for the same sheets.
    xml += "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
  xml += "</sheets>";
  std::string names;
  for (size_t i = 0; i < book_.size(); ++i) {
    if (book_[i].filter.empty()) continue;
    // Spreadsheets keep a sheet's autofilter range under this hidden name as well. localSheetId
    // counts from 0, unlike sheetId above.
    names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) + "\" hidden=\"1\">";
    // A sheet "Sales (2)" with the filter A1:C11 gives 'Sales (2)'!$A$1:$C$11.
    AppendXmlText(QuotedSheet(book_[i].name) + "!" + Absolute(book_[i].filter), &names);
    names += "</definedName>";
  }
  if (!names.empty()) xml += "<definedNames>" + names + "</definedNames>";
  xml += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
  return xml;
}

bool Workbook::Close(std::string *error) {
  EndSheet();
  if (pool_) Drain();
  std::string relationships(kXmlDeclaration);
  relationships += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string types(kXmlDeclaration);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  for (size_t i = 0; i < book_.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    relationships += "<Relationship Id=\"rId" + id +
                     "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                     "Target=\"worksheets/sheet" +
                     id + ".xml\"/>";
    types += "<Override PartName=\"/" + SheetPart(i) +
             "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  // Takes the first id after the sheets: with 3 sheets, rId4.
  relationships += "<Relationship Id=\"rId" + std::to_string(book_.size() + 1) +
                   "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                   "Target=\"styles.xml\"/></Relationships>";
  types += "</Types>";
  const Compressor &compressor = *compressor_;
  zip_.Add("xl/workbook.xml", WorkbookXml(), compressor);
  zip_.Add("xl/_rels/workbook.xml.rels", relationships, compressor);
  zip_.Add("xl/styles.xml", std::string(kXmlDeclaration) + std::string(kStyles), compressor);
  zip_.Add("_rels/.rels", std::string(kXmlDeclaration) + std::string(kRootRelationships), compressor);
  zip_.Add("[Content_Types].xml", types, compressor);
  // A piece that was left out makes its sheet incomplete, so this returns false without finishing
  // the ZIP.
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  return zip_.Finish(error);
}

}  // namespace dezxlsx
