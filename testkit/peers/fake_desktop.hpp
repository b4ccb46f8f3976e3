#pragma once

// The fake desktop (tools/fake_desktop: tray watcher and notification daemon) as a harness sees
// it: one JSON command, one JSON answer.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/process/child.hpp"

namespace perivane::testing {

// Generous: the machine is shared, and nothing here is a measurement.
inline constexpr std::chrono::seconds kFakeDesktopDeadline{30};

class FakeDesktop {
 public:
  // `idle` runs while an answer is awaited: a process that the fake desktop calls back (the item
  // lives in the harness itself) passes its event loop's step.
  explicit FakeDesktop(const std::string& folder, std::vector<std::string> options = {},
                       std::function<void()> idle = nullptr);

  nlohmann::json command(const nlohmann::json& request);
  std::vector<std::string> items();
  int registrations();
  // The one registered item, once there is exactly one (and at least `registrations` so far).
  std::optional<std::string> waitForItem(int registrations = 1);
  nlohmann::json properties(const std::string& item);
  // The hash of the item's picture at its largest size.
  std::string picture(const std::string& item);
  nlohmann::json activate(const std::string& item);
  pid_t pid() const { return process_.pid(); }

 private:
  std::function<void()> idle_;
  Child process_;
  nlohmann::json ready_;
};

}  // namespace perivane::testing
