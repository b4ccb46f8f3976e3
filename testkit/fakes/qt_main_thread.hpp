#pragma once

// The engine's main thread on the Qt event loop, for the widget tests, the benchmark and the
// screenshots: steps are posted to the application object and run when the loop runs. The
// refresh timer is kept, not started, so that no refresh arrives unasked; `fireTimer` runs it.
// Header-only so that the kit itself links no Qt: only what already links Qt includes it.

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <utility>

#include "engine/main_thread.hpp"

namespace perivane::ui::testing {

class QtMainThread final : public engine::MainThread {
 public:
  void post(std::function<void()> step) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
  }
  void startTimer(double, std::function<void()> tick) override { tick_ = std::move(tick); }
  void fireTimer() {
    if (tick_) tick_();
  }

 private:
  std::function<void()> tick_;
};

}  // namespace perivane::ui::testing
