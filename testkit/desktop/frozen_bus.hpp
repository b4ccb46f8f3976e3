#pragma once

// A bus that has stopped answering, as a stuck bus daemon does: a Unix socket that takes every
// connection and then never reads or writes. It counts what it has taken. Everything is closed on
// destruction.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testkit/base/temp_dir.hpp"

namespace perivane::testing {

class FrozenBus {
 public:
  FrozenBus();
  ~FrozenBus();
  FrozenBus(const FrozenBus&) = delete;
  FrozenBus& operator=(const FrozenBus&) = delete;

  std::string address() const { return "unix:path=" + path_; }
  int connections() const { return count_.load(); }

 private:
  void take();

  TempDir folder_;
  std::string path_;
  int listener_ = -1;
  int stop_ = -1;
  std::vector<int> taken_;
  std::atomic<int> count_{0};
  std::thread thread_;
};

}  // namespace perivane::testing
