#pragma once

// The Codex desktop simulator (tools/codex_desktop_sim) as a child process, spoken to through its
// line-based control protocol. The child is always reaped: "quit" first, SIGKILL after a grace
// period.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/process/child.hpp"

namespace perivane::testing {

class CodexDesktopSim {
 public:
  // `home` is the Codex home the simulator serves; `socketPath` overrides <home>/ipc/ipc.sock.
  // `ownGroup` starts it in a process group of its own, out of reach of the terminal's Ctrl+C.
  explicit CodexDesktopSim(std::string home, std::string socketPath = {}, bool ownGroup = false);
  ~CodexDesktopSim();
  CodexDesktopSim(const CodexDesktopSim&) = delete;
  CodexDesktopSim& operator=(const CodexDesktopSim&) = delete;

  const std::string& home() const { return home_; }
  const std::string& socketPath() const { return socketPath_; }
  pid_t pid() const { return process_.pid(); }
  bool alive() const { return process_.pid() > 0; }
  // Whether the simulator still runs (it is reaped once it has ended).
  bool running() { return process_.running(); }

  // Ends the simulator at once, as a crash would: it closes nothing and leaves its socket file
  // behind. The child is reaped.
  void kill();

  // Sends one control command and returns its reply; a refused command throws.
  nlohmann::json command(const nlohmann::json& request);
  void add(const nlohmann::json& conversation);
  bool conversationRunning(const std::string& id);

  // The messages the clients sent, in order; only those of the given method or type when asked.
  std::vector<nlohmann::json> received(const std::string& methodOrType = {});
  // How many requests of `method` each conversation received.
  std::map<std::string, int> requestsPerConversation(const std::string& method);

 private:
  bool readReply(std::string& line);
  void stop();

  std::string home_;
  std::string socketPath_;
  Child process_;
  int control_ = -1;
  std::string pending_;
};

}  // namespace perivane::testing
