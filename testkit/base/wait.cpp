/*
 * Polls a condition every 50 ms against the steady clock, which changes of the system time do not
 * move.
 */
#include "testkit/base/wait.hpp"

#include <thread>

namespace perivane::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Tested before the deadline, so a deadline of zero still gets one try.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace perivane::testing
