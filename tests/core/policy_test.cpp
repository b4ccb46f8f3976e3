/*
 * Checks the arithmetic that decides when to stop and which model to use. Quota turns the used
 * share into a remaining share, a stop decision and a recovery date; Policy picks a rule for a
 * remaining share and validates its own settings. The two meet at the stop threshold, which is a
 * remaining percentage: Quota compares against it, and the lowest rule boundary of a valid
 * switching policy has to equal it.
 */
#include "core/policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/guard_error.hpp"
#include "core/quota.hpp"

namespace perivane {
namespace {

// The two resets differ, so a test can tell from a recovery date which window it came from.
Quota used(std::optional<double> primary, std::optional<double> secondary = std::nullopt) {
  return Quota{primary, secondary, Date::fromUnix(1000), Date::fromUnix(90000), false};
}

TEST(QuotaTest, RemainingIsClampedBelowOnly) {
  EXPECT_EQ(used(std::nullopt).remaining(), std::nullopt);
  EXPECT_EQ(used(25).remaining(), 75.0);
  // 100 - 130 would be -30 and is raised to 0, while -10 used gives 110 and is left above 100.
  EXPECT_EQ(used(130).remaining(), 0.0);
  EXPECT_EQ(used(-10).remaining(), 110.0);
}

TEST(QuotaTest, StopsExactlyWhenTheUsedShareReachesTheThreshold) {
  struct Case {
    std::optional<double> primary;
    std::optional<double> weekly;
    double threshold;
    bool stops;
  };
  // Stops once the used share reaches 100 minus the threshold: with 20, 80 stops and 79.9 does
  // not. The weekly share has no say, even at 100, and an unknown 5-hour share does not stop even
  // at threshold 99.
  const Case cases[] = {
      {80, std::nullopt, 20, true}, {79.9, std::nullopt, 20, false}, {79, 100, 20, false},
      {80, 10, 20, true},           {100, std::nullopt, 0, true},    {99.9, std::nullopt, 0, false},
      {1, std::nullopt, 99, true},  {std::nullopt, 100, 0, false},   {std::nullopt, 100, 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.primary.value_or(-1) << " @ " << c.threshold);
    EXPECT_EQ(used(c.primary, c.weekly).shouldStop(c.threshold), c.stops);
  }
}

TEST(QuotaTest, OnlyTheFiveHourResetIsARecoveryDate) {
  EXPECT_EQ(used(80, 100).recoveryDate(20), Date::fromUnix(1000));
  // At 79 used there is no stop, so there is no recovery date although the reset is known.
  EXPECT_EQ(used(79, 100).recoveryDate(20), std::nullopt);
  Quota noReset = used(90);
  // The first reset is the date member, the second call empties that optional.
  noReset.reset.reset();
  EXPECT_EQ(noReset.recoveryDate(20), std::nullopt);
}

TEST(PolicyTest, PresetsStartWithControlOff) {
  const Policy codex = Policy::codex();
  EXPECT_FALSE(codex.enabled);
  EXPECT_EQ(codex.stopRemaining, 20.0);
  EXPECT_TRUE(codex.switchModels);
  // An ASSERT, because the lines below index both rules.
  ASSERT_EQ(codex.rules.size(), 2u);
  EXPECT_EQ(codex.rules[0].model, "gpt-6.1-sol");
  EXPECT_EQ(codex.rules[1].model, "gpt-6-luna");
  // Built once per run: every use sees the same ids.
  EXPECT_EQ(ModelRule::defaults(), Policy::codex().rules);
  EXPECT_NE(codex.rules[0].id, codex.rules[1].id);

  const Policy claude;
  EXPECT_FALSE(claude.enabled);
  EXPECT_FALSE(claude.switchModels);
  EXPECT_TRUE(claude.rules.empty());
}

TEST(PolicyTest, RuleChoosesTheHighestBoundaryStrictlyBelow) {
  Policy policy = Policy::codex();
  // The presets have boundaries at 50 and 20, and a rule applies only strictly above its own:
  // 50.0001 takes the first, exactly 50 falls to the second, and exactly 20 matches none.
  EXPECT_EQ(policy.rule(75)->model, "gpt-6.1-sol");
  EXPECT_EQ(policy.rule(50.0001)->model, "gpt-6.1-sol");
  EXPECT_EQ(policy.rule(50)->model, "gpt-6-luna");
  EXPECT_EQ(policy.rule(20.5)->model, "gpt-6-luna");
  EXPECT_EQ(policy.rule(20), std::nullopt);
  EXPECT_EQ(policy.rule(5), std::nullopt);

  // Added last but with the highest boundary, it still wins at 90, so the boundary decides and not
  // the position in the list.
  policy.rules.push_back(ModelRule{Uuid::random(), 75, "extra", "high"});
  EXPECT_EQ(policy.rule(90)->model, "extra");
  EXPECT_EQ(policy.rule(75)->model, "gpt-6.1-sol");

  policy.switchModels = false;
  EXPECT_EQ(policy.rule(90), std::nullopt);
}

TEST(PolicyTest, EqualBoundariesKeepTheirListOrder) {
  // Both boundaries lie below 60 and tie, so the earlier entry is chosen.
  Policy policy{
      false, 10, true, {{Uuid::random(), 40, "first", ""}, {Uuid::random(), 40, "second", ""}}};
  EXPECT_EQ(policy.rule(60)->model, "first");
}

TEST(PolicyTest, Validation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Gives each rule a fresh id and the same effort, so the rows differ only in boundaries and
  // models.
  auto rules = [](std::initializer_list<std::pair<double, const char*>> list) {
    std::vector<ModelRule> out;
    for (const auto& [above, model] : list) out.push_back({Uuid::random(), above, model, "high"});
    return out;
  };
  struct Case {
    const char* name;
    Policy policy;
    const char* message;  // nullptr: valid
  };
  // With switching on, the lowest boundary must equal the threshold: 20 with 20 passes, while 30
  // or 10 with 20 fails. With it off, the rules are not looked at. NaN compares false with every
  // number, so it has rows of its own for the threshold and for a boundary. The last row breaks
  // both rules and must report the range.
  const Case cases[] = {
      {"threshold 99", {false, 99, false, {}}, nullptr},
      {"threshold 0", {false, 0, false, {}}, nullptr},
      {"threshold 99.5", {false, 99.5, false, {}}, kStopRangeMessage},
      {"threshold -1", {false, -1, false, {}}, kStopRangeMessage},
      {"threshold NaN", {false, nan, false, {}}, kStopRangeMessage},
      {"switching off ignores rules", {false, 20, false, rules({{5, ""}, {5, ""}})}, nullptr},
      {"tiers from the threshold", {false, 20, true, rules({{50, "a"}, {20, "b"}})}, nullptr},
      {"lowest below threshold",
       {false, 30, true, rules({{50, "a"}, {20, "b"}})},
       kTierBoundaryMessage},
      {"lowest above threshold",
       {false, 10, true, rules({{50, "a"}, {20, "b"}})},
       kTierBoundaryMessage},
      {"no rules", {false, 20, true, {}}, kTierBoundaryMessage},
      {"duplicate boundary",
       {false, 50, true, rules({{50, "a"}, {50, "b"}})},
       kTierBoundaryMessage},
      {"boundary 100", {false, 20, true, rules({{100, "a"}, {20, "b"}})}, kTierBoundaryMessage},
      {"NaN boundary", {false, 20, true, rules({{nan, "a"}, {20, "b"}})}, kTierBoundaryMessage},
      {"blank model", {false, 20, true, rules({{50, "a"}, {20, " \t "}})}, kTierBoundaryMessage},
      {"threshold checked first", {false, 100, true, {}}, kStopRangeMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(c.policy.validate());
      continue;
    }
    try {
      c.policy.validate();
      // Reached only when validate() accepts a policy that the table calls invalid.
      ADD_FAILURE() << "expected a failure";
    } catch (const GuardError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace perivane
