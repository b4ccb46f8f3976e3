#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codex/ipc.hpp"
#include "core/task_connection.hpp"

namespace perivane::codex {

// The engine's handle on Codex for one refresh: conversations come from the thread store, tasks
// and actions from the desktop application's socket.
class CodexConnection : public TaskConnection {
 public:
  // Uses this process's Codex home.
  CodexConnection();
  // Uses the given Codex home; tests also shorten the scan.
  explicit CodexConnection(std::string home, ScanTiming timing = {}, Clock& clock = systemClock());

  std::vector<Job> scan() override;
  // The task as it stood when stopped, marked interrupted; nothing when no turn was stopped.
  std::optional<Job> stop(const Job& job) override;
  void resume(const Job& job) override;
  // Never false: a settings change that is not confirmed fails instead.
  bool setModel(const Job& job, const ModelRule& rule) override;

  IPC& ipc() { return ipc_; }

 private:
  std::string home_;
  IPC ipc_;
  ScanTiming timing_;
};

}  // namespace perivane::codex
