#include <gtest/gtest.h>

#include <iostream>

#include "claude/atspi/atspi_accessibility.hpp"
#include "claude/atspi/snapshot_support.hpp"
#include "support/atspi_session.hpp"

namespace perivane::testing {

TEST(Explore, Dump) {
  AtspiSession session;
  session.enableAccessibility();
  const pid_t pid = session.startStandin();
  claude::AtspiAccessibility ax;
  std::vector<int> apps;
  ASSERT_TRUE(waitUntil(
      [&] {
        apps = ax.runningApplications(claude::kClaudeBundleIdentifier);
        return !apps.empty();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(apps[0], pid);
  auto app = ax.createApplication(apps[0]);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto before = ax.requestCount();
  Seen bulk = snapshot(ax, app);
  std::cout << "bulk=" << ax.snapshotIsBulk() << " requests " << ax.requestCount() - before
            << " nodes " << bulk.size() << "\n";
  std::cout << dump(bulk);
  before = ax.requestCount();
  Seen walk = readSeen(ax, app);
  std::cout << "walk requests " << ax.requestCount() - before << " nodes " << walk.size() << "\n";
  EXPECT_EQ(bulk, walk) << dump(walk);
}

}  // namespace perivane::testing
