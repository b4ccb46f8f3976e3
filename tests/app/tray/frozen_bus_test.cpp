// Buses that accept and never answer, as a stuck bus daemon does, and a first instance that has
// stopped answering: the program never hangs on them, says so in Korean, and ends on SIGTERM in
// every state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/tray/tray_support.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/desktop/frozen_bus.hpp"

namespace perivane::testing {
namespace {

// Whether the process has its own handler for SIGTERM (then a signal is the program's to serve).
bool catchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGTERM - 1) & 1u) != 0;
  }
  return false;
}

// Whether process `pid` has a connection of its own on the session bus.
bool onTheBus(pid_t pid) {
  const ProcessResult names =
      runProcess({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
                 {}, kDeadline);
  std::istringstream lines(names.out);
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find("\":");
    if (open == std::string::npos) continue;
    const std::string name = line.substr(open + 1, line.rfind('"') - open - 1);
    const ProcessResult owner =
        runProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name},
                   {}, kDeadline);
    if (owner.out.find("uint32 " + std::to_string(pid)) != std::string::npos) return true;
  }
  return false;
}

TEST(FrozenBusTest, AFrozenSystemBusHoldsUpNothingElse) {
  TraySession tray;
  FrozenBus system;
  auto app = tray.home.launch({}, {{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}});
  ASSERT_TRUE(waitUntil([&] { return system.connections() > 0; }, kDeadline)) << app->errors();
  // The tray item, the window and `--status` all go through the session bus.
  ASSERT_TRUE(tray.desktop.waitForItem()) << app->errors();
  EXPECT_TRUE(shownWindowOf(app->pid())) << describeWindows();
  const ProcessResult status = runProcess({kPerivane, "--status"}, tray.home.environment(), 60s);
  EXPECT_EQ(status.exitCode, 0) << status.err;
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kDeadline), 0) << app->errors();
}

TEST(FrozenBusTest, AFrozenSessionBusAtStartIsAKoreanFailureAndSigtermStillEndsTheWait) {
  TraySession tray;
  FrozenBus session;
  auto app = tray.home.launch({}, {{"DBUS_SESSION_BUS_ADDRESS", session.address()}});
  EXPECT_EQ(app->wait(60s), 1);
  EXPECT_EQ(app->errors(), "세션 버스가 응답하지 않아 Perivane을 시작하지 못했습니다\n");

  // While it waits for that bus, SIGTERM ends it at once, as asked.
  auto waiting = tray.home.launch({}, {{"DBUS_SESSION_BUS_ADDRESS", session.address()}});
  ASSERT_TRUE(waitUntil([&] { return session.connections() > 1; }, kDeadline));
  ASSERT_TRUE(catchesSigterm(waiting->pid()));
  waiting->signal(SIGTERM);
  EXPECT_EQ(waiting->wait(kDeadline), 0) << waiting->errors();
  EXPECT_EQ(waiting->errors(), "");
}

TEST(FrozenBusTest, ALaunchWaitingOnAStoppedFirstInstanceEndsOnSigtermAndSaysWhyInKorean) {
  TraySession tray;
  auto first = tray.home.launch();
  ASSERT_TRUE(shownWindowOf(first->pid())) << first->errors() << describeWindows();
  ASSERT_TRUE(tray.desktop.waitForItem()) << first->errors();
  first->signal(SIGSTOP);

  auto second = tray.home.launch();
  ASSERT_TRUE(waitUntil([&] { return onTheBus(second->pid()); }, kDeadline)) << second->errors();
  ASSERT_TRUE(catchesSigterm(second->pid()));
  second->signal(SIGTERM);
  // Ended by the signal, not by its own deadline for the answer (which ends with 1).
  EXPECT_EQ(second->wait(kDeadline), 0) << second->errors();

  // Left to its deadline, it says why, in Korean only.
  auto third = tray.home.launch();
  EXPECT_EQ(third->wait(60s), 1);
  EXPECT_EQ(third->errors(), "실행 중인 Perivane이 응답하지 않습니다: 10초 안에 답이 없습니다\n");
  first->signal(SIGCONT);
  EXPECT_EQ(tray.home.launch()->wait(kDeadline), 0);
  EXPECT_TRUE(first->running());
}

}  // namespace
}  // namespace perivane::testing
