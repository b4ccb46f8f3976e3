#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "ui/redraw_schedule.hpp"

namespace perivane::ui {

// A redraw schedule's timer on the Qt event loop: a single-shot QTimer, child of `parent`, that
// calls `expired` when it runs out.
class QtRedrawTimer final : public RedrawSchedule::Timer {
 public:
  QtRedrawTimer(QObject* parent, std::function<void()> expired);

  void start(int milliseconds) override { timer_->start(milliseconds); }
  void stop() override { timer_->stop(); }
  QTimer* timer() const { return timer_; }

 private:
  QTimer* timer_;
};

}  // namespace perivane::ui
