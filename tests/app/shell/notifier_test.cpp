// Desktop notifications from the shell in this process, recorded by the fake desktop's
// notification daemon: what the guard did becomes one Notify call each, "열기" brings the window
// back, nothing is sent while they are off, and a daemon that is gone holds up nothing.

#include <gtest/gtest.h>

#include "app/shell/app_delegate.hpp"
#include "app/shell/shell_environment.hpp"
#include "engine/engine_support.hpp"

namespace perivane::app {
namespace {

using engine::testing::FakeConnectors;
using engine::testing::task;
using nlohmann::json;
using testing::pumpUntil;
using testing::ShellEnvironment;
using testing::TempDir;

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() {
    apps.codex.setTasks({task("a", "문서 정리", true), task("b", "B", true)});
    apps.codex.setQuota(85, Date::fromUnix(1'800'010'000));
    apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  }
  void startWith(bool notifications) {
    Preferences prefs;
    prefs.codex.enabled = true;
    prefs.codex.switchModels = false;
    prefs.notifications = notifications;
    writeStateFile(posixFileSystem(), data.path(), prefs);
    AppDelegate::Setup setup;
    setup.model.folder = data.path();
    setup.loginItem = &loginItem;
    delegate = std::make_unique<AppDelegate>(apps, setup);
    delegate->applicationDidFinishLaunching();
    delegate->model()->observeNotices([this](const engine::Notice&) { ++notices; });
  }
  json recorded() {
    return ShellEnvironment::desktop().command({{"cmd", "notifications"}})["notifications"];
  }

  TempDir data;
  TempDir config;
  LoginItem loginItem{posixFileSystem(), config / "autostart", "/opt/perivane"};
  FakeConnectors apps;
  std::unique_ptr<AppDelegate> delegate;
  int notices = 0;
};

TEST_F(NotifierTest, AStopIsToldOnceAndItsOpenActionBringsTheWindowBack) {
  const std::size_t before = recorded().size();
  startWith(true);
  ASSERT_TRUE(pumpUntil([&] { return recorded().size() == before + 1; }));
  const json sent = recorded().back();
  EXPECT_EQ(sent["appName"], "Perivane");
  EXPECT_EQ(sent["replacesId"], 0);
  EXPECT_EQ(sent["appIcon"], "perivane");
  EXPECT_EQ(sent["summary"], "ChatGPT 작업 2개 중지");
  EXPECT_EQ(sent["body"].get<std::string>().rfind("5시간 중지 기준 도달 · ", 0), 0u);
  EXPECT_EQ(sent["actions"], (json{"open", "열기"}));
  EXPECT_EQ(sent["hints"]["desktop-entry"], "io.perivane.Perivane");
  EXPECT_EQ(sent["hints"]["urgency"], 1);
  EXPECT_EQ(delegate->notifier()->sent(), 1);

  PanelWindow& window = *delegate->window();
  ASSERT_TRUE(pumpUntil([&] { return window.shown(); }));
  delegate->toggleWindow();
  ASSERT_FALSE(window.shown());
  const auto id = sent["id"].get<unsigned>();
  // Clicks on another program's notification, or on another action, change nothing.
  ShellEnvironment::desktop().command({{"cmd", "invoke"}, {"id", id + 1000}, {"action", "open"}});
  ShellEnvironment::desktop().command({{"cmd", "invoke"}, {"id", id}, {"action", "other"}});
  ShellEnvironment::desktop().command({{"cmd", "token"}, {"id", id}, {"token", "token-7"}});
  ShellEnvironment::desktop().command({{"cmd", "invoke"}, {"id", id}, {"action", "open"}});
  ASSERT_TRUE(pumpUntil([&] { return window.shown(); }));

  // The tasks are stopped now; later cycles have nothing to tell.
  delegate->model()->refresh();
  ASSERT_TRUE(pumpUntil([&] { return !delegate->model()->busy(); }));
  EXPECT_EQ(recorded().size(), before + 1);
}

TEST_F(NotifierTest, WhileTheyAreOffNothingIsSent) {
  const std::size_t before = recorded().size();
  startWith(false);
  ASSERT_TRUE(pumpUntil([&] { return notices == 1 && !delegate->model()->busy(); }));
  EXPECT_EQ(delegate->notifier()->sent(), 0);
  EXPECT_EQ(recorded().size(), before);

  // Turned on in the settings, the next notice is sent.
  delegate->model()->setNotifications(true);
  apps.codex.setTasks({task("c", "C", true)});
  delegate->model()->refresh();
  ASSERT_TRUE(pumpUntil([&] { return recorded().size() == before + 1; }));
  EXPECT_EQ(recorded().back()["summary"], "ChatGPT 작업 1개 중지");
}

// A daemon that leaves the bus: the call fails at once and is given up; the program goes on and
// sends again once a daemon is back.
TEST_F(NotifierTest, ADaemonThatIsGoneHoldsUpNothing) {
  ASSERT_EQ(ShellEnvironment::desktop().command({{"cmd", "vanish-notifications"}})["ok"], true);
  const std::size_t before = recorded().size();
  startWith(true);
  ASSERT_TRUE(pumpUntil([&] { return notices == 1 && !delegate->model()->busy(); }));
  ASSERT_TRUE(pumpUntil([&] { return delegate->notifier()->sent() == 1; }));
  EXPECT_TRUE(delegate->window()->isVisible());

  ASSERT_EQ(ShellEnvironment::desktop().command({{"cmd", "appear-notifications"}})["ok"], true);
  apps.codex.setTasks({task("c", "C", true)});
  delegate->model()->refresh();
  ASSERT_TRUE(pumpUntil([&] { return recorded().size() == before + 1; }));
}

// Only a daemon that reads the body as markup gets it escaped; it is asked once, before the
// first notification, and what comes meanwhile waits for the answer.
TEST_F(NotifierTest, TheBodyIsEscapedOnlyForADaemonThatReadsMarkup) {
  testing::FakeDesktop& desktop = ShellEnvironment::desktop();
  startWith(false);  // the program's own notifier sends nothing
  struct Case {
    json capabilities;
    std::string body;
  };
  const Case cases[] = {
      {json{"actions", "body"}, "R&D <b>x</b> 작업"},
      {json{"actions", "body", "body-markup"}, "R&amp;D &lt;b&gt;x&lt;/b&gt; 작업"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.dump());
    const int asked = desktop.command({{"cmd", "capabilities"}, {"list", c.capabilities}})["calls"];
    const std::size_t before = recorded().size();
    Notifier notifier(*delegate->model());
    for (int i = 0; i < 3; ++i) notifier.show({"요약", "R&D <b>x</b> 작업", false});
    ASSERT_TRUE(pumpUntil([&] { return recorded().size() == before + 3; }));
    for (std::size_t i = before; i < before + 3; ++i) EXPECT_EQ(recorded()[i]["body"], c.body);
    EXPECT_EQ(desktop.command({{"cmd", "capabilities"}})["calls"], asked + 1);
  }
  desktop.command({{"cmd", "capabilities"}, {"list", json{"actions", "body"}}});
}

}  // namespace
}  // namespace perivane::app
