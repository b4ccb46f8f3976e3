#pragma once

// The Claude stand-in (tools/claude_standin) as a harness drives and watches it while it runs:
// commands go into the control file that the page follows, and what the page was made to do
// comes back as the records it writes into the browser's log.

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/scoped_env.hpp"

namespace perivane::testing {

// Claude's usage line: `used` percent of the 5-hour window, which resets at `reset` (seconds since
// 1970). The reset shows as a local clock time when it falls on the day of `now`
// ("Usage: 62% of 5-hour limit, Resets at 7:05 PM"), else with its date ("Resets at Dec 16,
// 1:00 AM"): a clock time already passed today reads as stale once the last reset has passed.
std::string claudeUsageLine(double used, std::time_t reset, std::time_t now);

class StandinControl {
 public:
  // The control file and the browser's log live in `folder`. The launcher finds both through
  // its variables, set here for this process and what it starts afterwards.
  explicit StandinControl(const std::string& folder);

  // The usage line changes to `line`. Returns the command's number.
  int showUsage(const std::string& line) { return add({{"usage", line}}); }
  // The user resumes the task titled `title` by hand: a prompt of their own, and it runs.
  int startByHand(const std::string& title) { return add({{"start", title}}); }

  // What the page reported, in order: {"event": "ready" | "stop" | "send" | "applied", ...}.
  std::vector<nlohmann::json> records() const;
  std::vector<nlohmann::json> records(const std::string& event) const;
  // Whether the page has taken command `number` into effect.
  bool applied(int number) const;

  const std::string& logPath() const { return log_; }

 private:
  int add(nlohmann::json command);
  void write();

  std::string control_;
  std::string log_;
  ScopedEnv controlEnv_;
  ScopedEnv logEnv_;
  nlohmann::json commands_ = nlohmann::json::array();
  int count_ = 0;
};

}  // namespace perivane::testing
