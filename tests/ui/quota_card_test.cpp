// The quota card over a real engine whose clock the test moves by hand: the pace line for a
// series of readings, and the marker of a stale reading; and the settings menu's notification
// entry going through the engine.

#include <gtest/gtest.h>

#include "engine/engine_support.hpp"
#include "ui/panel_actions.hpp"
#include "ui/panel_input.hpp"
#include "ui/panel_view.hpp"

namespace perivane::ui {
namespace {

using engine::testing::EngineTest;

class QuotaCardTest : public EngineTest {
 public:
  QuotaCardView card() { return present(readPanel(*engine, Provider::codex), formats).quota; }
  PanelView view() { return present(readPanel(*engine, Provider::codex), formats); }
  // One refresh per reading, every `step` seconds, in the window that resets at `reset`.
  void readings(const std::vector<double>& used, std::optional<Date> reset, double step = 30) {
    for (const double share : used) {
      clock.advance(step);
      apps.codex.setQuota(share, reset);
      refreshSettled();
    }
  }
  std::string at(double seconds) { return formats.shortTime(clock.now() + seconds, clock.now()); }

  LocalFormats formats{"en_US", "UTC"};
};

TEST_F(QuotaCardTest, ThePaceLineFollowsTheReadingsOfTheLastHour) {
  struct Case {
    const char* what;
    std::vector<double> used;
    double resetIn;  // after the first reading
    std::function<std::optional<std::string>(QuotaCardTest&)> shown;
  };
  const auto nothing = [](QuotaCardTest&) { return std::optional<std::string>(); };
  const Case cases[] = {
      // 1 % a reading (every 30 s) from 44 %: 36 readings to go, 18 minutes.
      {"steady rise",
       {40, 41, 42, 43, 44},
       3 * 3600,
       [](QuotaCardTest& t) { return "이 속도면 " + t.at(18 * 60) + "에 중지 기준 도달"; }},
      {"flat", {40, 40, 40, 40}, 3 * 3600, nothing},
      {"too few", {40, 42}, 3 * 3600, nothing},
      {"falling", {60, 50, 40}, 3 * 3600, nothing},
      {"noisy", {40, 43, 41, 44, 42}, 3 * 3600, nothing},
      {"the reset comes first",
       {40, 40.1, 40.2, 40.3},
       3 * 3600,
       [](QuotaCardTest&) { return std::optional<std::string>("중지 기준 전에 갱신"); }},
      {"at the threshold", {76, 78, 80}, 3 * 3600, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();
    apps.codex.setQuota(std::nullopt, std::nullopt);  // the start's own reading counts for none
    startSettled();
    readings(c.used, clock.now() + c.resetIn);
    EXPECT_EQ(card().pace, c.shown(*this));
  }
}

TEST_F(QuotaCardTest, AResetStartsTheSeriesAgainAndClockJumpsChangeNothingButTheTimeShown) {
  apps.codex.setQuota(std::nullopt, std::nullopt);
  startSettled();
  const Date firstReset = clock.now() + 600;
  readings({70, 72, 74}, firstReset);
  ASSERT_TRUE(card().pace);
  // The window resets: the share falls, and the series starts again from there.
  clock.set(firstReset);
  const Date nextReset = firstReset + 5 * 3600;
  readings({1, 2}, nextReset);
  EXPECT_EQ(card().pace, std::nullopt);
  readings({3}, nextReset);
  EXPECT_EQ(card().pace, "이 속도면 " + at(77 * 30) + "에 중지 기준 도달");

  // The wall clock is set back three hours between two readings: the pace is the same, the
  // moment is told in the new wall time.
  clock.set(clock.now() + -3 * 3600);
  readings({4}, nextReset);
  EXPECT_EQ(card().pace, "이 속도면 " + at(76 * 30) + "에 중지 기준 도달");
  // Forward by nine hours: the reset the readings belong to now lies behind: no forecast until
  // a reading of the new window says more.
  clock.set(clock.now() + 9 * 3600);
  EXPECT_EQ(card().pace, std::nullopt);
  EXPECT_EQ(card().stale, std::nullopt);  // the reading is as old as it was
}

TEST_F(QuotaCardTest, AStaleReadingIsMarkedWithItsAgeAndLosesItsPace) {
  apps.codex.setQuota(std::nullopt, std::nullopt);
  startSettled();
  readings({40, 41, 42}, clock.now() + 3 * 3600);
  ASSERT_TRUE(card().pace);
  EXPECT_EQ(card().stale, std::nullopt);
  EXPECT_EQ(view().redrawIn, 60.0);

  // The machine slept (or the refreshes hung) for a while.
  clock.advance(60);
  EXPECT_EQ(card().stale, std::nullopt);
  clock.advance(1);
  EXPECT_EQ(card().stale, "1분 전 값");
  EXPECT_EQ(card().pace, std::nullopt);
  EXPECT_EQ(card().remaining, "58%");  // still shown as it was read
  EXPECT_EQ(view().redrawIn, 59.0);
  clock.advance(3 * 3600);
  EXPECT_EQ(card().stale, "181분 전 값");
  refreshSettled();
  EXPECT_EQ(card().stale, std::nullopt);
}

TEST_F(QuotaCardTest, TheNotificationEntryTurnsThemOffAndOnAndIsSaved) {
  startSettled();
  EXPECT_EQ(view().notificationsEntry, "알림 끄기");
  PanelActions actions(*engine);
  actions.setNotifications(false);
  EXPECT_EQ(view().notificationsEntry, "알림 켜기");
  EXPECT_FALSE(savedState().notifications);
  EXPECT_NE(perivane::testing::readFile(folder + "/state.json").find("\"notifications\":false"),
            std::string::npos);
  actions.setNotifications(true);
  EXPECT_EQ(view().notificationsEntry, "알림 끄기");
  EXPECT_TRUE(savedState().notifications);
  EXPECT_EQ(perivane::testing::readFile(folder + "/state.json").find("notifications"),
            std::string::npos);
}

// The charts come from the engine's own history: every reading of this application, drawn in its
// window, with the weekly window beside them.
TEST_F(QuotaCardTest, TheChartsAndTheWeeklyWindowFollowTheEnginesReadings) {
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  const Date reset = clock.now() + 4 * 3600;
  startSettled();
  readings({40, 40, 55}, reset);
  clock.advance(30);
  apps.codex.setQuota(60, reset);
  {
    std::lock_guard lock(apps.codex.mutex);
    apps.codex.quota->secondary = 30;
    apps.codex.quota->secondaryReset = clock.now() + 86400;
  }
  refreshSettled();
  const QuotaCardView shown = card();
  // 40 used held for two readings (one sample, two ends), then 55 and 60; the first reading
  // belongs to another window (another reset) and is left out.
  ASSERT_EQ(shown.window.line.size(), 4u);
  EXPECT_EQ(shown.window.line[0].y, 60);
  EXPECT_EQ(shown.window.line[1].y, 60);
  EXPECT_LT(shown.window.line[0].x, shown.window.line[1].x);
  EXPECT_EQ(shown.window.line[2].y, 45);
  EXPECT_EQ(shown.window.line[3].y, 40);
  EXPECT_EQ(shown.window.description.rfind("최근 5시간: 60%에서 40%로 · 중지 기준 20%", 0), 0u)
      << shown.window.description;
  EXPECT_EQ(shown.week.marks.size(), 2u);
  EXPECT_EQ(shown.weekly, "주간 70% 남음 · 갱신 " + formats.resetTime(clock.now() + 86400));
  // The other tab has no readings of its own.
  const QuotaCardView claude = present(readPanel(*engine, Provider::claude), formats).quota;
  EXPECT_TRUE(claude.window.line.empty());
  EXPECT_EQ(claude.weekly, std::nullopt);
}

}  // namespace
}  // namespace perivane::ui
