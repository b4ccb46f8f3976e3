#include "ui/widgets/redraw_timer.hpp"

namespace perivane::ui {

QtRedrawTimer::QtRedrawTimer(QObject* parent, std::function<void()> expired)
    : timer_(new QTimer(parent)) {
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, timer_, std::move(expired));
}

}  // namespace perivane::ui
