// The process-wide interrupt: SIGINT and SIGTERM set one flag that every writer and reader of dez
// polls at record boundaries.
#pragma once

#include <atomic>

namespace dez {

// Set by SIGINT and SIGTERM: every writer stops at the next record and removes what it started.
extern std::atomic<bool> gInterrupted;

// InstallSignals: SIGINT and SIGTERM set gInterrupted (without SA_RESTART, so that a blocked write
// returns); SIGPIPE is ignored, so that a reader that went away shows up as EPIPE.
void InstallSignals();

}  // namespace dez
