// What the tray item shows: the tooltip's lines, the badge and when the view changes by itself.

#include "ui/tray_view.hpp"

#include <gtest/gtest.h>

#include "engine/engine_support.hpp"

namespace perivane::ui {
namespace {

constexpr Date kNow = Date::fromUnix(1767593045);  // 2026-01-05T06:04:05Z
constexpr const char* kTitle = "Perivane · ChatGPT + Claude · 5시간 한도";

TrayInput::Reading reading(Provider provider, std::optional<double> used, std::optional<Date> reset,
                           double age) {
  return {provider, Quota{used, std::nullopt, reset, std::nullopt, false}, age};
}

TEST(TrayViewTest, TheTooltipKeepsItsFirstLineAndAddsOneLinePerReading) {
  const LocalFormats formats("en_US", "UTC");
  struct Case {
    const char* what;
    std::vector<TrayInput::Reading> readings;
    std::vector<Date> waiting;
    std::string toolTip;
    Badge badge;
    std::optional<double> redrawIn;
  };
  const Case cases[] = {
      {"no reading", {}, {}, kTitle, Badge::none, std::nullopt},
      {"both",
       {reading(Provider::codex, 57.3, kNow + 3600, 10),
        reading(Provider::claude, 10, kNow + 2 * 3600 + 60, 0)},
       {},
       std::string(kTitle) + "\nChatGPT 42% 남음 · 7:04\u202fAM 갱신" +
           "\nClaude 90% 남음 · 8:05\u202fAM 갱신",
       Badge::none,
       50.0},
      {"no reset, no share",
       {reading(Provider::codex, 20, std::nullopt, 0), reading(Provider::claude, {}, {}, 0)},
       {},
       std::string(kTitle) + "\nChatGPT 80% 남음",
       Badge::none,
       60.0},
      {"a reset a day away has its date",
       {reading(Provider::codex, 0, kNow + 30 * 3600, 0)},
       {},
       std::string(kTitle) + "\nChatGPT 100% 남음 · Jan 6, 2026, 12:04\u202fPM 갱신",
       Badge::none,
       60.0},
      {"stale",
       {reading(Provider::codex, 57.3, kNow + 3600, 200),
        reading(Provider::claude, 10, kNow + 3600, 5)},
       {kNow + 600},
       std::string(kTitle) + "\nChatGPT 42% 남음 · 7:04\u202fAM 갱신 · 3분 전 값" +
           "\nClaude 90% 남음 · 7:04\u202fAM 갱신",
       Badge::stale,
       40.0},
      {"tasks wait for the reset",
       {reading(Provider::codex, 85, kNow + 3600, 0)},
       {kNow + 3600, kNow + 20},
       std::string(kTitle) + "\nChatGPT 15% 남음 · 7:04\u202fAM 갱신",
       Badge::waiting,
       20.0},
      // A record whose reset has passed waits for the user, not for a reset.
      {"the reset has passed", {}, {kNow, kNow + -3600}, kTitle, Badge::none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrayInput in;
    in.controlOn = true;
    in.readings = c.readings;
    in.waitingUntil = c.waiting;
    in.now = kNow;
    const TrayView view = presentTray(in, formats);
    EXPECT_TRUE(view.controlOn);
    EXPECT_EQ(view.toolTip, c.toolTip);
    EXPECT_EQ(view.badge, c.badge);
    EXPECT_EQ(view.redrawIn, c.redrawIn);
    // Another session's instance acts: said on the line after the title.
    in.follower = true;
    const std::string following = presentTray(in, formats).toolTip;
    EXPECT_EQ(following.substr(0, following.find('\n', std::string(kTitle).size() + 1)),
              std::string(kTitle) + "\n" + engine::kFollowerMessage);
  }
}

// Over a real engine: the wall clock set back or forth by hours moves neither the age of a
// reading nor the badge that rests on it; a reset that the new wall time has passed no longer
// counts as waited for.
class TrayEngineTest : public engine::testing::EngineTest {
 protected:
  TrayView view() { return presentTray(readTray(*engine), formats); }
  LocalFormats formats{"en_US", "UTC"};
};

TEST_F(TrayEngineTest, TheBadgeFollowsStoppedTasksAndStaleReadings) {
  Preferences prefs = enabled(Provider::codex);
  prefs.codex.switchModels = false;
  writeState(prefs);
  apps.codex.setTasks({engine::testing::task("a", "A", true)});
  apps.codex.setQuota(85, clock.now() + 3600);
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  startSettled();
  EXPECT_EQ(view().badge, Badge::waiting);
  EXPECT_TRUE(view().controlOn);
  EXPECT_EQ(view().toolTip, std::string(kTitle) + "\nChatGPT 15% 남음 · " +
                                formats.shortTime(clock.now() + 3600, clock.now()) + " 갱신");

  clock.advance(61);
  EXPECT_EQ(view().badge, Badge::stale);
  clock.set(clock.now() + -5 * 3600);
  EXPECT_EQ(view().badge, Badge::stale);
  refreshSettled();
  EXPECT_EQ(view().badge, Badge::waiting);
  clock.set(clock.now() + 7 * 3600);
  refreshSettled();
  EXPECT_EQ(view().badge, Badge::none);
}

}  // namespace
}  // namespace perivane::ui
