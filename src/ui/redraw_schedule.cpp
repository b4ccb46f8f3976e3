#include "ui/redraw_schedule.hpp"

#include "ui/panel_view.hpp"

namespace perivane::ui {

RedrawSchedule::RedrawSchedule(Timer& timer, std::function<std::optional<double>()> draw)
    : timer_(timer), draw_(std::move(draw)) {}

void RedrawSchedule::changed() {
  if (queued_) return;
  queued_ = true;
  // The draw it brings forward sets the timer for time again.
  timer_.start(0);
}

void RedrawSchedule::drawNow() {
  queued_ = false;
  const std::optional<double> next = draw_();
  if (next) {
    timer_.start(redrawDelayMs(*next));
  } else {
    timer_.stop();
  }
}

void RedrawSchedule::expired() {
  drawNow();
}

}  // namespace perivane::ui
