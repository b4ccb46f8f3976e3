/*
 * Computes the two usage charts as plain data: points scaled to the chart's width, labels, and a
 * sentence saying the same. windowChart fixes the time span first, then clips the samples to it,
 * and derives the projection and the description from the resulting line. weekChart groups samples
 * into windows by an integer key, keeps the lowest share of each, and sorts the marks by position
 * before describing them. Both rely on the helpers below to keep coordinates and shares in range.
 */
#include "ui/usage_chart.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "ui/panel_view.hpp"
#include "ui/texts.hpp"

namespace perivane::ui {
namespace {

double clamp01(double x) {
  return std::clamp(x, 0.0, 1.0);
}

// Limits a share to 0 to 100 and reads a non-finite one as 0. The check comes first because clamp
// would pass NaN through.
double share(double value) {
  return std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
}

// Rounds down, so 19.9 reads as 19% and never shows more than is left.
std::string percent(double value) {
  return wholeNumber(std::floor(share(value))) + "%";
}

// Two missing resets match, a missing and a known one do not. The slack lets readings of one
// window match although their reset times differ slightly.
bool sameWindow(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (!a || !b) return !a && !b;
  return std::fabs(*a - *b) <= engine::kSameWindowSlack;
}

}  // namespace

WindowChart windowChart(const std::vector<UsageSample>& samples, Provider provider,
                        std::optional<Date> reset, double stopRemaining,
                        const std::optional<engine::Pace>& pace, Date now,
                        const LocalFormats& formats) {
  WindowChart chart;
  chart.threshold = share(stopRemaining);
  // A reset that has already passed is treated like an unknown one, and the span then ends at the
  // present.
  const bool resetAhead = reset && *reset > now;
  const Date end = resetAhead ? *reset : now;
  // With a reset at 18:00 the five-hour span begins at 13:00, and a present of 15:00 lies at x =
  // 0.4.
  const Date begin = end + -engine::kWindowSeconds;
  const auto x = [&](Date at) { return clamp01((at - begin) / engine::kWindowSeconds); };
  if (resetAhead) chart.now = x(now);

  std::optional<double> first;
  std::optional<double> last;
  for (const UsageSample& sample : samples) {
    if (sample.provider != provider || sample.until < begin || sample.from > now) continue;
    // With a known reset only this window's readings count; another window's share is not this
    // one's.
    if (resetAhead && !sameWindow(sample.reset, reset)) continue;
    const double y = share(sample.left);
    // A sample covers a stretch of time with one share, so it is drawn as a level piece, cut at
    // the span's start and at the present.
    const ChartPoint start{x(std::max(sample.from, begin)), y};
    chart.line.push_back(start);
    const ChartPoint finish{x(std::min(sample.until, now)), y};
    // A sample without width adds a single point instead of two equal ones.
    if (finish.x > start.x) chart.line.push_back(finish);
    if (sample.stopped) chart.stops.push_back(start);
    if (!first) first = y;
    last = y;
  }
  // An empty window gets no times: a program that has read nothing yet need not load the
  // locale's calendar and zone data for a frame with nothing in it.
  if (resetAhead || !chart.line.empty()) {
    chart.startLabel = formats.timeOfDay(begin);
    chart.endLabel =
        resetAhead ? text::kResetPrefix + formats.timeOfDay(end) : formats.timeOfDay(now);
  }
  // The projection needs a pace that meets the threshold after now and within the span, and a last
  // share still above the threshold. A line with points means last is set, so reading it here is
  // valid.
  if (!chart.line.empty() && pace && pace->kind == engine::Pace::Kind::reachesStop &&
      pace->at > now && pace->at <= end && *last > chart.threshold) {
    chart.projection = {{x(now), *last}, {x(pace->at), chart.threshold}};
  }

  chart.description = text::kChartWindowPrefix;
  if (!first) {
    chart.description += text::kChartNoReadings;
  } else {
    chart.description += percent(*first) + text::kChartFrom + percent(*last) + text::kChartTo;
  }
  chart.description +=
      text::kStatusSeparator + std::string(text::kChartThreshold) + percent(chart.threshold);
  if (!chart.stops.empty()) {
    chart.description += text::kStatusSeparator + std::string(text::kChartStopsPrefix) +
                         std::to_string(chart.stops.size()) + text::kChartStopsSuffix;
  }
  if (!chart.projection.empty()) {
    chart.description += text::kStatusSeparator + paceText(*pace, now, formats);
  }
  if (resetAhead) chart.description += text::kStatusSeparator + chart.endLabel;
  return chart;
}

WeekChart weekChart(const std::vector<UsageSample>& samples, Provider provider,
                    double stopRemaining, Date now, const LocalFormats& formats) {
  WeekChart chart;
  chart.threshold = share(stopRemaining);
  const Date begin = now + -kWeekSeconds;
  const auto x = [&](Date at) { return clamp01((at - begin) / kWeekSeconds); };

  // The windows, by their reset rounded to the minute; readings without a reset by the 5-hour
  // stretch they fell in.
  struct Window {
    Date middle;
    double lowest = 100;
    bool stopped = false;
  };
  std::map<long long, Window> windows;
  for (const UsageSample& sample : samples) {
    if (sample.provider != provider || sample.until < begin || sample.from > now) continue;
    long long key = 0;
    Date middle;
    if (sample.reset) {
      key = windowOf(*sample.reset);
      // Half a window before the reset is the window's middle: a reset at 18:00 puts the mark at
      // 15:30.
      middle = *sample.reset + -engine::kWindowSeconds / 2;
    } else {
      key = static_cast<long long>(std::floor(sample.from.unixSeconds / engine::kWindowSeconds));
      middle = Date::fromUnix((static_cast<double>(key) + 0.5) * engine::kWindowSeconds);
      // Apart from the keys of windows with a reset.
      key = -1 - key;
    }
    // The first sample of a key sets the window's middle. Later ones find the entry and only lower
    // its share or mark it stopped.
    auto [it, added] = windows.try_emplace(key, Window{middle});
    it->second.lowest = std::min(it->second.lowest, share(sample.left));
    it->second.stopped = it->second.stopped || sample.stopped;
  }
  std::vector<WeekMark> marks;
  for (const auto& [key, window] : windows) {
    // A window that straddles the left edge may have its middle before the week began; x then
    // places it on the edge.
    marks.push_back({x(window.middle), window.lowest, window.stopped});
  }
  // The map is ordered by key, which is not time order: negative keys come first, and among them
  // the later stretch has the smaller key.
  std::sort(marks.begin(), marks.end(), [](const WeekMark& a, const WeekMark& b) {
    return a.x != b.x ? a.x < b.x : a.lowest < b.lowest;
  });
  chart.marks = std::move(marks);

  // Days only around marks, for the same reason as the window's times.
  if (!chart.marks.empty()) {
    // Starting a day in gives the first midnight after the left edge: from Tuesday 15:00 to
    // Wednesday 15:00, then back to Wednesday 0:00. Each step adds 36 hours to land near the next
    // day's noon, so days of 23 or 25 hours are neither skipped nor repeated.
    for (Date day = formats.startOfDay(begin + 24 * 3600.0); day <= now;
         day = formats.startOfDay(day + 36 * 3600.0)) {
      chart.days.push_back({x(day), formats.weekday(day)});
    }
  }

  chart.description = text::kChartWeekPrefix;
  if (chart.marks.empty()) {
    chart.description += text::kChartNoReadings;
  } else {
    const auto lowest =
        std::min_element(chart.marks.begin(), chart.marks.end(),
                         [](const WeekMark& a, const WeekMark& b) { return a.lowest < b.lowest; });
    const auto stopped = std::count_if(chart.marks.begin(), chart.marks.end(),
                                       [](const WeekMark& mark) { return mark.stopped; });
    chart.description += text::kChartWindowsPrefix + std::to_string(chart.marks.size()) +
                         text::kChartWindowsSuffix + text::kStatusSeparator + text::kChartLowest +
                         percent(lowest->lowest);
    if (stopped > 0) {
      chart.description += text::kStatusSeparator + std::string(text::kChartStoppedWindowsPrefix) +
                           std::to_string(stopped) + text::kChartStoppedWindowsSuffix;
    }
  }
  return chart;
}

}  // namespace perivane::ui
