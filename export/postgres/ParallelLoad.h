// ParallelLoad: one table loaded over several connections at once, past the speed of one server
// process: the records go into a table under a private name, each connection COPYing its share in a
// transaction of its own, and one short transaction at the end gives that table the real name (after
// dropping the old table for replace). Any failure drops the private table, so that under its name the
// table appears whole or not at all. With one connection it is a TableLoad whose tuples are sent by a
// thread of their own, while the caller decodes the next ones.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "export/postgres/Loader.h"

namespace dezpg {

class ParallelLoad {
 public:
  ParallelLoad(const Server &server, size_t connections);
  ~ParallelLoad();  // aborts unless committed
  ParallelLoad(const ParallelLoad &) = delete;
  ParallelLoad &operator=(const ParallelLoad &) = delete;

  // Begin: checks that `table` may be created (or replaced), creates the private table and starts the
  // COPY on every connection.
  bool Begin(const std::string &table, const std::vector<Column> &columns);
  // Put: whole tuples, copied and sent by the next connection in turn while the caller goes on.
  bool Put(std::string_view tuples);
  // Commit: ends every COPY, commits them, and renames the private table into place.
  bool Commit();
  // Abort: rolls every connection back and drops the private table.
  void Abort(const char *why);

  const std::string &error() const { return error_; }
  // textCopy: the tuples are COPY's text form (TableLoad::textCopy; a split load is always binary).
  bool textCopy() const { return lanes_.size() == 1 && lanes_[0]->load.textCopy(); }

 private:
  struct Lane {
    explicit Lane(const Server &server) : load(server) {}
    TableLoad load;
    std::deque<std::string> queue;
    std::thread thread;
  };
  void Send(Lane &lane);
  void Stop();
  bool Exec(const std::string &sql);
  bool Fail(const std::string &reason);

  const Server &server_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  PGconn *control_ = nullptr;  // checks, creates, renames and drops, each in a transaction of its own
  std::string table_;
  std::string private_;
  size_t next_ = 0;
  bool committed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool failed_ = false;  // a lane failed; error_ says why
  std::string error_;
};

}  // namespace dezpg
