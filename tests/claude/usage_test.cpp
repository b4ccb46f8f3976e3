#include <gtest/gtest.h>

#include <cmath>

#include "claude/claude_desktop.hpp"
#include "claude_test_support.hpp"
#include "core/guard_error.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::claude {
namespace {

using testing::localDate;
using testing::ScopedTimeZone;

constexpr const char* kNotFound =
    "Claude 5시간 Usage 표시를 찾지 못했습니다. Code 작업 화면을 열어주세요";
constexpr const char* kNeedsCheck = "Claude 5시간 갱신 시각 확인이 필요합니다";
constexpr const char* kWaiting = "Claude 사용량 표시 갱신 대기 중";
constexpr const char* kExpired = "Claude 사용량 표시가 만료되었습니다";
constexpr const char* kUnreadable = "Claude 갱신 시각을 해석하지 못했습니다: ";

using perivane::testing::guardMessage;

std::string line(const std::string& reset, const std::string& percent = "25") {
  return "Usage: " + percent + "% of 5-hour limit, Resets at " + reset;
}

struct Case {
  const char* name;
  std::string text;
  int hour;  // now, on 12 November 2026
  int minute;
  std::optional<std::pair<int, int>> cached;  // same day
  double seconds;                             // expected reset minus now, when it succeeds
  std::string error;                          // expected message, empty when it succeeds
  int second = 0;                             // of now
};

class ParseUsageZones : public ::testing::TestWithParam<const char*> {};

// The same wall-clock cases hold in every zone, including half- and quarter-hour offsets.
TEST_P(ParseUsageZones, ResolvesShownTimesAgainstNow) {
  ScopedTimeZone zone(GetParam());
  const std::vector<Case> cases = {
      {"seven", line("7:00 AM"), 2, 0, {}, 18000, ""},
      {"horizon", line("7:05 AM"), 2, 0, {}, 18300, ""},
      {"past horizon", line("7:06 AM"), 2, 0, {}, 0, kNeedsCheck},
      {"compact", line("7AM"), 2, 0, {}, 18000, ""},
      {"24-hour", line("06:30"), 2, 0, {}, 16200, ""},
      {"odd spacing",
       "Usage:25%   of\t5-hour   limit,Resets  at    7:00 AM  \n",
       2,
       0,
       {},
       18000,
       ""},
      {"case", "usage: 25% OF 5-HOUR LIMIT, resets at 7:00 AM", 2, 0, {}, 18000, ""},
      {"inside text",
       "Plan · Usage: 25% of 5-hour limit, Resets at 7:00 AM\nWeekly: 3%",
       2,
       0,
       {},
       18000,
       ""},
      {"tomorrow", line("1:15 AM"), 23, 30, {}, 6300, ""},
      // What the text does not show below its smallest field is zero, never taken from now.
      {"bare hour at 02:37", line("7AM"), 2, 37, {}, 15780, ""},
      {"bare hour at 01:56", line("7AM"), 1, 56, {}, 18240, ""},
      {"bare midnight at 23:59", line("12AM"), 23, 59, {}, 60, ""},
      {"bare hour with seconds", line("7PM"), 14, 37, {}, 15735, "", 45},
      {"clock time with seconds", line("7:00 AM"), 2, 37, {}, 15735, "", 45},
      {"24-hour at 23:59", line("00:30"), 23, 59, {}, 1830, "", 30},
      {"full date with seconds", line("Nov 12, 6:00 AM"), 2, 37, {}, 12135, "", 45},
      {"full date with year and seconds", line("Nov 12, 2026 6:00 AM"), 2, 37, {}, 12135, "", 45},
      {"full date just ahead", line("Nov 12, 2:38 AM"), 2, 37, {}, 15, "", 45},
      {"waiting", line("1:00 PM"), 14, 0, std::pair{13, 30}, 0, kWaiting},
      {"expired", line("1:00 PM"), 14, 0, std::pair{15, 0}, 0, kExpired},
      {"expired uncached", line("1:00 PM"), 14, 0, {}, 0, kExpired},
      {"now counts as passed", line("2:00 AM"), 2, 0, {}, 0, kExpired},
      {"full date", line("Nov 12, 6:00 AM"), 2, 0, {}, 14400, ""},
      {"full date with year", line("Nov 12, 2026 6:00 AM"), 2, 0, {}, 14400, ""},
      {"full date past", line("Nov 12, 1:00 AM"), 2, 0, {}, 0, kNeedsCheck},
      {"full date far", line("Nov 13, 6:00 AM"), 2, 0, {}, 0, kNeedsCheck},
      {"context", "Context: 25% used", 2, 0, {}, 0, kNotFound},
      {"over 100", line("7:00 AM", "100.5"), 2, 0, {}, 0, kNotFound},
      {"120", line("7:00 AM", "120"), 2, 0, {}, 0, kNotFound},
      {"exponent", line("7:00 AM", "1e2"), 2, 0, {}, 0, kNotFound},
      {"negative", line("7:00 AM", "-5"), 2, 0, {}, 0, kNotFound},
      {"arabic digits", line("7:00 AM", "٢٥"), 2, 0, {}, 0, kNotFound},
      {"soon", line("soon"), 2, 0, {}, 0, std::string(kUnreadable) + "soon"},
      {"no day 31",
       line("Nov 31, 7:00 AM"),
       2,
       0,
       {},
       0,
       std::string(kUnreadable) + "Nov 31, 7:00 AM"},
      {"trailing words",
       line("7:00 AM today"),
       2,
       0,
       {},
       0,
       std::string(kUnreadable) + "7:00 AM today"},
      {"emoji", line("🕖 7:00 AM"), 2, 0, {}, 0, std::string(kUnreadable) + "🕖 7:00 AM"},
      {"hebrew", line("בשעה 7:00"), 2, 0, {}, 0, std::string(kUnreadable) + "בשעה 7:00"},
      {"combining", line("7:00 A\u0301M"), 2, 0, {}, 0, std::string(kUnreadable) + "7:00 A\u0301M"},
  };
  for (const Case& c : cases) {
    const Date now = localDate(2026, 11, 12, c.hour, c.minute, c.second);
    std::optional<Date> cached;
    if (c.cached) cached = localDate(2026, 11, 12, c.cached->first, c.cached->second);
    if (c.error.empty()) {
      try {
        const Quota quota = ClaudeDesktop::parseUsage(c.text, now, cached);
        EXPECT_EQ(quota.primary, 25.0) << c.name;
        EXPECT_EQ(quota.remaining(), 75.0) << c.name;
        ASSERT_TRUE(quota.reset) << c.name;
        EXPECT_DOUBLE_EQ(*quota.reset - now, c.seconds) << c.name;
        EXPECT_FALSE(quota.exhausted) << c.name;
        EXPECT_FALSE(quota.secondary || quota.secondaryReset) << c.name;
      } catch (const GuardError& error) {
        ADD_FAILURE() << c.name << ": " << error.message();
      }
    } else {
      EXPECT_EQ(guardMessage([&] { ClaudeDesktop::parseUsage(c.text, now, cached); }), c.error)
          << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ParseUsageZones,
                         ::testing::Values("UTC", "Asia/Seoul", "America/Los_Angeles",
                                           "Asia/Kolkata", "Asia/Kathmandu", "Australia/Lord_Howe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

TEST(ParseUsageTest, FullUsageIsExhausted) {
  ScopedTimeZone zone("Asia/Seoul");
  const Quota quota =
      ClaudeDesktop::parseUsage(line("7:00 AM", "100"), localDate(2026, 11, 12, 2, 0));
  EXPECT_TRUE(quota.exhausted);
  EXPECT_EQ(quota.remaining(), 0.0);
  EXPECT_FALSE(
      ClaudeDesktop::parseUsage(line("7:00 AM", "99.5"), localDate(2026, 11, 12, 2, 0)).exhausted);
}

TEST(ParseUsageTest, SkippedClockTimeGivesTheNextValidTime) {
  // Clocks in New York jump from 2:00 to 3:00 on 8 March 2026.
  ScopedTimeZone zone("America/New_York");
  const Date now = localDate(2026, 3, 8, 0, 30);
  const Quota quota = ClaudeDesktop::parseUsage(line("2:30 AM"), now);
  EXPECT_EQ(quota.reset, localDate(2026, 3, 8, 3, 0));
  EXPECT_DOUBLE_EQ(*quota.reset - now, 5400);
}

TEST(ParseUsageTest, RepeatedClockTimeGivesTheFirstOccurrence) {
  // Clocks in New York go back from 2:00 to 1:00 on 1 November 2026.
  ScopedTimeZone zone("America/New_York");
  const Date now = localDate(2026, 11, 1, 0, 30);
  const Quota quota = ClaudeDesktop::parseUsage(line("1:30 AM"), now);
  EXPECT_DOUBLE_EQ(*quota.reset - now, 3600);
  // Five hours of absolute time across the change: 4:30 on the wall clock is only 18000 s away.
  EXPECT_DOUBLE_EQ(*ClaudeDesktop::parseUsage(line("4:30 AM"), now).reset - now, 18000);
}

TEST(ParseUsageTest, HalfHourDaylightSavingShift) {
  // Lord Howe Island moves from 2:00 to 2:30 on 4 October 2026.
  ScopedTimeZone zone("Australia/Lord_Howe");
  const Date now = localDate(2026, 10, 4, 1, 0);
  const Quota quota = ClaudeDesktop::parseUsage(line("2:15 AM"), now);
  EXPECT_DOUBLE_EQ(*quota.reset - now, 3600);  // 2:30, the next valid time
  EXPECT_DOUBLE_EQ(*ClaudeDesktop::parseUsage(line("6:30 AM"), now).reset - now, 18000);
}

TEST(ParseUsageTest, VeryLongAndMultilineTextsAreReadOrRefusedWithoutHarm) {
  ScopedTimeZone zone("UTC");
  const Date now = localDate(2026, 11, 12, 2, 0);
  const std::string padding(200000, 'x');
  EXPECT_EQ(*ClaudeDesktop::parseUsage(padding + " " + line("7:00 AM"), now).primary, 25.0);
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop::parseUsage(line(padding), now); }),
            std::string(kUnreadable) + padding);
  // The reset text stops at the end of its line.
  EXPECT_EQ(*ClaudeDesktop::parseUsage(line("7:00 AM\nsoon"), now).primary, 25.0);
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop::parseUsage("", now); }), kNotFound);
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop::parseUsage(std::string("Usage: 25\xff% of"), now); }),
            kNotFound);
}

TEST(QuotaTest, ReadsTheFirstUsageLineOfTheWindow) {
  ScopedTimeZone zone("Asia/Seoul");
  ManualClock clock(localDate(2026, 11, 12, 2, 0));
  claude_window::ClaudeWindow window(clock);
  window.addTask({.title = "작업 A", .conversation = "a"});
  window.openTask(0);
  claude_window::SimulatedAccessibility ax(window);
  ClaudeDesktop desktop(ax, clock);

  EXPECT_EQ(guardMessage([&] { desktop.quota(std::nullopt); }),
            "Claude Code 하단 Usage 표시가 필요합니다");
  // Only the exact marker counts; the parse itself would accept other cases.
  window.setUsage("usage: 25% of 5-hour limit, Resets at 7:00 AM");
  EXPECT_EQ(guardMessage([&] { desktop.quota(std::nullopt); }),
            "Claude Code 하단 Usage 표시가 필요합니다");

  window.setUsage(line("7:00 AM", "40"));
  const Quota quota = desktop.quota(std::nullopt);
  EXPECT_EQ(quota.primary, 40.0);
  EXPECT_EQ(quota.reset, localDate(2026, 11, 12, 7, 0));

  window.setUsage(line("soon", "40"));
  EXPECT_EQ(guardMessage([&] { desktop.quota(std::nullopt); }), std::string(kUnreadable) + "soon");

  window.setFiller(7000);
  EXPECT_EQ(guardMessage([&] { desktop.quota(std::nullopt); }),
            "Claude 화면이 너무 큽니다. 현재 Code 작업만 열어주세요");
}

TEST(QuotaTest, FirstUsageNodeDecidesEvenWhenItFails) {
  ScopedTimeZone zone("UTC");
  ManualClock clock(localDate(2026, 11, 12, 2, 0));
  claude_window::ViewNode root{.key = "app", .role = "AXApplication"};
  root.children = {
      claude_window::ViewNode{.key = "1", .role = "AXStaticText", .title = line("soon")},
      claude_window::ViewNode{.key = "2", .role = "AXStaticText", .title = line("7:00 AM")},
  };
  claude_window::SimulatedAccessibility ax(root, clock);
  ClaudeDesktop desktop(ax, clock);
  EXPECT_EQ(guardMessage([&] { desktop.quota(std::nullopt); }), std::string(kUnreadable) + "soon");
}

}  // namespace
}  // namespace perivane::claude
