// One instance per session: later launches bring the running one's window to the front and end.
#include <gtest/gtest.h>

#include "app/tray/codex_scene.hpp"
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

TEST(InstanceTest, FiveLaunchesAtOnceLeaveOneInstance) {
  TraySession tray;
  std::vector<std::unique_ptr<Child>> launches;
  for (int i = 0; i < 5; ++i) launches.push_back(tray.home.launch());
  // Four hand over and end with 0; one stays.
  ASSERT_TRUE(waitUntil(
      [&] {
        int ended = 0;
        for (auto& launch : launches) ended += launch->running() ? 0 : 1;
        return ended == 4;
      },
      kDeadline));
  Child* survivor = nullptr;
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

// One user logged in twice: the second session's instance (its own session bus, display and
// tray) works over the same data folder, and says in its tooltip and its status that another
// session's instance acts.
TEST(InstanceTest, TheSecondSessionOfOneUserSaysItOnlyShows) {
  TraySession first;
  auto owner = first.home.launch();
  ASSERT_TRUE(first.desktop.waitForItem()) << owner->errors();
  const std::string firstBus = first.session.address();
  ASSERT_TRUE(statusWhen(first.home, [](const json&) { return true; })) << owner->errors();

  DesktopSession secondSession(DesktopSession::Options{true, false});
  AppHome secondHome;
  FakeDesktop secondDesktop(secondHome.root());
  auto follower = secondHome.launch({}, {{"XDG_DATA_HOME", first.home.root() + "/data"}});
  const auto item = secondDesktop.waitForItem();
  ASSERT_TRUE(item) << follower->errors();
  const std::string following = "다른 세션의 Perivane이 제어 중이라 이 창은 읽기 전용입니다";
  EXPECT_TRUE(waitUntil(
      [&] {
        return secondDesktop.properties(*item)["ToolTip"].dump().find(following) !=
               std::string::npos;
      },
      kDeadline))
      << secondDesktop.properties(*item).dump();
  const auto shown = statusWhen(secondHome, [](const json&) { return true; });
  ASSERT_TRUE(shown) << follower->errors();
  EXPECT_EQ((*shown)["readOnly"], true);
  EXPECT_EQ((*shown)["note"], following);

  auto firstEnvironment = first.home.environment();
  firstEnvironment["DBUS_SESSION_BUS_ADDRESS"] = firstBus;
  const ProcessResult ownStatus = runProcess({kPerivane, "--status"}, firstEnvironment, kDeadline);
  ASSERT_EQ(ownStatus.exitCode, 0) << ownStatus.err;
  const json own = json::parse(ownStatus.out);
  EXPECT_EQ(own["readOnly"], false);
  EXPECT_EQ(own["note"], nullptr);
  follower->stop();
  owner->stop();
}

}  // namespace
}  // namespace perivane::testing
