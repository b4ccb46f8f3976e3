// Who may act on the data folder, and the end of the program in the middle of an action: a
// second instance of the same user (another session) only shows, and takes over once the first
// has ended; a quit that comes while a record is stored "attempting" sends nothing more and puts
// the record back.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

constexpr Date kReset = Date::fromUnix(1'800'010'000);

// A lock another process holds until the test frees it.
class HandLock final : public DataLock {
 public:
  Outcome answer = Outcome::elsewhere;
  Outcome tryAcquire() override { return answer; }
  const std::string& failure() const override { return failure_; }
  std::string failure_ = "테스트 잠금: Operation not supported";
};

class OwnershipTest : public EngineTest {
 protected:
  OwnershipTest() { lock = &handLock; }

  // Control on, two running tasks (one ticked) at the threshold.
  Preferences atThreshold() {
    Preferences prefs = enabled(Provider::codex);
    prefs.selected = {"a"};
    apps.codex.setTasks({task("a", "A", true, "t-a"), task("b", "B", true, "t-b")});
    apps.codex.setQuota(95.0, kReset);
    return prefs;
  }
  std::string fileText() { return perivane::testing::readFile(folder + "/" + kStateFileName); }

  HandLock handLock;
};

TEST_F(OwnershipTest, AFollowerActsOnNothingWritesNothingAndShowsTheOwnersFile) {
  Preferences prefs = atThreshold();
  prefs.pending["old"] = PendingJob{task("old", "Old", false), true, std::nullopt, "attempting"};
  writeState(prefs);
  // A save of the owner's in progress, as its temporary.
  const std::string temporary = folder + "/.state.json.Ab12Cd";
  perivane::testing::writeFile(temporary, "{");
  const std::string before = fileText();
  startSettled();

  EXPECT_TRUE(engine->follower());
  EXPECT_TRUE(engine->readOnly());
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
  EXPECT_EQ(engine->events(), std::vector<std::string>{line(kFollowerMessage)});
  // The owner's record as the owner holds it: not made uncertain here.
  EXPECT_EQ(engine->prefs().pending.at("old").state, "attempting");
  EXPECT_TRUE(engine->prefs().codex.enabled);

  // What the panel would ask changes nothing, here or on disk.
  engine->enable(Provider::codex, false);
  engine->edit(Provider::codex, [](Policy& policy) { policy.stopRemaining = 50; });
  engine->select(task("b", "B", true), true);
  engine->forget("old");
  engine->setNotifications(false);
  engine->loadCatalog(Provider::codex);
  settle();
  EXPECT_TRUE(engine->prefs().codex.enabled);
  EXPECT_EQ(engine->prefs().codex.stopRemaining, 20);
  EXPECT_EQ(engine->prefs().selected, (std::set<std::string>{"a"}));
  EXPECT_TRUE(engine->prefs().pending.contains("old"));

  // The owner saves; the next refresh shows it.
  prefs.pending.erase("old");
  prefs.selected.insert("b");
  writeState(prefs);
  refreshSettled();
  EXPECT_FALSE(engine->prefs().pending.contains("old"));
  EXPECT_TRUE(engine->prefs().selected.contains("b"));

  engine.reset();
  EXPECT_EQ(fileText(), perivane::testing::readFile(folder + "/" + kStateFileName));
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + kCatalogFileName));
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
}

TEST_F(OwnershipTest, OnceTheLockFreesTheFollowerTakesOverFromTheFileAsAtAStart) {
  Preferences prefs = atThreshold();
  writeState(prefs);
  startSettled();
  ASSERT_TRUE(engine->follower());

  // The owner ends in the middle of a stop: its record says "attempting".
  prefs.pending["a"] = PendingJob{task("a", "A", true, "t-a"), true, kReset, "attempting"};
  writeState(prefs);
  apps.codex.setTasks({task("a", "A", false, "t-a"), task("b", "B", true, "t-b")});
  handLock.answer = DataLock::Outcome::held;
  refreshSettled();

  EXPECT_FALSE(engine->follower());
  EXPECT_EQ(engine->prefs().pending.at("a").state, pending_state::uncertain);
  // It acts from now on: the task still running is stopped, once.
  EXPECT_EQ(apps.codex.callsOf("stop"), std::vector<std::string>{"stop:b"});
  EXPECT_EQ(savedState().pending.at("b").state, pending_state::waiting);
  const auto& events = engine->events();
  EXPECT_NE(std::find(events.begin(), events.end(), line(kTakenOverMessage)), events.end());
}

TEST_F(OwnershipTest, ALockThatCannotBeTakenAtAllActsAloneAndSaysSo) {
  handLock.answer = DataLock::Outcome::failed;
  writeState(atThreshold());
  startSettled();
  EXPECT_FALSE(engine->follower());
  EXPECT_EQ(apps.codex.callsOf("stop").size(), 2u);
  const auto& events = engine->events();
  EXPECT_NE(std::find(events.begin(), events.end(), line(kNoLockPrefix + handLock.failure_)),
            events.end());
}

TEST_F(OwnershipTest, SafeModeTakesNoLock) {
  struct Counting final : DataLock {
    int asked = 0;
    Outcome tryAcquire() override {
      ++asked;
      return Outcome::held;
    }
    const std::string& failure() const override { return none; }
    std::string none;
  } counting;
  lock = &counting;
  startSettled(true);
  EXPECT_EQ(counting.asked, 0);
  EXPECT_FALSE(engine->follower());
}

class QuitTest : public EngineTest {
 protected:
  // Starts a cycle whose first save (a record "attempting") is held at the disk, and waits until
  // it is.
  void holdFirstSave() {
    fs.stallStateWrites();
    engine->refresh();
    ASSERT_TRUE(untilHeld());
  }
  // Runs the engine's steps until a state write is held: the hold itself posts no step.
  bool untilHeld() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      main.runQueued();
      if (fs.waitHeld(1, 0.02)) return true;
    }
    return false;
  }
  // Lets the held saves go and waits for the end of the cycle.
  void releaseAndSettle() {
    fs.release();
    ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }));
    ASSERT_TRUE(engine->flush(20));
  }
};

TEST_F(QuitTest, AQuitDuringTheSaveBeforeAnInterruptSendsNoInterruptAndPutsTheRecordBack) {
  Preferences prefs = enabled(Provider::codex);
  prefs.selected = {"a"};
  // An older record of the task, from the window before.
  PendingJob older{task("a", "A", false, "t-0"), true, Date::fromUnix(1'799'000'000), "resumed"};
  prefs.pending["a"] = older;
  writeState(prefs);
  apps.codex.setTasks({task("a", "A", true, "t-a"), task("b", "B", true, "t-b")});
  startSettled();
  apps.codex.setQuota(95.0, kReset);

  holdFirstSave();
  EXPECT_EQ(engine->prefs().pending.at("a").state, pending_state::attempting);
  engine->quit();
  EXPECT_EQ(engine->prefs().pending.at("a"), older);
  releaseAndSettle();

  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
  EXPECT_EQ(savedState().pending.at("a"), older);
  EXPECT_FALSE(savedState().pending.contains("b"));
  // Nothing more is sent, whatever asks.
  engine->refresh();
  ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }));
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
}

TEST_F(QuitTest, AQuitDuringTheSaveBeforeAResumeSendsNoResumeAndTheRecordWaitsAgain) {
  Preferences prefs = enabled(Provider::codex);
  prefs.selected = {"a"};
  PendingJob stopped{task("a", "A", false, "t-a"), true, Date::fromUnix(1'800'009'940), "waiting"};
  prefs.pending["a"] = stopped;
  writeState(prefs);
  apps.codex.setTasks({task("a", "A", false, "t-a")});
  clock.set(kReset + 1);
  apps.codex.setQuota(10.0, kReset + 18000);
  // The first save of the cycle is the record's "attempting", before the resume.
  fs.stallStateWrites();
  start();
  ASSERT_TRUE(untilHeld());
  ASSERT_EQ(engine->prefs().pending.at("a").state, pending_state::attempting);
  engine->quit();
  EXPECT_EQ(engine->prefs().pending.at("a"), stopped);
  releaseAndSettle();
  EXPECT_TRUE(apps.codex.callsOf("resume").empty());
  EXPECT_EQ(savedState().pending.at("a"), stopped);
}

TEST_F(QuitTest, WindDownGivesUpOnAWorkerStuckInAPeerAndSaysSo) {
  Latch stuck;
  Latch freed;
  apps.codex.hook = [&](const std::string& call) {
    if (call != "scan") return;
    stuck.set();
    freed.wait(60);
  };
  start();
  ASSERT_TRUE(stuck.wait());
  EXPECT_FALSE(engine->windDown(0.2));
  freed.set();
  EXPECT_TRUE(engine->windDown(20));
}

}  // namespace
}  // namespace perivane::engine::testing
