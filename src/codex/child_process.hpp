#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace perivane::codex {

// A tool run with pipes on its standard input and output and its standard error on the null
// device. It leads a process group of its own, so that ending it also ends anything it started
// (the npm launcher of `codex` runs the real program as its child). Destroying the object ends
// and reaps the tool; no process or descriptor outlives it.
class ChildProcess {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Starts `path` with `arguments` (no shell). Throws std::system_error when it cannot start.
  // `grace` is how long a tool is given to leave after it was asked to.
  ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
               std::chrono::milliseconds grace);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The reading end of the tool's standard output (non-blocking).
  int output() const { return output_; }

  // Writes all of `bytes`, waiting for room until `deadline`; false when it passed first. A
  // tool that has gone is a std::system_error (EPIPE), never a signal that ends this process.
  bool write(std::string_view bytes, TimePoint deadline);

  // Closes the input, asks a running tool to leave, closes the output, waits up to the grace
  // period, then kills the group and reaps the tool. Safe to call more than once.
  void finish() noexcept;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::chrono::milliseconds grace_;
};

}  // namespace perivane::codex
