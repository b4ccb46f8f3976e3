/*
 * Sets up a temporary HOME with a codex link for an object's lifetime, and tells whether this
 * process has children.
 */
#include "testkit/peers/tool_home.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace perivane::testing {

ToolHome::ToolHome(const std::string& tool) : home_("HOME", dir_.path().c_str()) {
  installCodexTool(dir_.path(), tool);
}

FakeCodex::FakeCodex(nlohmann::json scenario)
    : home_("HOME", dir_.path().c_str()),
      tool_(dir_.path(), dir_.path()),
      scriptEnv_("FAKE_CODEX_SCENARIO", tool_.scriptPath().c_str()) {
  tool_.write(std::move(scenario));
}

bool noChildProcesses() {
  // A running child gives 0 and an ended one its pid; ECHILD means there is none.
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace perivane::testing
