/*
 * Builds the tray item's picture and tooltip in two steps. readTray copies what is needed out of
 * the engine into a plain TrayInput, and presentTray turns that into a TrayView without touching
 * the engine, with the current time taken from the input. While it goes through readings and
 * waiting resets, presentTray also keeps the soonest moment at which the result would change by
 * itself.
 */
#include "ui/tray_view.hpp"

#include <cmath>

#include "engine/guard_state.hpp"
#include "ui/panel_view.hpp"
#include "ui/texts.hpp"

namespace perivane::ui {
namespace {

// Keeps the smaller of the two, counting nothing as later than any number: 120 then 45 leaves 45,
// and an empty candidate changes nothing.
void earliest(std::optional<double>& current, std::optional<double> candidate) {
  if (candidate && (!current || *candidate < *current)) current = candidate;
}

}  // namespace

const char* appName(Provider provider) {
  return provider == Provider::codex ? text::kCodexTab : text::kClaudeTab;
}

TrayView presentTray(const TrayInput& in, const LocalFormats& formats) {
  TrayView view;
  view.controlOn = in.controlOn;
  view.toolTip = text::kTrayTitle;
  if (in.follower) view.toolTip += std::string("\n") + engine::kFollowerMessage;
  bool stale = false;
  for (const TrayInput::Reading& reading : in.readings) {
    const auto remaining = reading.quota.remaining();
    // A reading without a usable share gets no line, and it neither sets the stale badge nor asks
    // for a redraw.
    if (!remaining || !std::isfinite(*remaining)) continue;
    std::string line = std::string(appName(reading.provider)) + " " +
                       wholeNumber(std::floor(*remaining)) + text::kTrayLeft;
    if (reading.quota.reset) {
      line += text::kStatusSeparator + formats.shortTime(*reading.quota.reset, in.now) +
              text::kTrayReset;
    }
    if (const auto old = staleText(reading.age, in.staleAfter)) {
      line += text::kStatusSeparator + *old;
      stale = true;
    }
    earliest(view.redrawIn, staleChangeIn(reading.age, in.staleAfter));
    view.toolTip += "\n" + line;
  }
  bool waiting = false;
  for (const Date until : in.waitingUntil) {
    const double left = until - in.now;
    // Written as a negation so that NaN is dropped too. A reset 90 seconds ahead asks for a redraw
    // in 90; by then nothing is left of it and it no longer counts as waiting.
    if (!(left > 0) || !std::isfinite(left)) continue;
    waiting = true;
    earliest(view.redrawIn, left);
  }
  view.badge = stale ? Badge::stale : waiting ? Badge::waiting : Badge::none;
  return view;
}

TrayInput readTray(const engine::GuardState& model) {
  TrayInput in;
  const Preferences& prefs = model.prefs();
  in.controlOn = prefs.codex.enabled || prefs.claude.enabled;
  in.follower = model.follower();
  for (const Provider provider : {Provider::codex, Provider::claude}) {
    const auto it = model.quotas().find(provider);
    if (it == model.quotas().end()) continue;
    in.readings.push_back({provider, it->second, model.readingAge(provider)});
  }
  for (const auto& [id, record] : prefs.pending) {
    if (record.state == pending_state::waiting && record.resumeAfter) {
      in.waitingUntil.push_back(*record.resumeAfter);
    }
  }
  in.staleAfter = model.staleAfter();
  in.now = model.now();
  return in;
}

}  // namespace perivane::ui
