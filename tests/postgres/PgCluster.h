// PgCluster: the throwaway server that cluster.sh starts for the tests (its directory in DEZ_PG_DIR),
// a database of its own for each test, and psql to read back what was loaded.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace pgtest {

// Host: the socket directory of the running test server; throws with the reason when there is none.
inline std::string Host() {
  const char *dir = std::getenv("DEZ_PG_DIR");
  if (dir == nullptr) throw std::runtime_error("DEZ_PG_DIR is not set: run the tests through ctest");
  std::ifstream in(std::string(dir) + "/host");
  std::string host;
  if (!std::getline(in, host) || host.empty()) {
    throw std::runtime_error(std::string("the test server is not running (no ") + dir +
                             "/host): see the pg_cluster_start test's output");
  }
  return host;
}

// Uri: a connection URI of the test server for `database`, as the superuser unless `user` is given.
inline std::string Uri(const std::string &database, const std::string &user = "postgres",
                       const std::string &password = "") {
  std::string uri =
      "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@/" + database + "?host=" + Host();
  return uri;
}

// Shell-quoted.
inline std::string Quoted(const std::string &text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Psql: what psql prints for `sql` in `database` of the server at `host` (unaligned, tuples only, '|' between values,
// one line per row); throws when psql fails.
inline std::string Psql(const std::string &database, const std::string &sql, const std::string &host = Host()) {
  const std::string command = "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + Quoted(host) + " -U postgres -d " +
                              Quoted(database) + " -c " + Quoted(sql) + " 2>&1";
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run psql");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("psql failed on: " + sql + "\n" + out);
  return out;
}

// FreshDatabase: an empty database named after the running test, made again for each run.
inline std::string FreshDatabase() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name();
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
  }
  name = name.substr(0, 63);
  Psql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  Psql("postgres", "CREATE DATABASE " + name);
  return name;
}

}  // namespace pgtest
