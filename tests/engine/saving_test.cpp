#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

constexpr Date kReset = Date::fromUnix(1'800'010'000);

using SavingTest = EngineTest;

ModelRule rule(double above, std::string model, std::string effort) {
  return ModelRule{Uuid::random(), above, std::move(model), std::move(effort)};
}

// With the disk held up, every operation of the panel returns at once and the main thread keeps
// taking steps. A control cycle still waits until its record is stored before it goes on to the
// next task, and once the disk answers, the changes that waited meanwhile go out as one write of
// the newest preferences.
TEST_F(SavingTest, TheMainThreadIsNeverHeldWhileTheWriterIsStalled) {
  Preferences prefs = enabled(Provider::codex);
  prefs.pending["p"] = PendingJob{task("p", "P", false), false, std::nullopt, "uncertain"};
  prefs.pending["q"] = PendingJob{task("q", "Q", false), false, std::nullopt, "uncertain"};
  writeState(prefs);
  apps.codex.setTasks({task("a", "A", true), task("b", "B", true)});
  apps.codex.setQuota(50.0, kReset);
  startSettled();
  fs.stallStateWrites();

  engine->select(task("p", "P", false), true);
  ASSERT_TRUE(fs.waitHeld(1));  // the writer now waits for the disk
  engine->forget("q");
  engine->edit(Provider::claude, [](Policy& policy) { policy.stopRemaining = 30; });
  engine->enable(Provider::claude, false);
  EXPECT_TRUE(engine->prefs().selected.contains("p"));
  EXPECT_FALSE(engine->prefs().pending.contains("q"));
  EXPECT_EQ(engine->prefs().claude.stopRemaining, 30);
  EXPECT_EQ(fs.stateWrites.load(), 0);  // every operation returned before its write

  apps.codex.setQuota(85.0, kReset);
  engine->refresh();
  ASSERT_TRUE(main.runUntil([&] { return engine->prefs().pending.contains("a"); }));
  // A's record is made and not yet stored: A is not stopped before it is, B is not touched, and
  // the panel is still served.
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
  engine->select(task("a", "A", false), true);
  EXPECT_TRUE(engine->prefs().pending.at("a").selected);
  EXPECT_EQ(fs.stateWrites.load(), 0);

  fs.release();
  settle();
  EXPECT_EQ(apps.codex.callsOf("stop"), (std::vector<std::string>{"stop:a", "stop:b"}));
  EXPECT_EQ(savedState(), engine->prefs());
  // The held write; everything that waited for it, A's record with it; A's record after its stop;
  // B's record before and after its stop.
  EXPECT_EQ(fs.stateWrites.load(), 5);
  EXPECT_EQ(engine->events(),
            (std::vector<std::string>{line("Codex 한도 중지: B"), line("Codex 한도 중지: A")}));
}

// A disk that does not store a record in time is treated as one that failed: control goes off
// before the task is stopped, and the failure is logged.
TEST_F(SavingTest, ARecordNotStoredInTimeCountsAsAFailedSave) {
  saveDeadline = 0.2;
  writeState(enabled(Provider::codex));
  apps.codex.setTasks({task("a", "A", true), task("b", "B", true)});
  apps.codex.setQuota(85.0, kReset);
  fs.stallStateWrites();
  start();
  ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }));

  // A's record was not stored in time: A is not stopped.
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
  EXPECT_FALSE(engine->prefs().pending.contains("a"));
  EXPECT_FALSE(engine->prefs().codex.enabled);
  EXPECT_EQ(engine->messages().at(Provider::codex), kLimitReachedMessage);
  EXPECT_EQ(engine->events().front(), line(std::string(kSaveFailedPrefix) + kSaveTimeoutMessage));
  fs.release();
  settle();
  // The late write landed, and the record taken back followed it.
  EXPECT_FALSE(savedState().pending.contains("a"));
  EXPECT_FALSE(savedState().codex.enabled);
}

// Quitting never loses the last change: the engine writes what still waits for the writer before
// it is gone.
TEST_F(SavingTest, DestroyingTheEngineWritesTheChangesStillWaiting) {
  startSettled();
  fs.stallStateWrites();
  engine->select(task("x", "X", true), true);
  ASSERT_TRUE(fs.waitHeld(1));
  engine->select(task("y", "Y", true), true);  // waits behind the held write
  std::thread releaser([&] { fs.release(); });
  engine.reset();
  releaser.join();
  EXPECT_EQ(savedState().selected, (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(fs.stateWrites.load(), 2);
}

// Whatever stands where the state file goes is never opened by a save. A FIFO holds nothing and
// is replaced without waiting for a reader; a folder cannot be replaced, and the save fails with
// the platform's own words, leaving the folder as it is.
TEST_F(SavingTest, WhatStandsWhereTheStateFileGoesNeverHoldsUpASave) {
  startSettled();
  const std::string path = folder + "/state.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  engine->select(task("x", "X", true), true);
  EXPECT_TRUE(savedState().selected.contains("x"));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  perivane::testing::writeFile(path + "/inside", "mine");
  engine->select(task("y", "Y", true), true);
  settle();
  // Both names of the failed step: the temporary and the file it was to replace.
  const std::string event = engine->events().front();
  const std::string start = line(std::string(kSaveFailedPrefix) + folder + "/.state.json.");
  const std::string end = " → " + path + ": " + std::strerror(EISDIR);
  EXPECT_EQ(event.rfind(start, 0), 0u) << event;
  EXPECT_TRUE(event.ends_with(end)) << event;
  EXPECT_EQ(perivane::testing::readFile(path + "/inside"), "mine");
}

// Whatever the operations can put into the preferences is read back unchanged at the next start;
// a threshold or boundary that is no number never gets in.
TEST_F(SavingTest, EveryValueTheOperationsStoreReadsBackAtTheNextStart) {
  Job claudeTask = task("claude:7J2R7KeN", "리팩터링 \"2\" \\ 🙂\n", true,
                        "https://claude.ai/code/abc", Provider::claude);
  claudeTask.model = "Opus 5 · High";
  claudeTask.effort = "high";
  claudeTask.revision = "sha256:00ff";
  apps.claude.setTasks({claudeTask});
  apps.claude.setQuota(85.0, Date::fromUnix(1'800'010'000.125));
  writeState(enabled(Provider::claude));
  startSettled();  // the stop phase records the Claude task
  ASSERT_EQ(engine->prefs().pending.size(), 1u);

  engine->edit(Provider::codex, [](Policy& policy) {
    policy.stopRemaining = 33.333333333333336;
    policy.rules = {rule(99.99999999999999, "모델 \"x\" \\ /", ""),
                    rule(33.333333333333336, "gpt-6.1-sol", "high")};
  });
  // Out of range, so stored with control off, but stored.
  engine->edit(Provider::claude, [](Policy& policy) { policy.stopRemaining = 1e300; });
  for (const char* id : {"", "줄\n바꿈", "\"따옴표\"", "claude:7J2R7KeN"}) {
    engine->select(task(id, "T", true), true);
  }
  engine->forget("");
  const Preferences before = engine->prefs();
  EXPECT_FALSE(before.claude.enabled);
  EXPECT_EQ(before.claude.stopRemaining, 1e300);

  engine.reset();
  startSettled();
  EXPECT_EQ(engine->prefs(), before);
  EXPECT_TRUE(engine->events().empty());

  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    engine->edit(Provider::codex, [&](Policy& policy) { policy.stopRemaining = bad; });
    engine->edit(Provider::codex, [&](Policy& policy) { policy.rules.at(1).aboveRemaining = bad; });
  }
  EXPECT_EQ(engine->prefs(), before);
  engine.reset();
  startSettled();
  EXPECT_EQ(engine->prefs(), before);
  EXPECT_TRUE(engine->events().empty());
}

}  // namespace
}  // namespace perivane::engine::testing
