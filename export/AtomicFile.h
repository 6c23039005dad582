// AtomicFile: an output file that appears complete under its name or not at all: written as a
// temporary file beside it and renamed on Commit. Owned by the job that writes the file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dez {

// TemporaryPattern: the name pattern of the temporary files written for `path`, for mkostemp:
// DIR/.NAME.XXXXXX.
std::string TemporaryPattern(const std::string &path);
// MakeTemporary: a new temporary file for `path` (TemporaryPattern), with the permissions of any new
// file, held as in use by this run until the descriptor returned is closed; its name in `*temp`. -1
// with `*error` (strerror) when it cannot be made.
int MakeTemporary(const std::string &path, std::string *temp, std::string *error);
// LeftoverTemporaries: the temporary files beside `path` (TemporaryPattern, and SQLite's journal of
// one) that a run which did not finish left behind: those no running dez holds. Bare names, sorted.
// dez removes no file that it did not create in the same run; these are only named.
std::vector<std::string> LeftoverTemporaries(const std::string &path);
// LeftoverNotes: one line for each of LeftoverTemporaries, "dez: PATH: NAME is ...\n".
std::string LeftoverNotes(const std::string &path);

// Rewritable: an output file that can be written again before it is renamed into place: a new or a
// regular file (a FIFO or a device is written directly, once).
bool Rewritable(const std::string &target);
// StdoutStart: where this table's output begins on a standard output that is a regular file written
// without O_APPEND (dez export T.DBD > out.csv), which can be cut back there and written again; -1
// for a pipe, a terminal or a device.
off_t StdoutStart();

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Create: a temporary file beside `path`, open for writing; a path that is a FIFO or a device is
  // written directly instead. False with `*error` (strerror).
  bool Create(const std::string &path, std::string *error);
  int fd() const { return fd_; }
  // temp: the temporary file's path, for writers that open files by name; empty when the path itself
  // is written (a FIFO or a device).
  const std::string &temp() const { return temp_; }
  // Rewind: empties the temporary file, to be written again from its start. False with `*error` when
  // it cannot be (the path itself is written).
  bool Rewind(std::string *error);
  // Commit: closes the temporary file and renames it to the path. False with `*error`.
  bool Commit(std::string *error);

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace dez
