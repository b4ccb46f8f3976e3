#pragma once

#include <functional>
#include <optional>

namespace perivane::ui {

// When a view of the engine draws again: once after each burst of engine changes (one step of a
// refresh brings several), at once when asked, and when the view changes with time alone (a
// reading turning stale, a reset passing). The panel and the tray item each keep one. Main
// thread only.
class RedrawSchedule {
 public:
  // A single-shot timer of the event loop; start() replaces an expiry still pending.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void start(int milliseconds) = 0;
    virtual void stop() = 0;
  };

  // `draw` draws, and tells in how many seconds its view changes with time alone, if ever.
  // The timer's expiry must call expired().
  RedrawSchedule(Timer& timer, std::function<std::optional<double>()> draw);

  // Something the view shows changed: one draw serves the whole burst, at the next turn of the
  // event loop.
  void changed();
  // Draws now (what the user just did is answered without waiting).
  void drawNow();
  void expired();

 private:
  Timer& timer_;
  std::function<std::optional<double>()> draw_;
  bool queued_ = false;
};

}  // namespace perivane::ui
