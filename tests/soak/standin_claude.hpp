#pragma once

// Claude Desktop played by the Chromium stand-in on a private accessibility bus (headless: these
// tests only read the window), shown, waited for and killed as a crash would end it.

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "claude/atspi/atspi_accessibility.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/desktop/atspi_session.hpp"
#include "testkit/fakes/engine_values.hpp"

namespace perivane::testing {

class StandinClaude {
 public:
  StandinClaude() { session_.enableAccessibility(); }

  // Shows the stand-in with two tasks, one running, and a usage line `used` % with its reset two
  // hours ahead; returns once it reads as Claude with both tasks (false after a generous wait).
  bool show(int used = 30) {
    const std::string usage = "Usage: " + std::to_string(used) + "% of 5-hour limit, Resets at " +
                              engine::testing::clockTime(systemClock().now() + 7200);
    const nlohmann::json state = {
        {"usage", usage},
        {"tasks",
         {{{"title", "작업 A"}, {"running", true}, {"messages", {"Fix it"}}},
          {{"title", "작업 B"}, {"messages", {"Write tests"}}}}}};
    session_.startStandin(state.dump());
    // A reader of its own, so that the one under test sees the stand-in only in its cycles.
    claude::AtspiAccessibility probe;
    return waitUntil(
        [&] {
          try {
            claude::ClaudeDesktop claude(probe, systemClock());
            claude.quota(std::nullopt);
            return claude.scan().size() == 2;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(60));
  }

  void kill() { session_.killStandin(); }

 private:
  AtspiSession session_{/*withDisplay=*/false};
  // The stand-in counts as Claude only with this switch, read when a backend is made.
  ScopedEnv switch_{"PERIVANE_CLAUDE_STANDIN", "1"};
};

}  // namespace perivane::testing
