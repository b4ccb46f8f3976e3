// One instance per session: later launches bring the running one's window to the front and end.
#include <gtest/gtest.h>

#include "app/tray/tray_support.hpp"

namespace perivane::testing {
namespace {

TEST(InstanceTest, ASecondLaunchBringsTheWindowOfTheFirstToTheFrontAndEnds) {
  TraySession tray;
  auto first = tray.home.launch();
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << first->errors();
  const auto window = shownWindowOf(first->pid());
  ASSERT_TRUE(window) << describeWindows();
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  ASSERT_TRUE(waitForMapped(*window, false));

  // The launcher's startup id travels to the first instance, whose window takes it over.
  auto second = tray.home.launch({}, {{"DESKTOP_STARTUP_ID", "launcher-1_TIME4242"}});
  EXPECT_EQ(second->wait(kDeadline), 0);
  EXPECT_EQ(second->errors(), "");
  EXPECT_TRUE(waitForMapped(*window, true));
  EXPECT_EQ(windowState(*window)["top"], true);
  EXPECT_EQ(windowState(*window)["startupId"], "launcher-1_TIME4242");
  EXPECT_TRUE(first->running());
  EXPECT_EQ(windowsOf(0), std::vector<unsigned long>{*window});

  // Hidden or minimised, the window comes back as well.
  EXPECT_EQ(closeWindow(*window), "hidden");
  auto third = tray.home.launch();
  EXPECT_EQ(third->wait(kDeadline), 0);
  EXPECT_TRUE(waitForMapped(*window, true));

  // The command-line modes never take part.
  const ProcessResult selfTest = runProcess({kPerivane, "--self-test"}, tray.home.environment());
  EXPECT_EQ(selfTest.exitCode, 0);
  EXPECT_TRUE(first->running());
}

TEST(InstanceTest, AfterTheFirstIsKilledANewLaunchTakesOverAtOnce) {
  TraySession tray;
  auto first = tray.home.launch();
  ASSERT_TRUE(shownWindowOf(first->pid())) << first->errors() << describeWindows();
  // Fully up, tray item included: on a loaded machine the window can show before the item is
  // registered, and a later count would then miss it.
  ASSERT_TRUE(tray.desktop.waitForItem()) << first->errors();
  first->signal(SIGKILL);
  ASSERT_EQ(first->wait(kDeadline), -1);

  auto next = tray.home.launch();
  const auto window = shownWindowOf(next->pid());
  ASSERT_TRUE(window) << next->errors() << describeWindows();
  EXPECT_TRUE(next->running());
  // It registers its own item with the tray.
  EXPECT_TRUE(waitUntil([&] { return tray.desktop.registrations() == 2; }, kDeadline));
}

TEST(InstanceTest, AFirstInstanceThatDoesNotAnswerGivesAClearFailureNotAHang) {
  TraySession tray;
  auto first = tray.home.launch();
  const auto window = shownWindowOf(first->pid());
  ASSERT_TRUE(window) << first->errors() << describeWindows();
  first->signal(SIGSTOP);
  auto second = tray.home.launch();
  EXPECT_EQ(second->wait(60s), 1);
  EXPECT_EQ(second->errors().rfind("실행 중인 Perivane이 응답하지 않습니다: ", 0), 0u)
      << second->errors();
  // Woken up, the first one is still the one instance and answers again.
  first->signal(SIGCONT);
  EXPECT_EQ(tray.home.launch()->wait(kDeadline), 0);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(windowsOf(0), std::vector<unsigned long>{*window});
}

TEST(InstanceTest, FiveLaunchesAtOnceLeaveOneInstance) {
  TraySession tray;
  std::vector<std::unique_ptr<LineProcess>> launches;
  for (int i = 0; i < 5; ++i) launches.push_back(tray.home.launch());
  // Four hand over and end with 0; one stays.
  ASSERT_TRUE(waitUntil(
      [&] {
        int ended = 0;
        for (auto& launch : launches) ended += launch->running() ? 0 : 1;
        return ended == 4;
      },
      kDeadline));
  LineProcess* survivor = nullptr;
  for (auto& launch : launches) {
    if (launch->running()) {
      survivor = launch.get();
    } else {
      EXPECT_EQ(launch->wait(0ms), 0) << launch->errors();
    }
  }
  ASSERT_NE(survivor, nullptr);
  const auto window = shownWindowOf(survivor->pid());
  ASSERT_TRUE(window) << describeWindows();
  EXPECT_EQ(windowsOf(0), std::vector<unsigned long>{*window});
  EXPECT_TRUE(tray.desktop.waitForItem());
  EXPECT_EQ(tray.desktop.registrations(), 1);
}

}  // namespace
}  // namespace perivane::testing
