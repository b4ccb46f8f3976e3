// One draw per burst of changes, and the next draw when the view changes with time alone.

#include "ui/redraw_schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace perivane::ui {
namespace {

struct FakeTimer final : RedrawSchedule::Timer {
  void start(int milliseconds) override { armed = milliseconds; }
  void stop() override { armed.reset(); }
  std::optional<int> armed;
};

TEST(RedrawScheduleTest, OneDrawPerBurstAndTheNextWhenTimeChangesTheView) {
  FakeTimer timer;
  int draws = 0;
  std::optional<double> changesIn = 60;
  RedrawSchedule schedule(timer, [&] {
    ++draws;
    return changesIn;
  });

  schedule.changed();
  schedule.changed();
  schedule.changed();
  EXPECT_EQ(timer.armed, 0);
  EXPECT_EQ(draws, 0);
  schedule.expired();
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(timer.armed, 60'050);  // a little after the moment itself

  // A change while the clock runs brings the draw forward; the draw sets the clock again.
  changesIn = 12.5;
  schedule.changed();
  EXPECT_EQ(timer.armed, 0);
  schedule.expired();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(timer.armed, 12'550);

  // The clock's own expiry draws; a view that no longer changes with time stops it.
  changesIn.reset();
  schedule.expired();
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(timer.armed, std::nullopt);

  // Drawing now leaves no draw queued behind it.
  schedule.changed();
  schedule.drawNow();
  EXPECT_EQ(draws, 4);
  schedule.changed();
  EXPECT_EQ(timer.armed, 0);
}

}  // namespace
}  // namespace perivane::ui
