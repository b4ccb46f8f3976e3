#include "core/quota.hpp"

#include <algorithm>

namespace perivane {

std::optional<double> Quota::remaining() const {
  if (!primary) return std::nullopt;
  return std::max(0.0, 100.0 - *primary);
}

bool Quota::shouldStop(double stopRemaining) const {
  const double used = primary.value_or(-1.0);
  return 100.0 - stopRemaining <= used;
}

std::optional<Date> Quota::recoveryDate(double stopRemaining) const {
  if (!shouldStop(stopRemaining)) return std::nullopt;
  return reset;
}

}  // namespace perivane
