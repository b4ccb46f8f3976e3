#pragma once

#include <string>

namespace perivane::engine {
class GuardState;
}

namespace perivane::ui {

// The engine's state for a desktop bar, as one line of JSON (no line break in it):
//
//   {"fresh": true, "busy": false, "safeMode": false, "notifications": true,
//    "apps": {"codex": {...}, "claude": {...}}}
//
// per application: "name" (as the panel's tab), "remaining" (percent left of the 5-hour window,
// or null), "reset" (Unix seconds, or null), "control" (automatic control acts), "running" (tasks
// of the last scan with a running turn), "waiting" (tasks the guard stopped that wait to be
// resumed), "checked" (Unix seconds of the last successful reading, or null), "fresh" (it has a
// reading no older than two refresh periods) and "message" (its status line, or null). The
// top-level "fresh" holds when at least one application has a reading and none is stale.
// Reads only. Main thread.
std::string statusJson(const engine::GuardState& model);

}  // namespace perivane::ui
