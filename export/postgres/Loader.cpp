#include "export/postgres/Loader.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "export/FieldNames.h"
#include "export/Interrupt.h"
#include "export/postgres/CopyEncoder.h"
#include "export/postgres/Uri.h"

namespace dezpg {

namespace {

// Connections with a timeout that lets an unreachable server fail fast; the URI's own comes later in
// the list and wins.
constexpr const char *kDefaultTimeout = "10";

// Lines: libpq's message without its trailing newline, its lines kept (a hint such as "Is the server
// running ...?" is a sentence of its own), each after the first indented by two spaces under it.
std::string Lines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    out += "\n  ";
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
  }
  return out;
}

// ResultError: the server's message for a failed result, with its detail, else libpq's.
std::string ResultError(const PGresult *result, PGconn *conn) {
  const char *primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) return Lines(PQerrorMessage(conn));
  std::string text = primary;
  if (const char *detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) text += std::string(" (") + detail + ")";
  return text;
}

struct ResultDeleter {
  void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

Result Query(PGconn *conn, const char *sql, std::initializer_list<const char *> params) {
  std::vector<const char *> values(params);
  return Result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

std::string Qualified(const std::string &schema, const std::string &table) {
  return schema.empty() ? dez::QuoteIdentifier(table)
                        : dez::QuoteIdentifier(schema) + "." + dez::QuoteIdentifier(table);
}

// CanonicalType: the name the server's format_type gives the column types of ColumnType.
std::string CanonicalType(const std::string &type) { return type == "time" ? "time without time zone" : type; }

}  // namespace

std::string PrivateName(const std::string &prefix) {
  static std::atomic<unsigned> names{0};
  // The process id and a count tell apart the loads of one machine, the random part those of others.
  static const unsigned salt = std::random_device{}() & 0xFFFFFF;
  char random[8];
  std::snprintf(random, sizeof random, "%06x", salt);
  return prefix + std::to_string(::getpid()) + "_" + std::to_string(names.fetch_add(1)) + "_" + random;
}

bool Execute(PGconn *conn, const std::string &sql, std::string *error) {
  Result result(PQexec(conn, sql.c_str()));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  *error = ResultError(result.get(), conn);
  return false;
}

namespace {

// Holders: "process 4242" or "processes 4242, 4243": the other backends that hold a lock on
// `relation`, those that block `pid` when it waits, else those granted one; empty when none is seen.
std::string Holders(const Server &server, int pid, const std::string &relation) {
  std::string ignored;
  PGconn *look = server.Connect(&ignored);
  if (look == nullptr) return "";
  const std::string backend = std::to_string(pid);
  Result found = Query(look,
                       "SELECT coalesce((SELECT string_agg(b::text, ', ') FROM unnest(pg_catalog.pg_blocking_pids($1)) "
                       "b), (SELECT string_agg(DISTINCT pid::text, ', ') FROM pg_catalog.pg_locks WHERE locktype = "
                       "'relation' AND relation = pg_catalog.to_regclass($2) AND granted AND pid <> $1))",
                       {backend.c_str(), relation.c_str()});
  std::string holders;
  if (PQresultStatus(found.get()) == PGRES_TUPLES_OK && PQntuples(found.get()) == 1 && !PQgetisnull(found.get(), 0, 0))
    holders = PQgetvalue(found.get(), 0, 0);
  PQfinish(look);
  if (holders.empty()) return "";
  return (holders.find(',') == std::string::npos ? "process " : "processes ") + holders;
}

// Blocked: `pid` waits for a lock.
bool Blocked(const Server &server, int pid) {
  std::string ignored;
  PGconn *look = server.Connect(&ignored);
  if (look == nullptr) return false;
  const std::string backend = std::to_string(pid);
  Result found = Query(look, "SELECT cardinality(pg_catalog.pg_blocking_pids($1)) > 0", {backend.c_str()});
  const bool blocked = PQresultStatus(found.get()) == PGRES_TUPLES_OK && PQntuples(found.get()) == 1 &&
                       std::strcmp(PQgetvalue(found.get(), 0, 0), "t") == 0;
  PQfinish(look);
  return blocked;
}

}  // namespace

bool Await(PGconn *conn, const std::string &sql, const Server &server, const std::string &relation, std::string *error,
           ExecStatusType expected) {
  if (PQsendQuery(conn, sql.c_str()) != 1) {
    *error = Lines(PQerrorMessage(conn));
    return false;
  }
  bool said = false;
  bool cancelled = false;
  while (PQisBusy(conn)) {
    pollfd ready{PQsocket(conn), POLLIN, 0};
    const int n = ::poll(&ready, 1, 1000);
    if (n < 0 && errno != EINTR) break;
    if (dez::Stopped(server.options().stop) && !cancelled) {
      cancelled = true;
      if (PGcancel *cancel = PQgetCancel(conn)) {
        char why[256];
        PQcancel(cancel, why, sizeof why);
        PQfreeCancel(cancel);
      }
    }
    if (n == 0 && !said && !cancelled && server.options().waiting && Blocked(server, PQbackendPID(conn))) {
      said = true;
      const std::string holders = Holders(server, PQbackendPID(conn), relation);
      server.options().waiting("waiting for a lock on " + relation + (holders.empty() ? "" : " held by " + holders));
    }
    if (n > 0 && PQconsumeInput(conn) != 1) break;
  }
  Result first;
  for (PGresult *r; (r = PQgetResult(conn)) != nullptr;) {
    Result result(r);
    const ExecStatusType status = PQresultStatus(r);
    if (!first || (PQresultStatus(first.get()) == expected && status != expected)) first = std::move(result);
    if (status == PGRES_COPY_IN) break;
  }
  if (first && PQresultStatus(first.get()) == expected) return true;
  *error = ResultError(first.get(), conn);
  const char *state = first ? PQresultErrorField(first.get(), PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr && std::strcmp(state, "55P03") == 0) {
    // lock_not_available: the lock timeout passed.
    const std::string holders = Holders(server, PQbackendPID(conn), relation);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", server.options().lockTimeout.value_or(0));
    *error = "no lock on " + relation + " within " + seconds + " s (--lock-timeout)" +
             (holders.empty() ? "" : ", held by " + holders);
  }
  return false;
}

namespace {

// The advisory locks of private tables: dez's own first key, the second a hash of the qualified name.
constexpr const char *kLoadingKey = "1684371968, pg_catalog.hashtext($1)";
constexpr const char *kLoadingPrefix = "dez_loading_";

}  // namespace

bool LockPrivateTable(PGconn *conn, const std::string &schema, const std::string &table, std::string *error) {
  const std::string key = Qualified(schema, table);
  Result locked =
      Query(conn, (std::string("SELECT pg_catalog.pg_advisory_lock(") + kLoadingKey + ")").c_str(), {key.c_str()});
  if (PQresultStatus(locked.get()) == PGRES_TUPLES_OK) return true;
  *error = ResultError(locked.get(), conn);
  return false;
}

std::vector<std::string> DropAbandonedTables(PGconn *conn, const std::string &schema,
                                             std::vector<std::string> *failed) {
  std::vector<std::string> dropped;
  const std::string pattern = std::string(kLoadingPrefix) + "%";
  Result found = Query(conn,
                       "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                       "c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'r' AND c.relname LIKE $2 ORDER BY 1",
                       {schema.c_str(), pattern.c_str()});
  if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) return dropped;
  for (int row = 0; row < PQntuples(found.get()); ++row) {
    const std::string name = PQgetvalue(found.get(), row, 0);
    // Only the exact prefix: LIKE takes its _ for any character.
    if (name.rfind(kLoadingPrefix, 0) != 0) continue;
    const std::string key = Qualified(schema, name);
    Result taken = Query(conn, (std::string("SELECT pg_catalog.pg_try_advisory_lock(") + kLoadingKey + ")").c_str(),
                         {key.c_str()});
    if (PQresultStatus(taken.get()) != PGRES_TUPLES_OK || std::strcmp(PQgetvalue(taken.get(), 0, 0), "t") != 0) {
      continue;  // its load is running
    }
    std::string why;
    if (Execute(conn, "DROP TABLE IF EXISTS " + key, &why)) {
      dropped.push_back(key);
    } else {
      failed->push_back(key + ": " + why);
    }
    Query(conn, (std::string("SELECT pg_catalog.pg_advisory_unlock(") + kLoadingKey + ")").c_str(), {key.c_str()});
  }
  return dropped;
}

std::string CreateTableSql(const std::string &schema, const std::string &table, const std::vector<Column> &columns) {
  std::string sql = "CREATE TABLE " + Qualified(schema, table) + " (\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += "  " + dez::QuoteIdentifier(columns[i].name) + " " + columns[i].type;
    sql += i + 1 < columns.size() ? ",\n" : "\n";
  }
  sql += ");\n";
  return sql;
}

std::unique_ptr<Server> Server::Open(const TargetOptions &options, std::string *error) {
  auto server = std::unique_ptr<Server>(new Server);
  server->options_ = options;
  server->display_ = RedactUri(options.uri);
  char *parseError = nullptr;
  PQconninfoOption *parsed = PQconninfoParse(options.uri.c_str(), &parseError);
  if (parsed == nullptr) {
    *error = parseError != nullptr ? Lines(parseError) : "out of memory";
    PQfreemem(parseError);
    return nullptr;
  }
  PQconninfoFree(parsed);

  PGconn *conn = server->Connect(error);
  if (conn == nullptr) return nullptr;
  std::string why;
  if (options.schema) {
    server->schema_ = *options.schema;
    Result found = Query(conn, "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1", {options.schema->c_str()});
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
      why = ResultError(found.get(), conn);
    } else if (PQntuples(found.get()) == 0) {
      if (!options.createSchema) {
        why = "schema " + dez::QuoteIdentifier(*options.schema) + " does not exist (use --create-schema)";
      } else {
        Result created(PQexec(conn, ("CREATE SCHEMA IF NOT EXISTS " + dez::QuoteIdentifier(*options.schema)).c_str()));
        if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) why = ResultError(created.get(), conn);
      }
    }
  } else {
    Result current(PQexec(conn, "SELECT current_schema()"));
    if (PQresultStatus(current.get()) != PGRES_TUPLES_OK) {
      why = ResultError(current.get(), conn);
    } else if (PQntuples(current.get()) != 1 || PQgetisnull(current.get(), 0, 0)) {
      why = "no schema of the search_path exists (use --schema)";
    } else {
      server->schema_ = PQgetvalue(current.get(), 0, 0);
    }
  }
  // The private tables of split loads that a lost server or a killed dez cut off are dropped here,
  // by the next load into the schema.
  if (why.empty()) server->dropped_ = DropAbandonedTables(conn, server->schema_, &server->undroppable_);
  PQfinish(conn);
  if (!why.empty()) {
    *error = why;
    return nullptr;
  }
  return server;
}

PGconn *Server::Connect(std::string *error) const {
  const char *keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding", nullptr};
  const char *values[] = {kDefaultTimeout, "dez", options_.uri.c_str(), "UTF8", nullptr};
  PGconn *conn = PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = Lines(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  // The server's notices ("table ... does not exist, skipping") are not for dez's users: what goes
  // wrong comes back as an error.
  PQsetNoticeProcessor(
      conn, [](void *, const char *) {}, nullptr);
  if (options_.lockTimeout) {
    const std::string ms = std::to_string(static_cast<long long>(*options_.lockTimeout * 1000 + 0.5));
    if (!Execute(conn, "SET lock_timeout = " + ms, error)) {
      PQfinish(conn);
      return nullptr;
    }
  }
  return conn;
}

TableLoad::~TableLoad() {
  if (!committed_) Abort("not finished");
}

std::string TableLoad::CopyError(const PGresult *result) const {
  std::string text = ResultError(result, conn_);
  // A value the server refused: its COPY's context ("COPY t, line 5, column id: "x"") gives the record
  // (the tuple's line, when this COPY is the load's only one) and the column, without the table's
  // name, which may be a private one.
  const char *context = result != nullptr ? PQresultErrorField(result, PG_DIAG_CONTEXT) : nullptr;
  if (context == nullptr || std::strncmp(context, "COPY ", 5) != 0) return text;
  std::string where = context;
  where = where.substr(0, where.find('\n'));
  const size_t line = where.find(", line ");
  if (line == std::string::npos) return text;
  where = where.substr(line + 7);
  const size_t column = where.find(", column ");
  const std::string number = where.substr(0, column);
  const std::string rest = column == std::string::npos ? "" : where.substr(column + 2);
  if (wholeLoad_) return text + " (record " + number + (rest.empty() ? "" : ", " + rest) + ")";
  return rest.empty() ? text : text + " (" + rest + ")";
}

bool TableLoad::Fail(std::string reason) {
  error_ = std::move(reason);
  return false;
}

bool TableLoad::Exec(const std::string &sql) {
  std::string why;
  return Execute(conn_, sql, &why) || Fail(why);
}

bool TableLoad::CheckColumns(const std::string &table, const std::vector<Column> &columns) {
  const std::string qualified = Qualified(server_.schema(), table);
  Result found = Query(conn_,
                       "SELECT attname, format_type(atttypid, atttypmod) FROM pg_catalog.pg_attribute "
                       "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                       {qualified.c_str()});
  if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) return Fail(ResultError(found.get(), conn_));
  const int rows = PQntuples(found.get());
  const char *verb = server_.options().truncate ? "cannot truncate and load: " : "cannot append: ";
  // Each of the export's columns must be there; of another type, the server converts the values (text
  // COPY) and refuses those it cannot. The table's other columns take their defaults.
  for (const Column &column : columns) {
    int row = 0;
    while (row < rows && column.name != PQgetvalue(found.get(), row, 0)) ++row;
    if (row == rows) {
      return Fail(verb + std::string("table ") + qualified + " has no column " + dez::QuoteIdentifier(column.name));
    }
    if (PQgetvalue(found.get(), row, 1) != CanonicalType(column.type)) textCopy_ = true;
  }
  return true;
}

bool TableLoad::Begin(const std::string &table, const std::vector<Column> &columns) {
  const TargetOptions &options = server_.options();
  conn_ = server_.Connect(&error_);
  if (conn_ == nullptr) return false;
  if (!Exec("BEGIN")) return false;
  const std::string qualified = Qualified(server_.schema(), table);
  Result found = Query(conn_,
                       "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = $1 AND c.relname = $2",
                       {server_.schema().c_str(), table.c_str()});
  if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) return Fail(ResultError(found.get(), conn_));
  const bool exists = PQntuples(found.get()) > 0;
  std::string into = qualified;
  if (exists && (options.append || options.truncate)) {
    if (!CheckColumns(table, columns)) return false;
    // The rows go in the transaction that loads the new ones: readers wait for its commit.
    std::string why;
    if (options.truncate && !Await(conn_, "TRUNCATE " + qualified, server_, qualified, &why)) return Fail(why);
  } else {
    if (exists && !options.replace) {
      return Fail("table " + qualified + " already exists (use --replace, --truncate or --append)");
    }
    if (exists) {
      // The new table is loaded under a name of its own and takes the old one's place just before the
      // commit, so that readers have the old table, unlocked, while the records go in.
      replacing_ = PrivateName("dez_replacing_");
      into = Qualified(server_.schema(), replacing_);
      replaced_ = qualified;
      name_ = table;
    }
    if (!Exec(CreateTableSql(server_.schema(), exists ? replacing_ : table, columns))) return false;
  }
  return StartCopy(into, columns);
}

bool TableLoad::BeginInto(const std::string &relation, const std::vector<Column> &columns) {
  wholeLoad_ = false;
  conn_ = server_.Connect(&error_);
  if (conn_ == nullptr || !Exec("BEGIN")) return false;
  return StartCopy(Qualified(server_.schema(), relation), columns);
}

bool TableLoad::StartCopy(const std::string &qualified, const std::vector<Column> &columns) {
  std::string copy = "COPY " + qualified + " (";
  for (size_t i = 0; i < columns.size(); ++i) copy += (i == 0 ? "" : ", ") + dez::QuoteIdentifier(columns[i].name);
  copy += textCopy_ ? ") FROM STDIN" : ") FROM STDIN WITH (FORMAT binary)";
  std::string why;
  if (!Await(conn_, copy, server_, qualified, &why, PGRES_COPY_IN)) return Fail(why);
  inCopy_ = true;
  return textCopy_ || Put(CopyHeader());
}

bool TableLoad::Put(std::string_view tuples) {
  if (tuples.empty()) return true;
  if (PQputCopyData(conn_, tuples.data(), static_cast<int>(tuples.size())) != 1) {
    return Fail(Lines(PQerrorMessage(conn_)));
  }
  return true;
}

bool TableLoad::Commit() {
  if (!textCopy_ && !Put(CopyTrailer())) return false;
  if (PQputCopyEnd(conn_, nullptr) != 1) return Fail(Lines(PQerrorMessage(conn_)));
  inCopy_ = false;
  bool copied = true;
  for (PGresult *r; (r = PQgetResult(conn_)) != nullptr;) {
    Result result(r);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && copied) {
      copied = false;
      Fail(CopyError(r));
    }
  }
  if (!copied) return false;
  if (!replacing_.empty() &&
      (!Await(conn_, "DROP TABLE " + replaced_, server_, replaced_, &error_) ||
       !Exec("ALTER TABLE " + Qualified(server_.schema(), replacing_) + " RENAME TO " + dez::QuoteIdentifier(name_)))) {
    return false;
  }
  Result committed(PQexec(conn_, "COMMIT"));
  // A transaction that failed answers COMMIT with ROLLBACK.
  if (PQresultStatus(committed.get()) != PGRES_COMMAND_OK || std::strcmp(PQcmdStatus(committed.get()), "COMMIT") != 0) {
    return Fail(PQresultStatus(committed.get()) == PGRES_COMMAND_OK ? "the transaction was rolled back"
                                                                    : ResultError(committed.get(), conn_));
  }
  committed_ = true;
  Close();
  return true;
}

void TableLoad::Abort(const char *why) {
  if (conn_ == nullptr) return;
  if (PQstatus(conn_) == CONNECTION_OK) {
    if (inCopy_ && PQputCopyEnd(conn_, why) == 1) {
      for (PGresult *r; (r = PQgetResult(conn_)) != nullptr;) PQclear(r);
    }
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  inCopy_ = false;
  Close();
}

void TableLoad::Close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

}  // namespace dezpg
