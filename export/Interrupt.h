// Stopping an export: each export polls its own stop flag (ExportRequest::stop) at record boundaries;
// the dez tool's is gInterrupted, which SIGINT and SIGTERM set.
#pragma once

#include <atomic>

namespace dez {

// Stopped: `stop` is set; a null one never is. Cheap enough to ask at every record.
inline bool Stopped(const std::atomic<bool> *stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// The dez tool's stop, set by SIGINT and SIGTERM once InstallSignals has run. The export library reads
// it only through a request that points at it: one process may run several exports, each stopped alone.
extern std::atomic<bool> gInterrupted;

// InstallSignals: SIGINT and SIGTERM set gInterrupted (without SA_RESTART, so that a blocked write
// returns); SIGPIPE is ignored, so that a reader that went away shows up as EPIPE.
void InstallSignals();

}  // namespace dez
