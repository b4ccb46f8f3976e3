#include "core/child_registry.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace perivane {
namespace {

std::mutex mutex;

std::set<pid_t>& groups() {
  static std::set<pid_t> value;
  return value;
}

}  // namespace

void registerChildGroup(pid_t group) {
  std::lock_guard lock(mutex);
  groups().insert(group);
}

void unregisterChildGroup(pid_t group) {
  std::lock_guard lock(mutex);
  groups().erase(group);
}

void killChildGroups(double seconds) {
  std::lock_guard lock(mutex);
  for (const pid_t group : groups()) ::kill(-group, SIGKILL);
  // A worker about to reap one of them waits for the lock, then finds it reaped already.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (const pid_t group : groups()) {
    while (::waitpid(group, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  groups().clear();
}

}  // namespace perivane
