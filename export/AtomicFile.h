// AtomicFile: an output file that appears complete under its name or not at all: written as a
// temporary file beside it and renamed on Commit. Owned by the job that writes the file.
#pragma once

#include <string>

namespace dez {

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
