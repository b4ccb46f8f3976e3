#include "testkit/world/system_world.hpp"

#include <algorithm>

#include "claude/accessibility.hpp"
#include "claude/atspi/atspi_accessibility.hpp"
#include "testkit/base/files.hpp"
#include "testkit/base/locations.hpp"
#include "testkit/base/wait.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::testing {

SystemWorld::SystemWorld(Options options) {
  windowServer_ = options.windowDisplay.empty() ? std::make_unique<XServer>(true) : nullptr;
  windowDisplay_ = windowServer_ ? windowServer_->display() : options.windowDisplay;
  session_ = std::make_unique<AtspiSession>(DesktopSession::Options{true, true, true});
  session_->enableAccessibility();
  codex_.startDesktop();
}

SystemWorld::~SystemWorld() {
  shutDown();
}

std::vector<pid_t> SystemWorld::shutDown() {
  // The program is a client of everything below, so it ends before its peers, and the window
  // server outlives the window. The sandbox is asked last: what it lists has survived all four
  // steps.
  program_.reset();
  codex_.stopDesktop();
  session_.reset();
  windowServer_.reset();
  return sandbox_.processes();
}

bool SystemWorld::startClaude(const nlohmann::json& state, std::chrono::milliseconds deadline,
                              const std::function<void()>& between) {
  const pid_t pid = session_->startStandin(state.dump());
  claude::AtspiAccessibility accessibility;
  return waitUntil(
      [&] {
        // Runs on every look, even while the page is not ready yet.
        if (between) between();
        if (claudeWindow_.records("ready").empty()) return false;
        const auto found = accessibility.runningApplications(claude::kClaudeBundleIdentifier);
        // The process id has to match too; another application registered under Claude's
        // identifier does not count.
        return std::find(found.begin(), found.end(), pid) != found.end();
      },
      deadline);
}

Child& SystemWorld::launch(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), perivaneProgram());
  ChildOptions options;
  options.environment = {
      {"DISPLAY", windowDisplay_}, {"QT_QPA_PLATFORM", "xcb"}, {"PERIVANE_CLAUDE_STANDIN", "1"}};
  options.in = Stream::pipe();
  options.out = Stream::pipe();
  options.err = Stream::file(sandbox_ / "perivane.err");
  options.ownGroup = true;
  program_ = std::make_unique<Child>(arguments, options);
  return *program_;
}

std::string SystemWorld::programErrors() const {
  return readFile(sandbox_ / "perivane.err");
}

std::optional<SystemWorld::ProcessorTime> SystemWorld::programProcessorTime() const {
  // program_ stays set after stopProgram(), so null means never launched.
  if (!program_ || program_->pid() <= 0) return std::nullopt;
  const auto stat = procStat(program_->pid());
  if (!stat) return std::nullopt;
  return ProcessorTime{stat->userSeconds + stat->systemSeconds,
                       stat->reapedUserSeconds + stat->reapedSystemSeconds};
}

std::optional<int> SystemWorld::stopProgram() {
  if (!program_) return std::nullopt;
  return program_->stop();
}

}  // namespace perivane::testing
