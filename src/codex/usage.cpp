#include "codex/usage.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/guard_error.hpp"

namespace perivane::codex {
namespace {

constexpr std::int64_t kFiveHourMinutes = 300;
constexpr std::int64_t kWeeklyMinutes = 10080;

// The used share of a window, or nothing when it is missing, out of range or expired.
std::optional<double> valid(const Message& window, Date now) {
  const auto used = window.number("usedPercent");
  if (!used || !std::isfinite(*used) || *used < 0 || *used > 100) return std::nullopt;
  if (const auto resets = window.number("resetsAt"); resets && *resets <= now.unixSeconds) {
    return std::nullopt;
  }
  return used;
}

std::optional<Date> resetOf(const Message& window) {
  if (const auto resets = window.number("resetsAt")) return Date::fromUnix(*resets);
  return std::nullopt;
}

}  // namespace

Quota parseQuota(const Message& result, Date now) {
  const auto limits = result.objectValue("rateLimits");
  if (!limits || limits->empty()) throw GuardError(kUsageUnreadable);
  const Message primary = limits->object("primary");
  const Message secondary = limits->object("secondary");
  std::vector<const Message*> candidates;
  if (!primary.empty()) candidates.push_back(&primary);
  if (!secondary.empty()) candidates.push_back(&secondary);
  const auto lasting = [&](std::int64_t minutes, const Message& fallback) -> const Message& {
    for (const Message* window : candidates) {
      if (window->integer("windowDurationMins") == minutes) return *window;
    }
    return fallback;
  };
  const Message& fiveHour = lasting(kFiveHourMinutes, primary);
  const Message& weekly = lasting(kWeeklyMinutes, secondary);

  if (const auto minutes = fiveHour.integer("windowDurationMins");
      minutes && *minutes != kFiveHourMinutes) {
    throw GuardError(kNoFiveHourWindow);
  }
  const auto used5 = valid(fiveHour, now);
  if (!used5) throw GuardError(kFiveHourWindowInvalid);

  Quota quota;
  quota.primary = used5;
  quota.secondary = valid(weekly, now);
  quota.reset = resetOf(fiveHour);
  quota.secondaryReset = resetOf(weekly);
  quota.exhausted = *used5 >= 100;
  return quota;
}

Quota readQuota(const ExchangeLimits& limits) {
  const Message result = codexRPC("account/rateLimits/read", nlohmann::json::object(), limits);
  return parseQuota(result, systemClock().now());
}

}  // namespace perivane::codex
