// The engine with its real connectors: Codex through the fake `codex` tool (a child process per
// exchange) and the desktop simulator (a real socket and state database), Claude through the
// connector over the simulated Claude window. Only the engine's own clock is a ManualClock.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "claude/claude_desktop.hpp"
#include "claude_window.hpp"
#include "codex/ipc.hpp"
#include "engine/real_connectors.hpp"
#include "engine_support.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/codex_answers.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"
#include "testkit/peers/tool_home.hpp"

namespace perivane::engine::testing {
namespace {

using nlohmann::json;

// Runs the engine against simulated peers and compares three things after each step: the messages
// the peers received, the engine's records and the state on disk. Each engine test scripts its
// peers and writes preferences, then starts the engine, whose construction already runs a first
// cycle. Later steps change a peer or move a clock and then refresh, because a change shows in the
// records only after another cycle. The last test needs no engine and drives the connectors alone.
Date realNow() {
  return systemClock().now();
}

class EndToEndTest : public ::testing::Test {
 protected:
  // The engine goes first, while the main thread, clock and data folder it was given still exist.
  ~EndToEndTest() override { engine.reset(); }

  void startEngine(Connectors& connectors, const Preferences& prefs) {
    // The preferences must be on disk before the engine is built, since it takes its policy from
    // this file.
    writeStateFile(posixFileSystem(), folder, prefs);
    GuardModelSetup setup;
    setup.folder = folder;
    setup.clock = &clock;
    engine = std::make_unique<GuardModel>(main, connectors, setup);
    settle();
  }
  void settle() {
    // Both conditions are needed: work may have ended while its results still wait in the main
    // thread's queue. A timeout fails the test but leaves only this helper, so the caller carries
    // on.
    ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 60));
  }
  void refresh() {
    engine->refresh();
    settle();
  }
  // A missing id throws here, so a record that was never made fails the test.
  const PendingJob& record(const std::string& id) { return engine->prefs().pending.at(id); }
  // What is on disk once the engine's writer has finished what it was given.
  Preferences saved() {
    EXPECT_TRUE(engine->flush(20));
    return readStateFile(posixFileSystem(), folder, clock.now()).value();
  }

  TempDir data;
  // Built from data.path(), so data has to stay declared above it.
  std::string folder = data.path() + "/Perivane";
  HandPumpedMainThread main;
  // Starts at the real time because the tests derive their reset times from it, then moves only
  // when a test sets it.
  ManualClock clock{realNow()};
  std::unique_ptr<GuardModel> engine;
};

// Takes the percentage used and the reset as Unix seconds; 85 means 15 % left.
json scenario(double used, double resetsAt) {
  return perivane::testing::answeringScript(used, resetsAt);
}

TEST_F(EndToEndTest, CodexTasksAreStoppedAtTheThresholdAndOnlyTickedOnesResumedAfterTheReset) {
  // Whole seconds, so that the exact comparison with resumeAfter below involves no fraction.
  const double reset = std::floor(realNow().unixSeconds) + 3600;
  perivane::testing::FakeCodex tool(scenario(85, reset));
  TempDir codexHome;
  perivane::testing::CodexDesktopSim sim(codexHome.path());
  // C is the control: it is not running, so it must get neither an interrupt nor a record.
  sim.command({{"cmd", "add"},
               {"conversations",
                {{{"id", "a"}, {"title", "작업 A"}, {"running", true}},
                 {{"id", "b"}, {"title", "작업 B"}, {"running", true}},
                 {{"id", "c"}, {"title", "작업 C"}},
                 {{"id", "d"}, {"title", "작업 D"}, {"running", true}}}}});

  claude_window::ClaudeWindow window(clock);  // no Claude running: its turn fails at once
  claude_window::SimulatedAccessibility accessibility(window);
  accessibility.setProcesses({});
  RealConnectors connectors(accessibility, clock,
                            {codexHome.path(), codex::ExchangeLimits{}, codex::ScanTiming{}});
  Preferences prefs;
  prefs.codex.enabled = true;
  // With switching off, stopping and resuming are the only reasons for the engine to message a
  // task.
  prefs.codex.switchModels = false;
  prefs.selected = {"a"};  // ticked in advance
  startEngine(connectors, prefs);

  // The threshold: every running task gets exactly one interrupt and waits for the 5-hour reset.
  std::map<std::string, int> interrupts;
  // Counted per task, not collected in a set, so a second interrupt to the same task would show as
  // 2.
  for (const json& message : sim.received("thread-follower-interrupt-turn")) {
    ++interrupts[message["params"]["conversationId"].get<std::string>()];
  }
  EXPECT_EQ(interrupts, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"d", 1}}));
  for (const char* id : {"a", "b", "d"}) {
    EXPECT_EQ(record(id).state, "waiting") << id;
    EXPECT_EQ(record(id).resumeAfter, Date::fromUnix(reset)) << id;
  }
  EXPECT_FALSE(engine->prefs().pending.contains("c"));
  EXPECT_EQ(saved().pending, engine->prefs().pending);
  EXPECT_EQ(engine->messages().at(Provider::codex), kLimitReachedMessage);
  // Messages are kept per provider: Claude's failed turn neither hides the Codex message nor keeps
  // the Codex tasks from being stopped.
  EXPECT_EQ(engine->messages().at(Provider::claude), "Claude 데스크톱을 실행해주세요");

  // The user ticks B but then resumes it by hand; D stays unticked.
  engine->select(record("b").job, true);
  // Started in the simulator, not through the engine, which can learn of it only from its next
  // scan.
  sim.command({{"cmd", "start"}, {"id", "b"}});

  // Still before the reset, with the window below the threshold: nothing is resumed yet.
  tool.write(scenario(10, reset + 18000));
  refresh();
  EXPECT_TRUE(sim.received("thread-follower-start-turn").empty());

  // One second past the recorded reset is enough; the tool's answer stays the same, so time is the
  // only change.
  clock.set(Date::fromUnix(reset + 1));
  refresh();
  refresh();  // a later cycle sends nothing more
  const auto starts = sim.received("thread-follower-start-turn");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["params"]["conversationId"], "a");
  EXPECT_EQ(starts[0]["params"]["turnStart"]["request"]["input"][0]["text"],
            codex::kContinuationPrompt);
  // The three outcomes: A was ticked and idle, so it is resumed; B was ticked but already running,
  // so it is skipped and gets no prompt; D was never ticked and keeps waiting.
  EXPECT_EQ(record("a").state, "resumed");
  EXPECT_EQ(record("b").state, "skipped");
  EXPECT_EQ(record("d").state, "waiting");
  EXPECT_EQ(saved().pending, engine->prefs().pending);
  EXPECT_TRUE(sim.command({{"cmd", "state"}, {"id", "a"}})["conversation"]["running"]);
  // The test never asks for a catalog, so the engine has loaded this one by itself.
  EXPECT_EQ(engine->catalogs().at(Provider::codex).at(0).id, "gpt-6.1-sol");
}

TEST_F(EndToEndTest, ACodexTaskOffItsTierIsSwitchedAndRestartedOnce) {
  const double reset = std::floor(realNow().unixSeconds) + 3600;
  perivane::testing::FakeCodex tool(scenario(30, reset));  // 70 % left: the upper tier
  TempDir codexHome;
  perivane::testing::CodexDesktopSim sim(codexHome.path());
  // Both tasks have effort high, so the model alone decides which one is off its tier.
  sim.command({{"cmd", "add"},
               {"conversations",
                {{{"id", "on"},
                  {"title", "제자리"},
                  {"running", true},
                  {"model", "gpt-6.1-sol"},
                  {"effort", "high"}},
                 {{"id", "off"},
                  {"title", "전환 대상"},
                  {"running", true},
                  {"model", "gpt-6-luna"},
                  {"effort", "high"}}}}});
  claude_window::ClaudeWindow window(clock);
  claude_window::SimulatedAccessibility accessibility(window);
  accessibility.setProcesses({});
  RealConnectors connectors(accessibility, clock,
                            {codexHome.path(), codex::ExchangeLimits{}, codex::ScanTiming{}});
  // Written before the start, so the first cycle already has a catalog listing both tier models
  // with effort high.
  writeCatalogFile(
      posixFileSystem(), folder,
      {{Provider::codex, {{"gpt-6.1-sol", "Sol", {"high"}}, {"gpt-6-luna", "Luna", {"high"}}}}});
  Preferences prefs;
  prefs.codex.enabled = true;  // the preset tiers: above 50 % sol · high, above 20 % luna · high
  startEngine(connectors, prefs);
  refresh();  // the switched task is on its tier now: nothing more is sent

  const auto settings = sim.received("thread-follower-update-thread-settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["params"]["conversationId"], "off");
  // Compares the whole object, so an additional setting in the message would fail too.
  EXPECT_EQ(settings[0]["params"]["threadSettings"],
            (json{{"model", "gpt-6.1-sol"}, {"effort", "high"}}));
  // One interrupt and one start across both cycles: the running turn is stopped and restarted
  // once, and the task already on its tier is left alone.
  EXPECT_EQ(sim.received("thread-follower-interrupt-turn").size(), 1u);
  EXPECT_EQ(sim.received("thread-follower-start-turn").size(), 1u);
  EXPECT_EQ(record("off").state, "resumed");
  EXPECT_FALSE(engine->prefs().pending.contains("on"));
  // The expected line can be built afterwards because the manual clock has not moved since the
  // event was logged.
  EXPECT_NE(std::find(engine->events().begin(), engine->events().end(),
                      ShortTimeFormat().format(clock.now()) +
                          "  Codex 구간 전환: gpt-6.1-sol · high — 전환 대상"),
            engine->events().end());
  EXPECT_TRUE(sim.command({{"cmd", "state"}, {"id", "off"}})["conversation"]["running"]);
}

TEST_F(EndToEndTest, ClaudeTasksAreStoppedAtTheThresholdAndOnlyTickedOnesResumedAfterTheReset) {
  TempDir emptyHome;  // no codex tool anywhere: the Codex turn fails at once
  perivane::testing::ScopedEnv home("HOME", emptyHome.path().c_str());
  // The window and connector run on this clock and the engine on its own. They start equal and
  // must be moved together.
  ManualClock windowClock(clock.now());
  claude_window::ClaudeWindow window(windowClock);
  claude_window::SimulatedAccessibility accessibility(window);
  // The order matters: later calls address tasks by index, Alpha as 0 and Gamma as 2.
  window.addTask({.title = "Alpha", .conversation = "a1", .running = true});
  window.addTask({.title = "Beta", .conversation = "b1"});
  window.addTask({.title = "Gamma", .conversation = "g1", .running = true});
  window.addTask({.title = "Delta", .conversation = "d1", .running = true});
  window.openTask(0);
  window.setUsage("Usage: 85% of 5-hour limit, Resets at " + clockTime(clock.now() + 7200));
  RealConnectors connectors(accessibility, windowClock);
  Preferences prefs;
  prefs.claude.enabled = true;
  prefs.selected = {claude::ClaudeDesktop::id("Alpha")};
  startEngine(connectors, prefs);

  ASSERT_TRUE(engine->quotas().contains(Provider::claude))
      << engine->messages().at(Provider::claude);
  // The window shows the reset only as a clock time in text, so the expected value is the engine's
  // own reading of it.
  const auto reset = engine->quotas().at(Provider::claude).reset;
  ASSERT_TRUE(reset.has_value());
  int stopPresses = 0;
  for (const auto& action : accessibility.actions()) stopPresses += action == "AXPress Stop";
  EXPECT_EQ(stopPresses, 3);
  for (const auto& task : window.tasks()) EXPECT_FALSE(task.running) << task.title;
  const std::string alpha = claude::ClaudeDesktop::id("Alpha");
  const std::string gamma = claude::ClaudeDesktop::id("Gamma");
  const std::string delta = claude::ClaudeDesktop::id("Delta");
  for (const std::string& id : {alpha, gamma, delta}) {
    EXPECT_EQ(record(id).state, "waiting");
    EXPECT_EQ(record(id).resumeAfter, reset);
    EXPECT_EQ(record(id).job.provider, Provider::claude);
  }
  EXPECT_FALSE(engine->prefs().pending.contains(claude::ClaudeDesktop::id("Beta")));

  // Gamma is ticked, then resumed by hand; Delta stays unticked.
  engine->select(record(gamma).job, true);
  window.setRunning(2, true);

  windowClock.set(*reset + 60);
  clock.set(*reset + 60);
  // Set after the clocks have moved, since the new reset is counted from windowClock: four hours
  // past the new time, with 95 % left.
  window.setUsage("Usage: 5% of 5-hour limit, Resets at " +
                  clockTime(windowClock.now() + 4 * 3600));
  refresh();
  refresh();
  // Comparing the full list proves that one prompt was sent over both refreshes, none of them to
  // Gamma or Delta.
  EXPECT_EQ(window.sentPrompts(),
            std::vector<std::string>{std::string(claude::ClaudeDesktop::continuationPrompt)});
  EXPECT_TRUE(window.tasks()[0].running);
  EXPECT_EQ(record(alpha).state, "resumed");
  EXPECT_EQ(record(gamma).state, "skipped");
  EXPECT_EQ(record(delta).state, "waiting");
  EXPECT_EQ(saved().pending, engine->prefs().pending);
}

TEST(RealConnectorsTest, ThePermissionIsReadOnTheWorkerNotWhenTheMainThreadAsks) {
  ManualClock clock;
  claude_window::ClaudeWindow window(clock);
  claude_window::SimulatedAccessibility accessibility(window);
  accessibility.setProcesses({});
  RealConnectors connectors(accessibility, clock);
  EXPECT_TRUE(connectors.trusted());
  accessibility.setTrusted(false);
  EXPECT_TRUE(connectors.trusted());  // answered from the last reading, without a bus call
  // Opening takes a new reading, finds the permission gone and throws; that reading is what the
  // next trusted() call returns.
  EXPECT_THROW(connectors.open(Provider::claude, std::nullopt), GuardError);
  EXPECT_FALSE(connectors.trusted());
}

}  // namespace
}  // namespace perivane::engine::testing
