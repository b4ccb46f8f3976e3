// `perivane --status` against the program running on a private desktop: one line of JSON from
// the running instance, a clear failure without one, and its deadline against one that hangs.
#include <gtest/gtest.h>

#include "app/tray/codex_scene.hpp"

namespace perivane::testing {
namespace {

TEST(StatusTest, TheRunningInstanceAnswersWithOneLineOfJson) {
  TraySession tray;
  CodexScene codex(tray.home, 30, runningConversations());
  auto app = tray.home.launch({}, codex.environment());
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << app->errors();
  const auto window = shownWindowOf(app->pid());
  ASSERT_TRUE(window) << describeWindows();
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  ASSERT_TRUE(waitForMapped(*window, false));

  const auto shown = statusWhen(tray.home, [](const json& s) {
    return s["apps"]["codex"]["remaining"] == 70 && s["busy"] == false;
  });
  ASSERT_TRUE(shown) << app->errors();
  const ProcessResult result = status(tray.home);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
  const json parsed = json::parse(result.out);
  const json& codexApp = parsed["apps"]["codex"];
  EXPECT_EQ(codexApp["name"], "ChatGPT");
  EXPECT_EQ(codexApp["reset"], static_cast<long long>(codex.reset()));
  EXPECT_EQ(codexApp["control"], false);
  EXPECT_EQ(codexApp["running"], 2);
  EXPECT_EQ(codexApp["waiting"], 0);
  EXPECT_TRUE(codexApp["checked"].is_number());
  EXPECT_EQ(codexApp["fresh"], true);
  EXPECT_EQ(parsed["apps"]["claude"]["remaining"], nullptr);
  EXPECT_EQ(parsed["apps"]["claude"]["fresh"], false);
  EXPECT_EQ(parsed["fresh"], true);
  EXPECT_EQ(parsed["notifications"], true);

  // It only asks: the hidden window stays hidden, and the one instance stays the one.
  EXPECT_EQ(windowState(*window)["mapped"], false);
  EXPECT_EQ(windowsOf(0), std::vector<unsigned long>{*window});
  EXPECT_TRUE(app->running());
}

TEST(StatusTest, WithoutARunningInstanceItSaysSoAndEndsWithOne) {
  TraySession tray;
  ProcessResult result = status(tray.home);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "실행 중인 Perivane이 없습니다\n");

  // Without a session bus there is nobody to ask; no display is needed either way.
  auto environment = tray.home.environment();
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + tray.home.root() + "/no-bus";
  environment["DISPLAY"] = "\x01unset";
  result = runProcess({kPerivane, "--status"}, environment, kDeadline);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "세션 버스에 연결할 수 없어 실행 중인 Perivane에 물을 수 없습니다\n");
}

TEST(StatusTest, AnInstanceThatHangsEndsTheQueryAtItsDeadline) {
  TraySession tray;
  auto app = tray.home.launch();
  ASSERT_TRUE(tray.desktop.waitForItem()) << app->errors();
  ASSERT_TRUE(statusWhen(tray.home, [](const json&) { return true; })) << app->errors();
  app->signal(SIGSTOP);
  const ProcessResult hung = status(tray.home);
  EXPECT_FALSE(hung.timedOut);
  EXPECT_EQ(hung.exitCode, 1);
  EXPECT_EQ(hung.out, "");
  EXPECT_EQ(hung.err, "실행 중인 Perivane이 2초 안에 응답하지 않았습니다\n");
  app->signal(SIGCONT);
  EXPECT_EQ(status(tray.home).exitCode, 0);
  EXPECT_TRUE(app->running());
}

TEST(StatusTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  TraySession tray;
  auto app = tray.home.launch();
  ASSERT_TRUE(tray.desktop.waitForItem()) << app->errors();
  ASSERT_TRUE(statusWhen(tray.home, [](const json&) { return true; })) << app->errors();
  // A full device, and a reader that has gone.
  const ProcessResult full =
      runProcess({"/bin/sh", "-c", "exec \"$0\" --status > /dev/full", kPerivane},
                 tray.home.environment(), kDeadline);
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "상태를 출력하지 못했습니다: No space left on device\n");
  const ProcessResult closed = runProcess({"/bin/sh", "-c", "exec \"$0\" --status >&-", kPerivane},
                                          tray.home.environment(), kDeadline);
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.err, "상태를 출력하지 못했습니다: Bad file descriptor\n");
  EXPECT_TRUE(app->running());
}

// A bar that keeps one `perivane --status --follow` running gets the status at once, a line for
// each change and no repeats, and the command ends with the instance.
TEST(StatusTest, FollowPrintsEachChangeOnceAndEndsWithTheInstance) {
  TraySession tray;
  CodexScene codex(tray.home, 30, runningConversations());
  auto app = tray.home.launch({}, codex.environment());
  ASSERT_TRUE(tray.desktop.waitForItem()) << app->errors();
  const auto settled = statusWhen(tray.home, [](const json& s) {
    return s["busy"] == false && s["apps"]["codex"]["checked"].is_number();
  });
  ASSERT_TRUE(settled) << app->errors();
  Child follow({kPerivane, "--status", "--follow"},
               lineOptions(tray.home.environment(), tray.home.root() + "/follow.err"));
  // Generous: the next change is the program's next refresh, up to 30 seconds away.
  constexpr auto kRefresh = 120s;
  std::vector<json> lines{json::parse(follow.readLine(kRefresh))};
  const json first = lines[0]["apps"]["codex"]["checked"];
  // The next refresh: busy, then a newer reading.
  while (lines.back()["busy"] == true || lines.back()["apps"]["codex"]["checked"] == first) {
    lines.push_back(json::parse(follow.readLine(kRefresh)));
  }
  EXPECT_GE(lines.size(), 2u);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << i;
  EXPECT_EQ(lines.back()["apps"]["codex"]["weekly"], 90);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kDeadline), 0);
  EXPECT_EQ(follow.wait(kDeadline), 0) << follow.errors();
  EXPECT_EQ(follow.errors(), "");
}

TEST(StatusTest, FollowWithoutAnInstanceEndsAsTheQueryDoes) {
  TraySession tray;
  const ProcessResult result =
      runProcess({kPerivane, "--status", "--follow"}, tray.home.environment(), kDeadline);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "실행 중인 Perivane이 없습니다\n");
}

}  // namespace
}  // namespace perivane::testing
