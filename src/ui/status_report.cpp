/*
 * Turns the engine's current state into a single JSON object. One pass per provider looks up its
 * quota, jobs, check time and message in the model, fills an object for that application, and adds
 * to two flags that decide the top-level "fresh" after the loop. A missing map entry becomes null
 * or a count of zero, so both applications appear with the same keys even before anything was
 * read.
 */
#include "ui/status_report.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/one_line.hpp"
#include "engine/guard_state.hpp"
#include "ui/tray_view.hpp"

namespace perivane::ui {
namespace {

using nlohmann::json;

// A missing or non-finite date becomes null, because casting NaN or infinity to an integer is
// undefined. Floor rounds towards the past: 99.9 gives 99, and -0.5 gives -1 where a plain cast
// would give 0.
json seconds(const std::optional<Date>& date) {
  if (!date || !std::isfinite(date->unixSeconds)) return nullptr;
  return static_cast<long long>(std::floor(date->unixSeconds));
}

}  // namespace

std::string statusJson(const engine::GuardState& model) {
  const Preferences& prefs = model.prefs();
  json apps = json::object();
  bool anyReading = false;
  bool anyStale = false;
  for (const Provider provider : {Provider::codex, Provider::claude}) {
    json app;
    app["name"] = appName(provider);
    const auto quota = model.quotas().find(provider);
    const bool reading = quota != model.quotas().end();
    const auto remaining = reading ? quota->second.remaining() : std::nullopt;
    app["remaining"] = remaining && std::isfinite(*remaining) ? json(*remaining) : json(nullptr);
    app["reset"] = reading ? seconds(quota->second.reset) : json(nullptr);
    // The weekly window, shown and never used for control.
    const auto weeklyUsed = reading ? quota->second.secondary : std::nullopt;
    // The quota holds the share used, the report gives the share left: 58 used gives 42. Use
    // beyond the limit, say 103, gives 0 rather than -3.
    app["weekly"] = weeklyUsed && std::isfinite(*weeklyUsed)
                        ? json(std::max(0.0, 100.0 - *weeklyUsed))
                        : json(nullptr);
    app["weeklyReset"] = reading ? seconds(quota->second.secondaryReset) : json(nullptr);
    app["control"] = prefs[provider].enabled && !model.safeMode();
    std::size_t running = 0;
    if (const auto jobs = model.jobs().find(provider); jobs != model.jobs().end()) {
      for (const Job& job : jobs->second) running += job.active ? 1 : 0;
    }
    app["running"] = running;
    std::size_t waiting = 0;
    for (const auto& [id, record] : prefs.pending) {
      // Pending records of both providers share one map, so each pass counts its own and leaves
      // out records in other states.
      if (record.job.effectiveProvider() == provider && record.state == pending_state::waiting) {
        ++waiting;
      }
    }
    app["waiting"] = waiting;
    const auto checked = model.checked().find(provider);
    app["checked"] = checked == model.checked().end() ? json(nullptr) : seconds(checked->second);
    const bool stale = model.stale(provider);
    app["fresh"] = reading && !stale;
    const auto message = model.messages().find(provider);
    app["message"] =
        message == model.messages().end() ? json(nullptr) : json(oneLine(message->second));
    anyReading = anyReading || reading;
    anyStale = anyStale || stale;
    apps[std::string(rawValue(provider))] = std::move(app);
  }
  // One stale application clears the overall flag even when the other is fresh. The library's
  // default object type sorts its keys, so the output order differs from the order written here.
  // Line breaks inside strings are escaped, which keeps the answer on one line.
  const json status{{"fresh", anyReading && !anyStale},
                    {"busy", model.busy()},
                    {"safeMode", model.safeMode()},
                    // Another session's instance acts on the user's data; this one only shows.
                    {"readOnly", model.readOnly()},
                    {"note", model.follower() ? json(engine::kFollowerMessage) : json(nullptr)},
                    {"notifications", prefs.notifications},
                    {"apps", std::move(apps)}};
  // Texts from elsewhere (status lines) may hold anything: bytes that are not UTF-8 are replaced
  // rather than failing the answer.
  return status.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace perivane::ui
