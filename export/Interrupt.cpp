#include "export/Interrupt.h"

#include <signal.h>

namespace dez {

std::atomic<bool> gInterrupted{false};

namespace {

void OnSignal(int) { gInterrupted = true; }

}  // namespace

void InstallSignals() {
  // A reader that went away (| head) shows up as EPIPE on the next write, which ends the run quietly.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and the run winds down
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace dez
