// The machine waking from sleep: logind's PrepareForSleep(false) on a private system bus starts a
// refresh at once (the refresh timer is an hour away here, so nothing else could start it);
// without a system bus, or without logind on it, one event line says so and nothing else
// happens.

#include <gtest/gtest.h>

#include "app/shell/app_delegate.hpp"
#include "app/shell/shell_environment.hpp"
#include "app/system_bus.hpp"
#include "engine/engine_support.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/desktop/frozen_bus.hpp"

namespace perivane::app {
namespace {

using engine::testing::FakeConnectors;
using testing::FakeDesktop;
using testing::pumpUntil;
using testing::ShellEnvironment;
using testing::TempDir;

class SleepTest : public ::testing::Test {
 protected:
  SleepTest() { apps.claude.quotaError = "Claude 데스크톱을 실행해주세요"; }
  void launch() {
    AppDelegate::Setup setup;
    setup.model.folder = data.path();
    setup.model.refreshInterval = 3600;
    setup.loginItem = &loginItem;
    delegate = std::make_unique<AppDelegate>(apps, setup);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->model()->busy(); }));
  }
  int opened() {
    std::lock_guard lock(apps.codex.mutex);
    return apps.codex.opened;
  }
  std::vector<std::string> events() { return delegate->model()->events(); }

  TempDir data;
  TempDir config;
  LoginItem loginItem{posixFileSystem(), config / "autostart", "/opt/perivane"};
  FakeConnectors apps;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(SleepTest, WakingFromSleepRefreshesAtOnce) {
  testing::SystemBus system;
  TempDir folder;
  FakeDesktop logind(folder.path(), {"--no-watcher", "--no-notifications", "--logind"},
                     ShellEnvironment::pump);
  launch();
  ASSERT_EQ(opened(), 1);
  // Going to sleep asks for nothing.
  ASSERT_EQ(logind.command({{"cmd", "sleep"}, {"start", true}})["ok"], true);
  ASSERT_EQ(logind.command({{"cmd", "sleep"}, {"start", false}})["ok"], true);
  ASSERT_TRUE(pumpUntil([&] { return opened() == 2 && !delegate->model()->busy(); }));
  ASSERT_EQ(logind.command({{"cmd", "sleep"}, {"start", false}})["ok"], true);
  ASSERT_TRUE(pumpUntil([&] { return opened() == 3 && !delegate->model()->busy(); }));
  EXPECT_EQ(opened(), 3);
  EXPECT_TRUE(events().empty()) << events().front();
}

TEST_F(SleepTest, WithoutASystemBusOrLogindOneEventLineSaysSo) {
  enum class Bus { none, frozen, bare };
  struct Case {
    const char* what;
    Bus bus;
    const char* line;
  };
  for (const Case& c : {Case{"no system bus", Bus::none, kNoSystemBusLine},
                        Case{"a system bus that never answers", Bus::frozen, kNoSystemBusLine},
                        Case{"no logind", Bus::bare, kNoLogindLine}}) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    testing::ScopedEnv missing("DBUS_SYSTEM_BUS_ADDRESS",
                               testing::missingSystemBus(folder).c_str());
    std::optional<testing::SystemBus> system;
    std::optional<testing::FrozenBus> frozen;
    std::optional<testing::ScopedEnv> frozenAddress;
    if (c.bus == Bus::bare) system.emplace();
    if (c.bus == Bus::frozen) {
      frozen.emplace();
      frozenAddress.emplace("DBUS_SYSTEM_BUS_ADDRESS", frozen->address().c_str());
    }
    delegate.reset();
    launch();
    ASSERT_TRUE(pumpUntil([&] { return !events().empty(); }));
    // Another refresh, and a while for anything else to come: still the one line.
    delegate->model()->refresh();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->model()->busy(); }));
    const auto lines = events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    EXPECT_TRUE(delegate->window()->isVisible());
    delegate.reset();
  }
}

}  // namespace
}  // namespace perivane::app
