#pragma once

#include <optional>

#include "core/date.hpp"

namespace perivane {

// One reading of an application's usage. Percentages are used shares on a 0-100 scale.
struct Quota {
  std::optional<double> primary;    // 5-hour window
  std::optional<double> secondary;  // weekly window: shown, never used for control
  std::optional<Date> reset;        // when the 5-hour window resets
  std::optional<Date> secondaryReset;
  bool exhausted = false;

  // The remaining share of the 5-hour window, raised to 0 when negative (no upper clamp).
  std::optional<double> remaining() const;
  // True once the used share has reached 100 - stopRemaining; the weekly window never stops.
  bool shouldStop(double stopRemaining) const;
  // The 5-hour reset when the quota stops at this threshold; the weekly reset never is one.
  std::optional<Date> recoveryDate(double stopRemaining) const;

  bool operator==(const Quota&) const = default;
};

}  // namespace perivane
