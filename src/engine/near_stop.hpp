#pragma once

#include <optional>

#include "core/date.hpp"

namespace perivane::engine {

// How far above the stop threshold (in points of the share left) the warning comes.
inline constexpr double kNearStopBand = 10;

// Whether a reading of `left` percent in the window that resets at `reset` is the one to warn
// at: it lies within kNearStopBand points above `stopRemaining` (not at or below it: that is the
// stop itself), and the application was not warned in this window yet. `warnedIn` is the window
// of the last warning (its reset, or none when it had none); nothing when there was none.
// Windows whose resets lie within a minute of each other are the same window.
bool shouldWarn(std::optional<double> left, double stopRemaining, std::optional<Date> reset,
                const std::optional<std::optional<Date>>& warnedIn);

}  // namespace perivane::engine
