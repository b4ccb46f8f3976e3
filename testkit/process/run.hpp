#pragma once

// Runs a program to completion: its output and errors captured, killed at a deadline, reaped.

#include <chrono>
#include <string>
#include <vector>

#include "testkit/process/child.hpp"

namespace perivane::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or the deadline
  bool timedOut = false;
  std::string out;
  std::string err;
};

// `environment` is laid over this process's (kUnset removes a variable).
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const Environment& environment = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace perivane::testing
