#include "engine/near_stop.hpp"

#include <gtest/gtest.h>

namespace perivane::engine {
namespace {

constexpr Date kReset = Date::fromUnix(1'800'010'000);

TEST(NearStopTest, OnceAWindowWithinTenPointsAboveTheThreshold) {
  struct Case {
    const char* what;
    std::optional<double> left;
    std::optional<Date> reset;
    std::optional<std::optional<Date>> warnedIn;
    bool warn;
  };
  const std::optional<std::optional<Date>> never;
  const Case cases[] = {
      {"far above", 45.0, kReset, never, false},
      {"just above the band", 30.5, kReset, never, false},
      {"at the band's top", 30.0, kReset, never, true},
      {"inside", 22.0, kReset, never, true},
      {"at the threshold: that is the stop", 20.0, kReset, never, false},
      {"below it", 5.0, kReset, never, false},
      {"no share", std::nullopt, kReset, never, false},
      {"warned in this window", 25.0, kReset, std::optional<Date>(kReset), false},
      {"warned in this window, its reset read a few seconds off", 25.0, kReset + 20,
       std::optional<Date>(kReset), false},
      {"warned in the window before", 25.0, kReset, std::optional<Date>(kReset + -18000), true},
      {"warned without a reset, none now either", 25.0, std::nullopt,
       std::optional<Date>(std::nullopt), false},
      {"warned without a reset, one now", 25.0, kReset, std::optional<Date>(std::nullopt), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shouldWarn(c.left, 20, c.reset, c.warnedIn), c.warn);
  }
}

}  // namespace
}  // namespace perivane::engine
