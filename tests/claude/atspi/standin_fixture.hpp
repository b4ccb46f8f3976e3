#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "claude/atspi/atspi_accessibility.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/desktop/accessibility_tree.hpp"
#include "testkit/desktop/atspi_session.hpp"

namespace perivane::testing {

// A session with the stand-in shown and found on the bus.
class StandinFixture : public ::testing::Test {
 protected:
  void start(const std::string& stateJson = "{}", bool withDisplay = true) {
    session_ = std::make_unique<AtspiSession>(withDisplay);
    session_->enableAccessibility();
    pid_ = session_->startStandin(stateJson);
    std::vector<int> apps;
    ASSERT_TRUE(waitUntil(
        [&] {
          apps = ax_.runningApplications(claude::kClaudeBundleIdentifier);
          return !apps.empty();
        },
        std::chrono::seconds(30)))
        << "the stand-in never showed on the bus";
    ASSERT_EQ(apps.front(), pid_);
    app_ = ax_.createApplication(apps.front());
    ax_.setMessagingTimeout(app_, 0.4);
    // The page is ready once its prompt field is in the tree.
    ASSERT_TRUE(waitUntil([&] { return find("Prompt") != nullptr; }, std::chrono::seconds(90)))
        << dump(seen_);
  }

  Seen read() {
    seen_ = snapshot(ax_, app_);
    return seen_;
  }
  const Seen* find(const std::string& label) {
    read();
    return seen_.find([&](const Seen& s) { return s.label() == label; });
  }

  // A local clock time `hours` from now, as the usage line shows it ("7:00 AM").
  static std::string clockIn(int hours) {
    std::time_t t = std::time(nullptr) + hours * 3600;
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%I:%M %p", &local);
    std::string text = buffer;
    if (text[0] == '0') text.erase(0, 1);
    return text;
  }

  // The stand-in counts as Claude only with this switch; it must be set before the backend is made.
  ScopedEnv standinSwitch_{"PERIVANE_CLAUDE_STANDIN", "1"};
  std::unique_ptr<AtspiSession> session_;
  claude::AtspiAccessibility ax_;
  claude::Element app_;
  pid_t pid_ = -1;
  Seen seen_;
};

}  // namespace perivane::testing
