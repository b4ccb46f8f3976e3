#pragma once

// The whole system in a sandbox, for the demo, the system tests and the long runs: the real
// program started as a user starts it, the Codex desktop simulator with its conversations, the
// fake `codex` tool, and the Claude stand-in shown by Chromium on a private X server and a private
// accessibility bus, each watched from outside. The program's window opens on a display of the
// caller's choice (the user's own) or on an X server of the world's own; the peers always stay
// private.
//
// Everything runs in process groups of its own, so that a Ctrl+C typed at the terminal reaches
// only the harness, which then stops everything in order, by process id: the program first, then
// the peers, the buses and the X servers; whatever still carries the sandbox's mark after that is
// ended too.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/scoped_env.hpp"
#include "testkit/desktop/atspi_session.hpp"
#include "testkit/desktop/x_server.hpp"
#include "testkit/home/sandbox.hpp"
#include "testkit/peers/codex_peer.hpp"
#include "testkit/peers/standin_control.hpp"
#include "testkit/process/child.hpp"

namespace perivane::testing {

class SystemWorld {
 public:
  struct Options {
    // The display the program's window opens on (reached with the caller's XAUTHORITY); empty
    // gives the window an X server of the world's own.
    std::string windowDisplay;
  };

  explicit SystemWorld(Options options);
  ~SystemWorld();
  SystemWorld(const SystemWorld&) = delete;
  SystemWorld& operator=(const SystemWorld&) = delete;

  // Stops everything in order, by process id: the program, the stand-in, the Codex simulator,
  // the services of the buses, the buses and the X servers. Returns the processes that still
  // carried the sandbox's mark afterwards (they are ended when the world goes).
  std::vector<pid_t> shutDown();

  Sandbox& sandbox() { return sandbox_; }
  AtspiSession& session() { return *session_; }
  CodexPeer& codex() { return codex_; }
  CodexDesktopSim& codexDesktop() { return codex_.desktop(); }
  CodexTool& codexTool() { return codex_.tool(); }
  StandinControl& claudeWindow() { return claudeWindow_; }
  const std::string& windowDisplay() const { return windowDisplay_; }
  bool ownWindowServer() const { return windowServer_ != nullptr; }

  // Starts the stand-in with `state` (tasks, usage line, ...: see tools/claude_standin) and waits
  // until the page is shown and stands on the accessibility bus as Claude.
  // `between` runs between looks (it may throw to give up early).
  bool startClaude(const nlohmann::json& state, std::chrono::milliseconds deadline,
                   const std::function<void()>& between = nullptr);

  // The program's state file, as it will find it at start.
  void writeState(const nlohmann::json& state) { sandbox_.writeState(state); }
  // The state file as the program last wrote it; null while it is missing.
  nlohmann::json readState() const { return sandbox_.readState(); }

  // Starts the program, as a user would, with its window on the world's window display.
  Child& launch(std::vector<std::string> arguments = {});
  Child* program() { return program_.get(); }
  std::string programErrors() const;

  // Processor time the running program has used so far, its own and that of the children it has
  // reaped (the runs of the codex tool), in seconds.
  struct ProcessorTime {
    double own = 0;
    double reapedChildren = 0;
  };
  std::optional<ProcessorTime> programProcessorTime() const;

  // Ends the program as a session's end would (SIGTERM), for sure after a grace period. Returns
  // its exit status (-1 for a death by signal), nothing when it was never started.
  std::optional<int> stopProgram();
  bool programRunning() { return program_ && program_->running(); }

 private:
  Sandbox sandbox_;
  CodexPeer codex_{sandbox_, /*startNow=*/false, /*ownGroup=*/true};
  ScopedEnv codexScript_{"FAKE_CODEX_SCENARIO", codex_.tool().scriptPath().c_str()};
  StandinControl claudeWindow_{sandbox_.root()};
  ScopedEnv standinSwitch_{"PERIVANE_CLAUDE_STANDIN", "1"};
  std::unique_ptr<XServer> windowServer_;
  std::string windowDisplay_;
  std::unique_ptr<AtspiSession> session_;
  std::unique_ptr<Child> program_;
};

}  // namespace perivane::testing
