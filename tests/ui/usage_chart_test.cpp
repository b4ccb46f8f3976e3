// What the quota card's charts show of the usage history: which readings, where, with which
// labels, and the sentence a screen reader gets instead.

#include "ui/usage_chart.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace perivane::ui {
namespace {

constexpr Date kNow = Date::fromUnix(1767607200);  // 2026-01-05T10:00:00Z, a Monday
constexpr double kHour = 3600;

// Positions are fractions of a span: equal up to rounding.
void expectNear(const std::vector<ChartPoint>& actual, const std::vector<ChartPoint>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
    EXPECT_EQ(actual[i].y, expected[i].y) << i;
  }
}

UsageSample sample(double fromHoursAgo, double untilHoursAgo, double left,
                   std::optional<Date> reset, bool stopped = false,
                   Provider provider = Provider::codex) {
  UsageSample s;
  s.provider = provider;
  s.from = kNow + -fromHoursAgo * kHour;
  s.until = kNow + -untilHoursAgo * kHour;
  s.left = left;
  s.reset = reset;
  s.stopped = stopped;
  return s;
}

TEST(UsageChartTest, TheWindowShowsItsOwnReadingsTheThresholdThePaceAndTheReset) {
  const LocalFormats formats("en_US", "UTC");
  const Date reset = kNow + 2 * kHour;  // the window began three hours ago
  const std::vector<UsageSample> samples{
      sample(4, 3.5, 5, kNow + -1 * kHour),              // the window before
      sample(2.5, 2, 60, reset),                         // a stretch of equal readings
      sample(1, 1, 30, reset),                           // one reading
      sample(1, 1, 10, reset, false, Provider::claude),  // the other application
      sample(0.5, 0, 25, reset, true),                   // tasks stopped here
  };
  const engine::Pace pace{engine::Pace::Kind::reachesStop, kNow + 1 * kHour};
  const WindowChart chart = windowChart(samples, Provider::codex, reset, 20, pace, kNow, formats);
  const double hour = 1.0 / 5;
  const std::vector<ChartPoint> line{
      {0.5 * hour, 60}, {1.0 * hour, 60}, {2 * hour, 30}, {2.5 * hour, 25}, {3 * hour, 25}};
  expectNear(chart.line, line);
  expectNear(chart.stops, {{2.5 * hour, 25}});
  expectNear(chart.projection, {{3 * hour, 25}, {4 * hour, 20}});
  EXPECT_EQ(chart.threshold, 20);
  ASSERT_TRUE(chart.now);
  EXPECT_NEAR(*chart.now, 3 * hour, 1e-9);
  EXPECT_EQ(chart.startLabel, "7:00\u202fAM");
  EXPECT_EQ(chart.endLabel, "갱신 12:00\u202fPM");
  EXPECT_EQ(chart.description,
            "최근 5시간: 60%에서 25%로 · 중지 기준 20% · 작업 중지 1회 · 이 속도면 "
            "11:00\u202fAM에 중지 기준 도달 · 갱신 12:00\u202fPM");
}

TEST(UsageChartTest, WithoutAResetOrReadingsTheWindowIsTheLastFiveHours) {
  const LocalFormats formats("en_US", "UTC");
  struct Case {
    const char* what;
    std::vector<UsageSample> samples;
    std::optional<Date> reset;
    std::vector<ChartPoint> line;
    std::string description;
    std::string endLabel = "10:00\u202fAM";
  };
  const Case cases[] = {
      // Nothing to place in time, so no time is formatted (nor locale data loaded for it).
      {"nothing read", {}, std::nullopt, {}, "최근 5시간: 기록 없음 · 중지 기준 20%", ""},
      {"no reset: every reading of the last five hours",
       {sample(6, 5.5, 90, std::nullopt), sample(4, 4, 80, std::nullopt)},
       std::nullopt,
       {{0.2, 80}},
       "최근 5시간: 80%에서 80%로 · 중지 기준 20%"},
      {"a reset that has passed counts as none",
       {sample(1, 0, 70, kNow + -10)},
       kNow + -10,
       {{0.8, 70}, {1, 70}},
       "최근 5시간: 70%에서 70%로 · 중지 기준 20%"},
      {"shares outside 0 to 100 are drawn at the edge",
       {sample(1, 1, 140, std::nullopt), sample(0.5, 0.5, -3, std::nullopt)},
       std::nullopt,
       {{0.8, 100}, {0.9, 0}},
       "최근 5시간: 100%에서 0%로 · 중지 기준 20%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowChart chart =
        windowChart(c.samples, Provider::codex, c.reset, 20, std::nullopt, kNow, formats);
    expectNear(chart.line, c.line);
    EXPECT_TRUE(chart.projection.empty());
    EXPECT_EQ(chart.now, std::nullopt);
    EXPECT_EQ(chart.endLabel, c.endLabel);
    EXPECT_EQ(chart.startLabel.empty(), c.endLabel.empty());
    EXPECT_EQ(chart.description, c.description);
  }
}

TEST(UsageChartTest, TheWeekHasOneMarkPerWindowAtItsLowestAndTheDaysItSpans) {
  const LocalFormats formats("en_US", "UTC");
  const Date monday = kNow + -10 * kHour;  // this day's midnight
  const std::vector<UsageSample> samples{
      sample(8 * 24, 8 * 24, 3, kNow + -8 * 24 * kHour),  // more than a week ago
      sample(30, 29, 70, kNow + -26 * kHour),
      sample(28.5, 28, 15, kNow + -26 * kHour, true),
      sample(6, 6, 55, kNow + -2 * kHour),
      sample(5, 4, 40, kNow + -2 * kHour),
      sample(64, 63, 90, std::nullopt),  // no reset: grouped by the five hours it fell in
      sample(62.5, 62.5, 85, std::nullopt),
  };
  const WeekChart chart = weekChart(samples, Provider::codex, 20, kNow, formats);
  const double span = 7 * 24 * kHour;
  const auto x = [&](Date at) { return (at - (kNow + -span)) / span; };
  const Date unknownMiddle =
      Date::fromUnix((std::floor((kNow + -64 * kHour).unixSeconds / 18000) + 0.5) * 18000);
  const std::vector<WeekMark> marks{{x(unknownMiddle), 85, false},
                                    {x(kNow + -28.5 * kHour), 15, true},
                                    {x(kNow + -4.5 * kHour), 40, false}};
  ASSERT_EQ(chart.marks.size(), marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_NEAR(chart.marks[i].x, marks[i].x, 1e-9) << i;
    EXPECT_EQ(chart.marks[i].lowest, marks[i].lowest) << i;
    EXPECT_EQ(chart.marks[i].stopped, marks[i].stopped) << i;
  }
  ASSERT_EQ(chart.days.size(), 7u);
  EXPECT_EQ(chart.days.back().label, "Mon");
  EXPECT_DOUBLE_EQ(chart.days.back().x, x(monday));
  EXPECT_EQ(chart.days.front().label, "Tue");
  EXPECT_EQ(chart.description, "최근 7일: 5시간 구간 3개 · 가장 낮은 값 15% · 중지된 구간 1개");
  const WeekChart empty = weekChart({}, Provider::codex, 20, kNow, formats);
  EXPECT_EQ(empty.description, "최근 7일: 기록 없음");
  EXPECT_TRUE(empty.days.empty());
}

// The engine folds the windows that are long over; neither chart may tell. A week of readings
// every ten minutes that all differ, for both applications, stops in some windows, a day whose
// readings carry no reset, and a window just over whose reset is not yet five hours past.
TEST(UsageChartTest, FoldingTheWindowsLongOverChangesNeitherChart) {
  const LocalFormats formats("en_US", "UTC");
  const double window = 5 * kHour;
  std::vector<UsageSample> samples;
  for (double t = kWeekSeconds; t >= 0; t -= 600) {
    for (const Provider provider : {Provider::codex, Provider::claude}) {
      const Date at = kNow + -t;
      const double start = std::floor(at.unixSeconds / window) * window;
      UsageSample s;
      s.provider = provider;
      s.from = at;
      s.until = at;
      s.left =
          100 - 90 * (at.unixSeconds - start) / window + (provider == Provider::claude ? 3 : 0);
      if (t < 3 * 24 * kHour || t > 4 * 24 * kHour) s.reset = Date::fromUnix(start + window);
      s.stopped = std::fmod(t, 7 * window) < 600;
      s.resumed = std::fmod(t, 11 * window) < 600;
      samples.push_back(s);
    }
  }
  std::vector<UsageSample> folded = samples;
  foldWindowsBefore(folded, kNow + -window);
  ASSERT_LT(folded.size(), samples.size() / 4);  // the day without resets stays as it is
  for (const Provider provider : {Provider::codex, Provider::claude}) {
    SCOPED_TRACE(std::string(rawValue(provider)));
    EXPECT_EQ(weekChart(folded, provider, 20, kNow, formats),
              weekChart(samples, provider, 20, kNow, formats));
    for (const std::optional<Date> reset :
         {std::optional<Date>(samples.back().reset), std::optional<Date>()}) {
      EXPECT_EQ(windowChart(folded, provider, reset, 20, std::nullopt, kNow, formats),
                windowChart(samples, provider, reset, 20, std::nullopt, kNow, formats));
    }
  }
}

}  // namespace
}  // namespace perivane::ui
