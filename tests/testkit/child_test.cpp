// The kit's child process and its leftovers: every harness relies on a stop that ends what it
// started, for sure and within its grace, and on the sandbox mark to find what escaped.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testkit/base/test_support.hpp"
#include "testkit/home/program_home.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/leftovers.hpp"
#include "testkit/process/proc_stat.hpp"
#include "testkit/process/run.hpp"

namespace perivane::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChildTest, TheEnvironmentIsThisProcesssWithTheOverlayLaidOverIt) {
  ScopedEnv kept("KIT_KEPT", "from-parent");
  ScopedEnv removed("KIT_REMOVED", "from-parent");
  const ProcessResult result =
      runProcess({"sh", "-c", "echo \"$KIT_KEPT|${KIT_REMOVED-none}|$KIT_ADDED\""},
                 {{"KIT_REMOVED", kUnset}, {"KIT_ADDED", "added"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "from-parent|none|added\n");
}

TEST(ChildTest, ARunPastItsDeadlineIsKilledAndSaysSo) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = runProcess({"sleep", "60"}, {}, 200ms);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_LT(secondsSince(start), 50);  // killed, not waited for
}

TEST(ChildTest, AStopEndsAChildThatIgnoresSigtermOnceTheGraceHasPassed) {
  ChildOptions options;
  options.out = Stream::pipe();
  Child child({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, options);
  ASSERT_EQ(child.readLine(30s), "ready");
  const pid_t pid = child.pid();
  EXPECT_EQ(child.stop(300ms), -1);  // a death by signal
  EXPECT_TRUE(processEnded(pid));
  EXPECT_EQ(child.pid(), -1);
}

TEST(ChildTest, AStoppedChildStillEndsOnItsStop) {
  ChildOptions options;
  options.out = Stream::pipe();
  Child child({"sh", "-c", "echo ready; exec sleep 60"}, options);
  ASSERT_EQ(child.readLine(30s), "ready");
  child.signal(SIGSTOP);
  // A stopped process takes SIGTERM only once it goes on: without that, only the grace's
  // SIGKILL would end it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child.stop(120s), -1);
  EXPECT_LT(secondsSince(start), 100);
}

TEST(ChildTest, AWholeGroupLeavesNoHelperBehind) {
  ChildOptions options;
  options.out = Stream::pipe();
  options.wholeGroup = true;
  // The helper outlives its parent unless the whole group is ended.
  Child child({"sh", "-c", "sleep 60 & echo $!; wait"}, options);
  const pid_t helper = static_cast<pid_t>(std::stoi(child.readLine(30s)));
  EXPECT_EQ(procStat(helper).value_or(ProcStat{}).parent, child.pid());
  child.stop(5s);
  EXPECT_TRUE(waitUntil([&] { return processEnded(helper); }, 30s));
}

TEST(ChildTest, LinesComeOneAtATimeAndStandardErrorGoesToItsFile) {
  TempDir folder;
  Child child({"sh", "-c", "read a; echo \"got $a\"; echo second; echo oops >&2"},
              lineOptions({}, folder / "err"));
  child.send("one");
  EXPECT_EQ(child.readLine(30s), "got one");
  EXPECT_EQ(child.readLine(30s), "second");
  EXPECT_EQ(child.wait(30s), 0);
  EXPECT_EQ(child.errors(), "oops\n");
}

TEST(ProgramHomeTest, WhatIsStartedWithItsEnvironmentCarriesItsMarkAndIsFound) {
  ProgramHome home;
  const Environment environment = home.environment();
  EXPECT_EQ(environment.at("HOME"), home.home());
  EXPECT_EQ(environment.at("XDG_DATA_HOME"), home.root() + "/data");
  EXPECT_EQ(environment.at("CODEX_HOME"), home.codexHome());
  EXPECT_EQ(environment.at("WAYLAND_DISPLAY"), kUnset);

  ChildOptions options;
  options.environment = environment;
  Child escaped({"sh", "-c", "sleep 60 & wait"}, options);
  std::vector<pid_t> found;
  ASSERT_TRUE(waitUntil(
      [&] {
        found = home.processes();
        return found.size() == 2;  // the shell and its helper
      },
      30s));
  home.endLeftovers(5s);
  EXPECT_TRUE(waitUntil([&] { return home.processes().empty(); }, 30s));
  escaped.wait(30s);
}

}  // namespace
}  // namespace perivane::testing
