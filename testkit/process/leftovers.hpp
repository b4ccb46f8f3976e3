#pragma once

// Finding and ending what a harness's peers left running: every process started inside a sandbox
// carries its mark in its environment, however it was started.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace perivane::testing {

// The running processes of this user whose environment at start held `entry` ("NAME=value"),
// this process excepted.
std::vector<pid_t> processesCarrying(const std::string& entry);

// Ends each process, politely first and for sure after `grace`.
void endProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace);

}  // namespace perivane::testing
