// How the program ends, and what it does with input it did not expect.
#include <gtest/gtest.h>

#include "app/tray/tray_support.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/codex_tool.hpp"
#include "testkit/process/leftovers.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::testing {
namespace {

json pendingState() {
  const json policy{
      {"enabled", true}, {"stopRemaining", 20}, {"switchModels", false}, {"rules", json::array()}};
  return {{"codex", policy},
          {"claude", policy},
          {"selected", {"t-1"}},
          {"pending",
           {{"t-1",
             {{"job", {{"id", "t-1"}, {"title", "작업"}, {"status", "stopped"}, {"active", false}}},
              {"selected", true},
              {"state", "attempting"},
              {"resumeAfter", 800000000.0}}}}}};
}

// A `codex` tool in the program's home that takes the usage request and never answers it (nor
// SIGTERM): the program's worker is inside an exchange with a child process when it is told to
// end.
CodexTool stalledCodex(const AppHome& home) {
  CodexTool tool(home.home(), home.root());
  tool.write({{"ignoreTerm", true}, {"on", {{"account/rateLimits/read", json::array()}}}});
  return tool;
}

TEST(LifecycleTest, QuitSigtermAndSigintEndWithZeroNoChildAndTheStateIntact) {
  enum class Way { quit, sigterm, sigint };
  for (const Way way : {Way::quit, Way::sigterm, Way::sigint}) {
    SCOPED_TRACE(static_cast<int>(way));
    TraySession tray;
    tray.home.writeState(pendingState());
    const std::string before = readFile(tray.home.stateFile());
    const CodexTool tool = stalledCodex(tray.home);
    auto app = tray.home.launch({}, tool.environment());
    const auto item = tray.desktop.waitForItem();
    ASSERT_TRUE(item) << app->errors();
    ASSERT_TRUE(waitUntil(
        [&] {
          return readFile(tool.recordPath()).find("account/rateLimits/read") != std::string::npos;
        },
        kDeadline));
    const std::vector<pid_t> children = childrenOf(app->pid());
    ASSERT_FALSE(children.empty());

    switch (way) {
      case Way::quit:
        ASSERT_EQ(
            tray.desktop.command({{"cmd", "click"}, {"item", *item}, {"label", "종료"}})["ok"],
            true);
        break;
      case Way::sigterm:
        app->signal(SIGTERM);
        break;
      case Way::sigint:
        app->signal(SIGINT);
        break;
    }
    // The worker winds down within its exchange deadline, ending the tool it runs.
    EXPECT_EQ(app->wait(60s), 0) << app->errors();
    for (const pid_t child : children) EXPECT_TRUE(processEnded(child)) << child;
    EXPECT_EQ(readFile(tray.home.stateFile()), before);
    EXPECT_TRUE(waitUntil([&] { return tray.desktop.items().empty(); }, kDeadline));
  }
}

// The tool the program starts gets neither the desktop's tokens for this launch (it could take
// the window's focus with them) nor the data folder's lock (it would keep the lock after the
// program has ended).
TEST(LifecycleTest, AChildInheritsNeitherTheLaunchsTokensNorTheLock) {
  TraySession tray;
  CodexTool tool(tray.home.home(), tray.home.root());
  tool.write({{"onStart",
               {{{"recordEnv", "XDG_ACTIVATION_TOKEN"}},
                {{"recordEnv", "DESKTOP_STARTUP_ID"}},
                {{"recordEnv", "PERIVANE_PASSED"}},
                {{"recordFds", true}}}}});
  const std::string record = tool.recordPath();
  Environment changes = tool.environment();
  changes.insert({{"XDG_ACTIVATION_TOKEN", "token-of-this-launch"},
                  {"DESKTOP_STARTUP_ID", "id-of-this-launch"},
                  {"PERIVANE_PASSED", "yes"}});
  auto app = tray.home.launch({}, changes);
  ASSERT_TRUE(
      waitUntil([&] { return readFile(record).find("fds ") != std::string::npos; }, kDeadline))
      << app->errors();
  const std::string seen = readFile(record);
  EXPECT_NE(seen.find("env XDG_ACTIVATION_TOKEN unset"), std::string::npos) << seen;
  EXPECT_NE(seen.find("env DESKTOP_STARTUP_ID unset"), std::string::npos) << seen;
  EXPECT_NE(seen.find("env PERIVANE_PASSED=yes"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("perivane.lock"), std::string::npos) << seen;
  EXPECT_TRUE(std::filesystem::exists(tray.home.root() + "/data/Perivane/perivane.lock"));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kDeadline), 0) << app->errors();
}

TEST(LifecycleTest, GarbageActivationsFromAnotherProcessAreRefusedOrIgnored) {
  TraySession tray;
  auto app = tray.home.launch();
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << app->errors();
  const auto window = shownWindowOf(app->pid());
  ASSERT_TRUE(window) << describeWindows();
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  ASSERT_TRUE(waitForMapped(*window, false));

  // Calls with another signature, sent as they are; then well-formed calls with values of the
  // wrong kind or size, which GDBus writes from its text form.
  const std::vector<std::string> raw{"/usr/bin/dbus-send", "--session", "--print-reply",
                                     "--dest=io.perivane.Perivane", "/io/perivane/Perivane"};
  const std::vector<std::string> typed{"/usr/bin/gdbus",
                                       "call",
                                       "--session",
                                       "--dest",
                                       "io.perivane.Perivane",
                                       "--object-path",
                                       "/io/perivane/Perivane",
                                       "--method"};
  struct Case {
    std::vector<std::string> command;
    bool accepted;
  };
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string longToken(100000, 'x');
  const Case cases[] = {
      {with(raw, {"org.freedesktop.Application.Activate", "string:garbage"}), false},
      {with(raw, {"org.freedesktop.Application.Activate", "int32:7", "int32:8"}), false},
      {with(raw, {"org.freedesktop.Application.Activate"}), false},
      {with(raw, {"org.freedesktop.Application.Quit"}), false},
      {with(raw, {"org.freedesktop.Application.Activate", "dict:string:string:a,b"}), false},
      {with(typed, {"org.freedesktop.Application.Activate",
                    "{'desktop-startup-id': <5>, 'activation-token': <[true]>}"}),
       true},
      {with(typed, {"org.freedesktop.Application.Activate",
                    "{'desktop-startup-id': <'" + longToken + "'>}"}),
       true},
      {with(typed, {"org.freedesktop.Application.ActivateAction", "nothing", "[<1>]", "{}"}), true},
      {with(typed, {"org.freedesktop.Application.Open", "['file:///etc/passwd']", "{}"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[c.command[0] == raw[0] ? 5 : 8]);
    const ProcessResult result = runProcess(c.command, {}, kDeadline);
    EXPECT_EQ(result.exitCode == 0, c.accepted) << result.err;
    EXPECT_TRUE(app->running());
  }
  // The accepted ones showed the window; none of their values was taken for a startup id.
  EXPECT_TRUE(waitForMapped(*window, true));
  EXPECT_EQ(windowState(*window)["startupId"], "");
  // And it still answers a proper activation.
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, false));
  auto again = tray.home.launch();
  EXPECT_EQ(again->wait(kDeadline), 0);
  EXPECT_TRUE(waitForMapped(*window, true));
}

TEST(LifecycleTest, AnUnusableDataFolderAtStartStillRunsTheProgram) {
  TraySession tray;
  // The data folder's place is taken by a file: nothing can be read or saved there.
  writeFile(tray.home.root() + "/blocked", "");
  auto app = tray.home.launch({}, {{"XDG_DATA_HOME", tray.home.root() + "/blocked"}});
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << app->errors();
  EXPECT_TRUE(shownWindowOf(app->pid())) << describeWindows();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kDeadline), 0);
  EXPECT_EQ(readFile(tray.home.root() + "/blocked"), "");
}

TEST(LifecycleTest, WithoutADisplayItSaysSoAndEnds) {
  AppHome home;
  const ProcessResult result = runProcess(
      {kPerivane},
      [&] {
        auto environment = home.environment();
        environment["DISPLAY"] = "\x01unset";
        environment["WAYLAND_DISPLAY"] = "\x01unset";
        environment["QT_QPA_PLATFORM"] = "\x01unset";
        return environment;
      }(),
      kDeadline);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.err,
      "화면에 연결할 수 없어 Perivane을 시작하지 못했습니다 (DISPLAY 또는 WAYLAND_DISPLAY 없음)\n");
}

}  // namespace
}  // namespace perivane::testing
