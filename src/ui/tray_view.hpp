#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/provider.hpp"
#include "core/quota.hpp"
#include "ui/local_formats.hpp"

namespace perivane::engine {
class GuardState;
}

namespace perivane::ui {

// What the tray item shows of the engine.
struct TrayInput {
  struct Reading {
    Provider provider = Provider::codex;
    Quota quota;
    std::optional<double> age;  // seconds since it was read
  };
  bool controlOn = false;          // for either application
  bool follower = false;           // another session's instance acts; this one only shows
  std::vector<Reading> readings;   // the applications that have one, Codex first
  std::vector<Date> waitingUntil;  // the resets that stopped tasks wait for
  double staleAfter = 60;
  Date now;
};

// The small picture on the shield: stopped tasks wait for a reset, or a reading is stale (which
// says more: nothing is done on it).
enum class Badge { none, waiting, stale };

struct TrayView {
  bool controlOn = false;
  Badge badge = Badge::none;
  // The fixed first line, then "ChatGPT 42% 남음 · 오후 6:40 갱신" per reading, with
  // " · 3분 전 값" when it is stale.
  std::string toolTip;
  // Seconds until the view changes with time alone; nothing while no such change is due.
  std::optional<double> redrawIn;
};

TrayView presentTray(const TrayInput& in, const LocalFormats& formats);

// Reads the engine. Main thread.
TrayInput readTray(const engine::GuardState& model);

// The application's name as the panel's tabs show it.
const char* appName(Provider provider);

}  // namespace perivane::ui
