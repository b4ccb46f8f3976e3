#pragma once

#include <functional>

namespace perivane::engine {

// The engine's view of the thread that owns its state: the application implements it on its
// event loop, tests implement it by hand and run each step when they choose.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues a step to run on the main thread, in the order posted. Callable from any thread;
  // never runs the step inline.
  virtual void post(std::function<void()> step) = 0;
  // Calls `tick` on the main thread every `seconds`, for as long as the main thread runs.
  virtual void startTimer(double seconds, std::function<void()> tick) = 0;
};

}  // namespace perivane::engine
