// RunProgram / RunDez: a program (the built dez tool) run as a separate process in a directory, stdin
// from /dev/null, its stdout and stderr collected, bounded by a time limit. Shared by every test that
// runs dez; each call waits for the process to end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace deztest {

struct Outcome {
  std::string out;  // stdout, unless RunOptions::stdoutPath took it
  std::string err;
  int status = -1;        // exit status, or 128 + signal; -1 when it could not be started
  bool timedOut = false;  // killed after RunOptions::timeoutSeconds
};

struct RunOptions {
  std::vector<std::string> env;  // NAME=VALUE set over the inherited environment; a bare NAME unsets it
  std::string stdoutPath;        // stdout into this file (created or truncated) instead of Outcome::out
  int uid = -1;                  // run as this user and group id (the caller must be root); -1: as is
  int timeoutSeconds = 60;       // then killed with SIGKILL
  // Called about every millisecond while the process runs (it may signal it); never after it ended.
  std::function<void(pid_t)> whileRunning;
};

// RunProgram: runs `program` with `args` in `dir` and waits for it to end.
Outcome RunProgram(const std::string &program, const std::string &dir, const std::vector<std::string> &args,
                   const RunOptions &options = {});

#ifdef DEZ_TOOL
// RunDez: the dez tool the test was built with (DEZ_TOOL), as RunProgram runs it.
inline Outcome RunDez(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options = {}) {
  return RunProgram(DEZ_TOOL, dir, args, options);
}

// SchemaParquet: the "parquet" member dez schema --format json gives a field (`name` as JSON text) when
// the dez under test writes Parquet (DEZ_TEST_PARQUET); nothing otherwise.
inline std::string SchemaParquet(const std::string &name, const char *type, const char *logical = nullptr) {
#ifdef DEZ_TEST_PARQUET
  return ",\"parquet\":{\"name\":\"" + name + "\",\"type\":\"" + type +
         "\",\"logical\":" + (logical != nullptr ? "\"" + std::string(logical) + "\"" : std::string("null")) +
         ",\"repetition\":\"OPTIONAL\"}";
#else
  (void)name, (void)type, (void)logical;
  return "";
#endif
}
#endif

// UsageLine: what dez prints for a usage error in the command `args` begin with: "dez export: REASON;
// see dez export --help", one line ("dez: ..." when they name no command).
inline std::string UsageLine(const std::vector<std::string> &args, const std::string &reason) {
  const bool command =
      !args.empty() && (args[0] == "export" || args[0] == "schema" || args[0] == "info" || args[0] == "tables");
  const std::string who = command ? "dez " + args[0] : "dez";
  return who + ": " + reason + "; see " + who + " --help\n";
}

}  // namespace deztest
