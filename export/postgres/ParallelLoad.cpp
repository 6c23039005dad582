/*
 * Spreads one table's COPY data over lanes, pairing a bounded queue and a sender thread with a
 * connection. Put hands pieces round in turn under one mutex, and Send takes them off and writes
 * to the server with the mutex released. Begin must succeed before Put; Commit or Abort then joins
 * the threads, and a failure in one lane stops the others.
 */
#include "export/postgres/ParallelLoad.h"

#include "export/FieldNames.h"

namespace dezpg {

namespace {

// Tuples waiting per connection: enough to keep each one busy while the next piece is decoded.
constexpr size_t kQueued = 4;

std::string Qualified(const std::string &schema, const std::string &table) {
  return dez::QuoteIdentifier(schema) + "." + dez::QuoteIdentifier(table);
}

}  // namespace

ParallelLoad::ParallelLoad(const Server &server, size_t connections) : server_(server) {
  for (size_t i = 0; i < std::max<size_t>(connections, 1); ++i) lanes_.push_back(std::make_unique<Lane>(server));
}

ParallelLoad::~ParallelLoad() {
  if (!committed_) Abort("not finished");
}

// Keeps the first reason only, so the Abort that follows a failure does not overwrite its cause.
bool ParallelLoad::Fail(const std::string &reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) error_ = reason;
  failed_ = true;
  changed_.notify_all();
  return false;
}

bool ParallelLoad::Exec(const std::string &sql) {
  std::string why;
  return Execute(control_, sql, &why) || Fail(why);
}

bool ParallelLoad::Begin(const std::string &table, const std::vector<Column> &columns) {
  table_ = table;
  if (lanes_.size() == 1) {
    // One connection: the one transaction of a TableLoad, sending while the caller decodes.
    if (!lanes_[0]->load.Begin(table, columns)) return Fail(lanes_[0]->load.error());
    Lane *l = lanes_[0].get();
    l->thread = std::thread([this, l] { Send(*l); });
    return true;
  }
  std::string why;
  control_ = server_.Connect(&why);
  if (control_ == nullptr) return Fail(why);
  // The checks of a one-connection load, in a transaction that is rolled back: the table is made
  // under its real name only at the end.
  TableLoad probe(server_);
  if (!probe.Begin(table, columns)) return Fail(probe.error());
  probe.Abort("checked");
  private_ = PrivateName("dez_loading_");
  // Locked before it exists, so that no later load ever finds it without its lock while this one runs.
  if (!LockPrivateTable(control_, server_.schema(), private_, &why)) {
    // Abort drops the table private_ names, so the name is cleared while nothing has been created
    // under it.
    private_.clear();
    return Fail(why);
  }
  // Runs outside a transaction block and so commits at once; the lanes' connections could not see
  // the table otherwise.
  if (!Exec(CreateTableSql(server_.schema(), private_, columns))) {
    private_.clear();
    return false;
  }
  for (auto &lane : lanes_) {
    if (!lane->load.BeginInto(private_, columns)) return Fail(lane->load.error());
  }
  for (auto &lane : lanes_) {
    Lane *l = lane.get();
    lane->thread = std::thread([this, l] { Send(*l); });
  }
  return true;
}

void ParallelLoad::Send(Lane &lane) {
  for (;;) {
    std::string tuples;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // On stopping_ the lane goes on until its queue is empty, so Commit loses no piece; on
      // failed_ it leaves the queued ones unsent.
      changed_.wait(lock, [&] { return failed_ || stopping_ || !lane.queue.empty(); });
      if (failed_ || lane.queue.empty()) return;
      tuples = std::move(lane.queue.front());
      lane.queue.pop_front();
      changed_.notify_all();
    }
    if (!lane.load.Put(tuples)) {
      Fail(lane.load.error());
      return;
    }
  }
}

bool ParallelLoad::Put(std::string_view tuples) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (tuples.empty()) return !failed_;
  // With 3 lanes, pieces 0, 1, 2, 3 go to lanes 0, 1, 2, 0. The turn is fixed before the wait, so
  // a full lane holds the caller up even when another has room.
  Lane &lane = *lanes_[next_++ % lanes_.size()];
  changed_.wait(lock, [&] { return failed_ || lane.queue.size() < kQueued; });
  if (failed_) return false;
  lane.queue.emplace_back(tuples);
  changed_.notify_all();
  return true;
}

void ParallelLoad::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (auto &lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

bool ParallelLoad::Commit() {
  Stop();
  if (failed_) return false;
  for (auto &lane : lanes_) {
    if (!lane->load.Commit()) return Fail(lane->load.error());
  }
  if (lanes_.size() == 1) {
    committed_ = true;
    return true;
  }
  const std::string qualified = Qualified(server_.schema(), table_);
  const bool replace = server_.options().replace;
  std::string why;
  // The lanes must have committed by now, or the rename would wait for their locks on the private
  // table. Without replace, a table that has taken the name meanwhile makes the rename fail.
  if (!Exec("BEGIN") ||
      (replace && !Await(control_, "DROP TABLE IF EXISTS " + qualified, server_, qualified, &why) && !Fail(why)) ||
      !Exec("ALTER TABLE " + Qualified(server_.schema(), private_) + " RENAME TO " + dez::QuoteIdentifier(table_))) {
    return false;
  }
  if (!Exec("COMMIT")) return false;
  committed_ = true;
  PQfinish(control_);
  control_ = nullptr;
  return true;
}

void ParallelLoad::Abort(const char *why) {
  // Failing before Stop makes the senders drop their queues instead of draining them. The lanes
  // then roll back ahead of the DROP, which would wait for their locks.
  Fail(why);
  Stop();
  for (auto &lane : lanes_) lane->load.Abort(why);
  if (control_ != nullptr) {
    if (PQstatus(control_) == CONNECTION_OK) {
      // After a failed statement the server refuses the DROP until the open transaction is rolled
      // back.
      if (PQtransactionStatus(control_) != PQTRANS_IDLE) PQclear(PQexec(control_, "ROLLBACK"));
      std::string ignored;
      if (!private_.empty())
        Execute(control_, "DROP TABLE IF EXISTS " + Qualified(server_.schema(), private_), &ignored);
    }
    PQfinish(control_);
    control_ = nullptr;
  }
}

}  // namespace dezpg
