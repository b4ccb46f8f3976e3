#include "core/child_environment.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace perivane {
namespace {

// Set by the desktop for the one launch of this program.
constexpr std::string_view kLaunchTokens[] = {"XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID="};

struct Snapshot {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  void take() {
    entries.clear();
    pointers.clear();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      bool token = false;
      for (const std::string_view prefix : kLaunchTokens) token = token || text.starts_with(prefix);
      if (!token) entries.emplace_back(text);
    }
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

Snapshot fixed;
std::atomic<bool> isFixed{false};

}  // namespace

void fixChildEnvironment() {
  if (isFixed.load()) return;
  fixed.take();
  isFixed.store(true);
}

char* const* childEnvironment() {
  if (isFixed.load()) return fixed.pointers.data();
  thread_local Snapshot current;
  current.take();
  return current.pointers.data();
}

}  // namespace perivane
