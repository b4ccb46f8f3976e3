/*
 * Builds rate-limit replies as JSON and checks how parseQuota() turns them into a Quota, then
 * sends one reply through readQuota() and the scripted tool. usage() wraps two window() objects,
 * and read() parses the reply against the fixed kNow and renders the quota or the error message as
 * one string, so a single table column covers both outcomes. The last test uses the real clock,
 * since readQuota() is given no date.
 */
#include "codex/usage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/tool_home.hpp"

namespace perivane::codex {
namespace {

using nlohmann::json;

// A whole number of seconds that a double holds exactly, so offsets such as kNow + 1800 come back
// as exactly 1800.
constexpr double kNow = 1'800'000'000;

// A null argument leaves its key out of the object instead of writing a JSON null.
json window(json used, json minutes, json resets) {
  json w = json::object();
  if (!used.is_null()) w["usedPercent"] = used;
  if (!minutes.is_null()) w["windowDurationMins"] = minutes;
  if (!resets.is_null()) w["resetsAt"] = resets;
  return w;
}

json usage(json primary, json secondary) {
  json limits = json::object();
  if (!primary.is_null()) limits["primary"] = primary;
  if (!secondary.is_null()) limits["secondary"] = secondary;
  // This flag is false in every reply built here, yet most rows expect no "exhausted", so the flag
  // does not decide it.
  return {{"rateLimits", limits}, {"ordinaryUsageAllowed", false}};
}

// The quota in words, or the failure's message, so that a table can say what it expects.
std::string read(const json& result) {
  try {
    // Going through text keeps the number types apart: 300.0 is dumped with its decimal point and
    // stays a floating-point number.
    const Quota q = parseQuota(Message::parse(result.dump()), Date::fromUnix(kNow));
    // An absent value prints as "-". std::to_string() gives a double six decimals, hence
    // "20.000000" in the table.
    const auto text = [](const auto& value, auto get) {
      return value ? std::to_string(get(*value)) : std::string("-");
    };
    const auto percent = [](double v) { return v; };
    // Shown relative to kNow, so a negative number is a reset that has already passed.
    const auto seconds = [](Date d) { return d.unixSeconds - kNow; };
    return "5h " + text(q.primary, percent) + " @" + text(q.reset, seconds) + " week " +
           text(q.secondary, percent) + " @" + text(q.secondaryReset, seconds) +
           (q.exhausted ? " exhausted" : "");
  } catch (const GuardError& error) {
    return error.message();
  }
}

TEST(QuotaParseTest, WindowsByLengthValidityAndExpiry) {
  // 300 minutes are five hours and 10080 are seven days; the length, not the position, tells the
  // windows apart. This weekly window is fully used, yet the first row is not exhausted: only the
  // 5-hour window counts for that.
  const json fiveHour = window(20.0, 300, kNow + 1800);
  const json weekly = window(100.0, 10080, kNow + 90000);
  struct Case {
    const char* what;
    json result;
    std::string expected;
  };
  // A bad 5-hour window fails the whole reply, even beside a good weekly one. A bad weekly window
  // only loses its percent and keeps its date: 70 with a reset at kNow - 10 gives "week -
  // @-10.000000". A reset at exactly kNow already counts as passed, while a missing or non-numeric
  // reset is accepted as unknown.
  const Case cases[] = {
      {"the usual order", usage(fiveHour, weekly),
       "5h 20.000000 @1800.000000 week 100.000000 @90000.000000"},
      {"windows in the other order",
       usage(window(50, 10080, kNow + 90000), window(30, 300, kNow + 60)),
       "5h 30.000000 @60.000000 week 50.000000 @90000.000000"},
      {"a primary without a length is the 5-hour window",
       usage(window(40, nullptr, kNow + 5), weekly),
       "5h 40.000000 @5.000000 week 100.000000 @90000.000000"},
      {"a length of 300.0 is not the integer 300", usage(window(40, 300.0, kNow + 5), nullptr),
       "5h 40.000000 @5.000000 week - @-"},
      {"only a weekly window", usage(window(40, 10080, kNow + 5), nullptr), kNoFiveHourWindow},
      {"a 60-minute window", usage(window(40, 60, kNow + 5), weekly), kNoFiveHourWindow},
      {"integer percent", usage(window(37, 300, kNow + 1), nullptr),
       "5h 37.000000 @1.000000 week - @-"},
      {"fractional percent", usage(window(37.25, 300, kNow + 1), nullptr),
       "5h 37.250000 @1.000000 week - @-"},
      {"exactly 0", usage(window(0, 300, nullptr), nullptr), "5h 0.000000 @- week - @-"},
      {"exactly 100", usage(window(100, 300, nullptr), nullptr),
       "5h 100.000000 @- week - @- exhausted"},
      {"100.5", usage(window(100.5, 300, nullptr), weekly), kFiveHourWindowInvalid},
      {"-1", usage(window(-1, 300, nullptr), weekly), kFiveHourWindowInvalid},
      {"a percent in text", usage(window("50", 300, nullptr), weekly), kFiveHourWindowInvalid},
      {"no percent", usage(window(nullptr, 300, kNow + 5), weekly), kFiveHourWindowInvalid},
      {"resets this very second", usage(window(10, 300, kNow), weekly), kFiveHourWindowInvalid},
      {"reset already passed", usage(window(10, 300, kNow - 1), weekly), kFiveHourWindowInvalid},
      {"a reset in text is no reset", usage(window(10, 300, "soon"), nullptr),
       "5h 10.000000 @- week - @-"},
      {"expired weekly keeps its date", usage(fiveHour, window(70, 10080, kNow - 10)),
       "5h 20.000000 @1800.000000 week - @-10.000000"},
      {"invalid weekly", usage(fiveHour, window(101, 10080, kNow + 9)),
       "5h 20.000000 @1800.000000 week - @9.000000"},
      {"windows that are not objects", usage(5, "x"), kFiveHourWindowInvalid},
      {"empty windows", usage(json::object(), json::object()), kFiveHourWindowInvalid},
      {"no rateLimits", json{{"other", 1}}, kUsageUnreadable},
      {"empty rateLimits", json{{"rateLimits", json::object()}}, kUsageUnreadable},
      {"rateLimits not an object", json{{"rateLimits", json::array({1})}}, kUsageUnreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.result), c.expected) << c.what;
}

TEST(QuotaParseTest, ReadQuotaThroughTheTool) {
  // An hour ahead of the real clock, so the window has not expired by the time the reply is
  // parsed.
  const double resets = static_cast<double>(std::time(nullptr)) + 3600;
  // Must exist before readQuota() runs: it points HOME at the fake tool and names the scenario
  // that answers the request.
  testing::FakeCodex fake(json{
      {"on",
       {{"account/rateLimits/read",
         {{{"respond", usage(window(12.5, 300, resets), window(3, 10080, resets + 86400))}}}}}}});
  const Quota quota = readQuota();
  // 12.5 and 3 are exact in binary, so plain equality is enough.
  EXPECT_EQ(quota.primary, 12.5);
  EXPECT_EQ(quota.secondary, 3.0);
  EXPECT_EQ(quota.reset, Date::fromUnix(resets));
  EXPECT_EQ(quota.secondaryReset, Date::fromUnix(resets + 86400));
  EXPECT_FALSE(quota.exhausted);
}

}  // namespace
}  // namespace perivane::codex
