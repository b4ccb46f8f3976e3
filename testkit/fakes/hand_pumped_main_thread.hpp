#pragma once

// A main thread that runs the engine's steps only when the harness pumps it, and a timer that
// ticks only when told.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/main_thread.hpp"

namespace perivane::engine::testing {

class HandPumpedMainThread final : public MainThread {
 public:
  void post(std::function<void()> step) override;
  void startTimer(double seconds, std::function<void()> tick) override;

  // Runs the steps queued so far (not those they queue). Returns how many ran.
  std::size_t runQueued();
  // Runs steps as they arrive until `done` holds. False when it still does not hold after a
  // generous real-time limit: only a hung engine gets there.
  bool runUntil(const std::function<bool()>& done, double seconds = 20);
  // Waits (without running anything) until a step is queued.
  bool waitForStep(double seconds = 20);
  std::size_t queued();
  void fireTimer();

  double interval = 0;
  // The longest time one step held this thread, in seconds: on the wall clock, and in CPU time
  // of this thread (which leaves out time the machine gave to other work meanwhile).
  double longestStep = 0;
  double longestStepCpu = 0;
  std::size_t stepsRun = 0;

 private:
  void runOne(std::function<void()>& step);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> steps_;
  std::function<void()> tick_;
};

// A one-way signal between threads; the wait has a generous deadline.
class Latch {
 public:
  void set();
  bool wait(double seconds = 20);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace perivane::engine::testing
