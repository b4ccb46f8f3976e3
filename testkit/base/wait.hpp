#pragma once

// Waiting for a condition with a generous deadline, never for a fixed time.

#include <chrono>
#include <functional>

namespace perivane::testing {

// True once `condition` holds, false when it still does not at the deadline.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace perivane::testing
