/*
 * Forwards scans and task actions to one socket connection, which is opened and shaken hands with
 * during construction, so constructing throws when that fails.
 */
#include "codex/codex_connection.hpp"

#include "codex/codex_home.hpp"
#include "codex/thread_store.hpp"

namespace perivane::codex {

CodexConnection::CodexConnection() : CodexConnection(codexHome()) {}

// home_ is declared before ipc_, so the socket path is built from the filled member, not the
// moved-from parameter.
CodexConnection::CodexConnection(std::string home, ScanTiming timing, Clock& clock)
    : home_(std::move(home)), ipc_(socketPath(home_), clock), timing_(timing) {}

std::vector<Job> CodexConnection::scan() {
  return ipc_.scan(candidates(home_), timing_);
}

std::optional<Job> CodexConnection::stop(const Job& job) {
  if (!ipc_.stop(job)) return std::nullopt;
  Job stopped = job;
  stopped.status = "interrupted";
  stopped.active = false;
  return stopped;
}

void CodexConnection::resume(const Job& job) {
  ipc_.resume(job);
}

bool CodexConnection::setModel(const Job& job, const ModelRule& rule) {
  ipc_.setModel(job, rule);
  return true;
}

}  // namespace perivane::codex
