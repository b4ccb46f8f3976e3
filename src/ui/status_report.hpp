#pragma once

#include <string>

namespace perivane::engine {
class GuardState;
}

namespace perivane::ui {

// The engine's state for a desktop bar, as one line of JSON (no line break in it):
//
//   {"fresh": true, "busy": false, "safeMode": false, "readOnly": false, "note": null,
//    "notifications": true, "apps": {"codex": {...}, "claude": {...}}}
//
// "readOnly" holds in safe mode and while another session's instance acts on the user's data,
// which "note" then says in one Korean line.
//
// per application: "name" (as the panel's tab), "remaining" (percent left of the 5-hour window,
// or null), "reset" (Unix seconds, or null), "control" (automatic control acts), "running" (tasks
// of the last scan with a running turn), "waiting" (tasks the guard stopped that wait to be
// resumed), "checked" (Unix seconds of the last successful reading, or null), "fresh" (it has a
// reading no older than two refresh periods), "message" (its status line, or null), "weekly"
// (percent left of the weekly window, or null) and "weeklyReset" (Unix seconds, or null). The
// top-level "fresh" holds when at least one application has a reading and none is stale.
// Reads only. Main thread.
std::string statusJson(const engine::GuardState& model);

}  // namespace perivane::ui
