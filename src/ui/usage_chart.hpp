#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/usage_history.hpp"
#include "engine/pace.hpp"
#include "ui/local_formats.hpp"

namespace perivane::ui {

// A point of a chart: x from 0 (its left edge) to 1 (its right edge), y the share left, 0 to 100.
struct ChartPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ChartPoint&) const = default;
};

// The current 5-hour window of one application: the share left since the window began, the stop
// threshold as a line, the pace as a dashed continuation to the threshold, the reset at the
// right edge. Without a known reset the chart spans the last five hours up to now.
struct WindowChart {
  std::vector<ChartPoint> line;
  std::vector<ChartPoint> stops;       // readings at which tasks were stopped
  std::vector<ChartPoint> projection;  // from the newest reading to where the pace meets the stop
  double threshold = 0;
  std::optional<double> now;  // x of the present moment, when it lies inside
  std::string startLabel;     // the window's first moment
  std::string endLabel;       // "갱신 " and the reset, or the present moment
  std::string description;    // the same as one sentence, for a screen reader
  bool operator==(const WindowChart&) const = default;
};

// The last seven days: one mark per 5-hour window at its lowest share left.
struct WeekMark {
  double x = 0;       // the window's middle
  double lowest = 0;  // its lowest share left
  bool stopped = false;
  bool operator==(const WeekMark&) const = default;
};

struct WeekChart {
  std::vector<WeekMark> marks;
  struct Day {
    double x = 0;  // where the day begins (local midnight)
    std::string label;
    bool operator==(const Day&) const = default;
  };
  std::vector<Day> days;
  double threshold = 0;
  std::string description;
  bool operator==(const WeekChart&) const = default;
};

// `samples` are one application's, oldest first (others are passed over).
WindowChart windowChart(const std::vector<UsageSample>& samples, Provider provider,
                        std::optional<Date> reset, double stopRemaining,
                        const std::optional<engine::Pace>& pace, Date now,
                        const LocalFormats& formats);
WeekChart weekChart(const std::vector<UsageSample>& samples, Provider provider,
                    double stopRemaining, Date now, const LocalFormats& formats);

}  // namespace perivane::ui
