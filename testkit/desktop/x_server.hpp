#pragma once

// An X server (Xvfb) of its own, on a display it picks itself, apart from any session's: for a
// program's windows that must not share a display with the peers'. Stopped on destruction.

#include <sys/types.h>

#include <string>

#include "testkit/process/child.hpp"

namespace perivane::testing {

class XServer {
 public:
  // `screen` as Xvfb takes it: width x height x depth.
  explicit XServer(bool ownGroup = false, const std::string& screen = "1280x1024x24");

  const std::string& display() const { return display_; }
  pid_t pid() const { return process_.pid(); }

 private:
  Child process_;
  std::string display_;
};

}  // namespace perivane::testing
