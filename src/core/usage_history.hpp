#pragma once

#include <optional>
#include <vector>

#include "core/date.hpp"
#include "core/provider.hpp"

namespace perivane {

// How long the history file keeps readings.
inline constexpr double kHistorySeconds = 30 * 24 * 3600.0;
// How far back the program holds readings in memory: the week its charts show. A month of
// readings that all differ is some 170,000 samples, 15 MB held for nothing.
inline constexpr double kWeekSeconds = 7 * 24 * 3600.0;

// A stretch of equal readings of one application's usage: what was read from `from` to `until`.
// Percentages are shares left, 0 to 100.
struct UsageSample {
  Provider provider = Provider::codex;
  Date from;
  Date until;
  double left = 0;  // of the 5-hour window
  std::optional<Date> reset;
  std::optional<double> weeklyLeft;
  std::optional<Date> weeklyReset;
  bool stopped = false;  // tasks were stopped at this reading
  bool resumed = false;  // tasks were resumed at this reading

  bool operator==(const UsageSample&) const = default;
};

// Whether `next`, read after `last`, only extends it: the same application and the same figures,
// and nothing done at either.
bool extends(const UsageSample& last, const UsageSample& next);

// Adds a reading to `samples` (in the order they were read, all applications together): it
// extends the application's newest sample when it may, replaces it when it is the same reading
// again (its flags set afterwards), and is appended otherwise. What ended more than kWeekSeconds
// before the reading is dropped. Returns the sample the reading ended in.
const UsageSample& addSample(std::vector<UsageSample>& samples, const UsageSample& reading);

// The 5-hour window a reset ends, as the charts tell windows apart: the reset to the minute, so
// that the same reset read a few seconds apart is one window.
long long windowOf(Date reset);

// Folds each 5-hour window whose reset and readings came before `before` into one sample per
// application: from its first reading to its last, at its lowest share, stopped or resumed if any
// of its readings was, with the last weekly figures. A chart needs no more of a window long over,
// and a week of readings that all differ is some 40,000 samples. An application's newest sample
// and samples without a reset are left as they are; the order is kept. A folded window stays
// until its last reading is a week old, so the week's first mark may be lower than the part of
// the window inside the week.
void foldWindowsBefore(std::vector<UsageSample>& samples, Date before);

}  // namespace perivane
