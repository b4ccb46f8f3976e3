/*
 * Queues steps posted from other threads and runs them on the thread that calls `runQueued` or
 * `runUntil`, timing each one. `mutex_` guards only the queue; the timer callback and the step
 * figures have no lock, so they belong to the pumping thread. A separate latch lets one thread
 * wait for another's signal.
 */
#include "testkit/fakes/hand_pumped_main_thread.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>

namespace perivane::engine::testing {
namespace {

double threadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void HandPumpedMainThread::post(std::function<void()> step) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  arrived_.notify_all();
}

void HandPumpedMainThread::startTimer(double seconds, std::function<void()> tick) {
  interval = seconds;
  tick_ = std::move(tick);
}

std::size_t HandPumpedMainThread::runQueued() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue lets the steps run without the lock, so a step may itself call
    // `post`; what it posts waits for the next call.
    now.swap(steps_);
  }
  for (auto& step : now) runOne(step);
  return now.size();
}

bool HandPumpedMainThread::runUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    runQueued();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // Only a queued step ends this wait early, so whatever makes `done` true must also post a
    // step.
    if (!arrived_.wait_until(lock, deadline, [&] { return !steps_.empty(); })) return false;
  }
}

bool HandPumpedMainThread::waitForStep(double seconds) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return !steps_.empty(); });
}

std::size_t HandPumpedMainThread::queued() {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

void HandPumpedMainThread::fireTimer() {
  if (tick_) tick_();
}

void HandPumpedMainThread::runOne(std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  const double startCpu = threadCpu();
  step();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  longestStep = std::max(longestStep, took);
  longestStepCpu = std::max(longestStepCpu, threadCpu() - startCpu);
  ++stepsRun;
}

void Latch::set() {
  {
    // Set under the lock, so that a waiter cannot find the flag false, miss the notification and
    // then sleep.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool Latch::wait(double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_; });
}

}  // namespace perivane::engine::testing
