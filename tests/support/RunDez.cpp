/*
 * Runs a program as a child process and returns its output and exit status. RunProgram builds the
 * argument and environment arrays before the fork, because allocating memory in the child is not
 * async-signal-safe. The child writes to unlinked files rather than pipes, so a large output
 * cannot fill a pipe and block it while the parent polls. Once the child has been reaped, the
 * parent reads those files back through its own descriptors.
 */
#include "tests/support/RunDez.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace deztest {

namespace {

// An unnamed file in the temporary directory, for what the process writes to stdout or stderr.
int AnonymousFile() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dez_run_XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  // The child's dup2 copies share this descriptor's offset, which stands where the child stopped
  // writing, so without the rewind nothing would be read.
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

std::vector<std::string> Environment(const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string &change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // Comparing with the "=" included keeps a change to PATH from dropping PATHEXT. For a repeated
    // name the last change wins.
    std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

}  // namespace

Outcome RunProgram(const std::string &program, const std::string &dir, const std::vector<std::string> &args,
                   const RunOptions &options) {
  Outcome run;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = Environment(options.env);
  std::vector<char *> cenv;
  for (std::string &e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const int out = options.stdoutPath.empty()
                      ? AnonymousFile()
                      : ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = AnonymousFile();
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  // If an open failed, pid stays -1, both branches are skipped and the caller gets the default
  // status of -1.
  if (out >= 0 && err >= 0 && in >= 0) pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) _exit(125);
    // The group goes first: after setuid to an ordinary user the process may no longer change it.
    if (options.uid != -1 &&
        (::setgid(static_cast<gid_t>(options.uid)) != 0 || ::setuid(static_cast<uid_t>(options.uid)) != 0)) {
      _exit(125);
    }
    ::execve(program.c_str(), cargv.data(), cenv.data());
    _exit(126);
  }
  if (pid > 0) {
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        run.timedOut = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        break;
      }
      // The child has not been reaped yet, so its pid cannot belong to another process.
      if (options.whileRunning) options.whileRunning(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A timeout gives 128 + 9 = 137.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (options.stdoutPath.empty()) run.out = ReadAll(out);
    run.err = ReadAll(err);
  }
  for (const int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  return run;
}

}  // namespace deztest
