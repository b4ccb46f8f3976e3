/*
 * Tests one reading against the warning band, then against the last warned window; it keeps no
 * state, so the caller must record each warning.
 */
#include "engine/near_stop.hpp"

#include <cmath>

#include "engine/pace.hpp"

namespace perivane::engine {

bool shouldWarn(std::optional<double> left, double stopRemaining, std::optional<Date> reset,
                const std::optional<std::optional<Date>>& warnedIn) {
  if (!left || !std::isfinite(*left)) return false;
  if (!(*left > stopRemaining && *left <= stopRemaining + kNearStopBand)) return false;
  if (!warnedIn) return true;
  const std::optional<Date>& window = *warnedIn;
  // Without two resets to compare, none against none is the same window, while a reset that
  // appears or vanishes warns again.
  if (!window || !reset) return window.has_value() != reset.has_value();
  return std::fabs(*reset - *window) > kSameWindowSlack;
}

}  // namespace perivane::engine
