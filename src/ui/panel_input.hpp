#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/job.hpp"
#include "core/model_choice.hpp"
#include "core/policy.hpp"
#include "core/provider.hpp"
#include "core/quota.hpp"
#include "core/usage_history.hpp"
#include "engine/pace.hpp"

namespace perivane::engine {
class GuardState;
}

namespace perivane::ui {

// One row of the task list with what the panel needs from the preferences about it.
struct TaskInput {
  Job job;
  bool uncertain = false;  // its pending record is "uncertain"
  bool selected = false;   // the preferences' selection holds its id
};

// Everything the panel reads for the selected provider, taken from the engine at each draw, and
// the two things the shell and the view add (the login item's status and the last failure).
struct PanelInput {
  Provider provider = Provider::codex;
  bool safeMode = false;
  bool follower = false;  // another session's instance acts; this one only shows
  bool busy = false;
  bool trusted = true;             // the accessibility permission
  bool permissionRefused = false;  // the last request for it failed
  Policy policy;
  std::optional<Quota> quota;
  std::optional<double> readingAge;  // seconds since the quota was read
  double staleAfter = 60;            // a reading older than this is stale
  std::optional<engine::Pace> pace;  // the forecast of the engine
  std::vector<UsageSample> history;  // this application's readings of the last seven days
  Date now;                          // the engine's present moment
  std::optional<std::string> message;
  std::optional<std::string> catalogMessage;
  std::vector<ModelChoice> choices;
  std::optional<std::string> validationError;
  std::size_t running = 0;  // tasks of the last scan whose turn is running
  std::vector<TaskInput> rows;
  std::optional<Date> checked;
  std::vector<std::string> events;
  bool notifications = true;
  bool launchAtLogin = false;
  std::string loginError;
};

// Reads the engine for one provider (the login fields stay at their defaults). Main thread.
PanelInput readPanel(const engine::GuardState& model, Provider provider);

}  // namespace perivane::ui
