// Loading tables into a PostgreSQL server over libpq: one connection and one transaction per table, the
// records sent by COPY in binary format, so that a table appears whole when its transaction commits or
// not at all, and an existing table of that name stays as it was unless the load replaces it.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/DezHost.h"

namespace dezpg {

// Column: one column of a table to load, its type as CREATE TABLE writes it.
struct Column {
  std::string name;
  std::string type;
};

// CreateTableSql: CREATE TABLE "schema"."table" (...) for `columns`, without the schema when it is empty,
// as dez schema --format sql --dialect postgres writes it (export/Ddl.h names and types the columns).
std::string CreateTableSql(const std::string &schema, const std::string &table, const std::vector<Column> &columns);

// PrivateName: a table name for a load in progress, `prefix` then one no other load takes: the process
// id, a count and a random part.
std::string PrivateName(const std::string &prefix);

// Execute: runs `sql`, a command without rows; false with `*error` (the server's message) when it fails.
bool Execute(PGconn *conn, const std::string &sql, std::string *error);

class Server;

// Await: runs `sql` (one statement, on `relation`, qualified) as Execute does, and when it waits a
// second for a lock says so through the server's `waiting`, naming the holders; the server's `stop`
// cancels the wait. A lock timeout's error names the relation and the holders.
bool Await(PGconn *conn, const std::string &sql, const Server &server, const std::string &relation, std::string *error,
           ExecStatusType expected = PGRES_COMMAND_OK);

// LockPrivateTable: takes the session advisory lock that tells a load's private table (one that other
// connections must see before it is complete, so it is committed empty) from one left by a load whose
// process or server died: while the load's connection lives the lock is held. False with `*error`.
bool LockPrivateTable(PGconn *conn, const std::string &schema, const std::string &table, std::string *error);

// DropAbandonedTables: drops the private tables of `schema` whose lock is free, their loads gone; the
// qualified names of those dropped, and in `*failed` those that could not be ("NAME: reason").
std::vector<std::string> DropAbandonedTables(PGconn *conn, const std::string &schema, std::vector<std::string> *failed);

struct TargetOptions {
  std::string uri;                    // a libpq connection URI (postgresql://...)
  std::optional<std::string> schema;  // absent: the first schema of the connection's search_path
  bool createSchema = false;          // create the schema when it is missing
  bool replace = false;               // drop an existing table of the same name
  bool append = false;                // add the records to an existing table of the same columns
  bool numeric = false;               // --numeric: real fields with decimal places as numeric columns
  bool truncate = false;              // empty an existing table (kept, with its indexes, grants ...) and load it
  std::optional<double> lockTimeout;  // seconds a statement may wait for a lock (absent: the server's)
  // waiting: told once a statement has waited a second for a lock another process holds ("waiting for a
  // lock on "public"."t" held by process 4242"); may be called from any load's thread.
  std::function<void(const std::string &)> waiting;
  const std::atomic<bool> *stop = nullptr;  // the export's: once set, a statement still running is cancelled
};

// Server: where the tables go; shared by the loads of one run, which each connect on their own.
class Server {
 public:
  // Open: checks the URI, connects once to learn the schema, creating it with createSchema. Null with
  // `*error` (the server's or libpq's reason, never a password) when that fails.
  static std::unique_ptr<Server> Open(const TargetOptions &options, std::string *error);

  const TargetOptions &options() const { return options_; }
  // display: the URI without its password, for messages.
  const std::string &display() const { return display_; }
  const std::string &schema() const { return schema_; }
  // dropped: the private tables of loads that were cut off (DropAbandonedTables) that Open dropped; and
  // those it could not drop, with the reason.
  const std::vector<std::string> &dropped() const { return dropped_; }
  const std::vector<std::string> &undroppable() const { return undroppable_; }
  // Connect: a new connection in UTF-8, with a connect timeout of 10 s unless the URI sets one; null
  // with `*error`.
  PGconn *Connect(std::string *error) const;

 private:
  Server() = default;
  TargetOptions options_;
  std::string display_;
  std::string schema_;
  std::vector<std::string> dropped_;
  std::vector<std::string> undroppable_;
};

// TableLoad: one table's transaction. Begin, then Put the tuples any number of times, then Commit;
// anything else (Abort, a failure, destruction before Commit) rolls the transaction back.
class TableLoad {
 public:
  explicit TableLoad(const Server &server) : server_(server) {}
  ~TableLoad();
  TableLoad(const TableLoad &) = delete;
  TableLoad &operator=(const TableLoad &) = delete;

  // Begin: connects, starts the transaction, creates the table (for replace under a private name, to
  // take the old one's place at Commit; for append and truncate the existing one's columns are checked
  // instead, and for truncate its rows deleted) and starts the COPY, header sent.
  bool Begin(const std::string &table, const std::vector<Column> &columns);
  // BeginInto: connects, starts the transaction and the COPY into `relation`, a table of the schema
  // that exists already.
  bool BeginInto(const std::string &relation, const std::vector<Column> &columns);
  // Put: tuples of CopyEncoder, whole ones.
  bool Put(std::string_view tuples);
  // Commit: ends the COPY, puts a replacing table in the old one's place, and commits.
  bool Commit();
  // Abort: ends the COPY with `why` as its error and rolls back.
  void Abort(const char *why);

  // error: why the last call failed.
  const std::string &error() const { return error_; }
  // textCopy: after Begin, the COPY takes text (CopyTextStyle's TSV), for an existing table whose
  // column types differ from the export's: the server converts each value. Else binary tuples.
  bool textCopy() const { return textCopy_; }

 private:
  bool Exec(const std::string &sql);
  bool CheckColumns(const std::string &table, const std::vector<Column> &columns);
  std::string CopyError(const PGresult *result) const;
  bool StartCopy(const std::string &qualified, const std::vector<Column> &columns);
  bool Fail(std::string reason);
  void Close();

  const Server &server_;
  PGconn *conn_ = nullptr;
  bool inCopy_ = false;
  std::string replacing_;  // replace: the private name the new table is loaded under
  std::string replaced_;   // and the old table, qualified
  std::string name_;
  bool committed_ = false;
  bool textCopy_ = false;
  bool wholeLoad_ = true;  // this COPY carries every record of the load (Begin), not a share (BeginInto)
  std::string error_;
};

}  // namespace dezpg
