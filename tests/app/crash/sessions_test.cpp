// One user in two sessions over one home: each session runs its own instance of the program (a
// session bus of its own), but only one acts on the user's data at a time. Every ticked task is
// stopped once and resumed once, whichever instance ends when; nothing either does deletes the
// other's save in progress. And a quit in the middle of a stop sends nothing more and leaves the
// record as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/crash/crash_support.hpp"

namespace perivane::testing {
namespace {

constexpr const char* kInterrupt = "thread-follower-interrupt-turn";
constexpr const char* kStart = "thread-follower-start-turn";
constexpr const char* kFollowing = "다른 세션의 Perivane이 제어 중이라 이 창은 읽기 전용입니다";
constexpr const char* kTakenOver = "다른 세션의 Perivane이 끝나 이 세션에서 제어를 이어받았습니다";

// The program's instance in another session of the same user: the same home, its own events.
class OtherSession {
 public:
  explicit OtherSession(CrashWorld& world) : world_(world) {
    auto environment = world.environment();
    environment["PERIVANE_TEST_EVENTS"] = events();
    program_ = std::make_unique<Child>(std::vector<std::string>{kCrashpoints},
                                       lineOptions(environment, world.root() + "/other.err"));
  }
  std::string events() const { return world_.root() + "/other-events.txt"; }
  bool announced(const std::string& text) const {
    return readFile(events()).find(text) != std::string::npos;
  }
  int idles() const {
    int count = 0;
    std::istringstream in(readFile(events()));
    for (std::string line; std::getline(in, line);) count += line == "idle" ? 1 : 0;
    return count;
  }
  Child& program() { return *program_; }

 private:
  CrashWorld& world_;
  std::unique_ptr<Child> program_;
};

// Four running tasks, all ticked, control on, at the threshold in a window whose reset moves a
// few seconds ahead at every look (a reading whose reset has passed is no reading).
class SessionsTest : public ::testing::Test {
 protected:
  SessionsTest() {
    world.sim().command({{"cmd", "add"},
                         {"conversations",
                          {{{"id", "a"}, {"title", "작업 A"}, {"running", true}},
                           {{"id", "b"}, {"title", "작업 B"}, {"running", true}},
                           {{"id", "c"}, {"title", "작업 C"}, {"running", true}},
                           {{"id", "d"}, {"title", "작업 D"}, {"running", true}}}}});
    Preferences prefs;
    prefs.codex.enabled = true;
    prefs.codex.switchModels = false;
    prefs.selected = {"a", "b", "c", "d"};
    world.writeState(prefs);
    threshold();
  }
  void threshold() {
    reset = std::floor(wallClock()) + 3;
    world.usage(95, reset);
  }
  bool until(const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
          if (moving) threshold();
          return condition();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
  }
  bool allStopped() {
    for (const char* id : {"a", "b", "c", "d"}) {
      if (world.running(id)) return false;
    }
    return true;
  }
  bool allInState(const char* state) {
    const auto file = world.readState();
    if (!file || file->pending.size() != 4) return false;
    for (const auto& [id, record] : file->pending) {
      if (record.state != state) return false;
    }
    return true;
  }
  // After the reset: the ticked tasks are to be resumed.
  void afterTheReset() {
    moving = false;
    world.usage(10, reset + 18000);
    ASSERT_TRUE(until([&] { return wallClock() > reset + 1; }));
  }
  void expectOnceEach(const char* method) {
    const auto counts = world.requests(method);
    for (const char* id : {"a", "b", "c", "d"}) {
      EXPECT_EQ(counts.contains(id) ? counts.at(id) : 0, 1) << method << " " << id;
    }
  }

  CrashWorld world;
  double reset = 0;
  bool moving = true;
};

TEST_F(SessionsTest, WhileTheFirstRunsTheSecondSessionOnlyShows) {
  world.launch();
  ASSERT_TRUE(until([&] { return allStopped() && allInState(pending_state::waiting); }))
      << world.report();
  OtherSession other(world);
  ASSERT_TRUE(until([&] { return other.announced(kFollowing) && other.idles() >= 2; }))
      << readFile(other.events()) << other.program().errors();

  // Both are there when the window resets (the machine woke in both sessions): one resume each.
  afterTheReset();
  ASSERT_TRUE(until([&] { return allInState(pending_state::resumed); })) << world.report();
  const int seen = other.idles();
  ASSERT_TRUE(until([&] { return other.idles() >= seen + 3; }));
  expectOnceEach(kInterrupt);
  expectOnceEach(kStart);
  EXPECT_TRUE(other.program().running());
  other.program().stop();
  world.stop();
  EXPECT_TRUE(allInState(pending_state::resumed));
}

// A logout ends the first session's instance (SIGTERM); a crash kills it (SIGKILL).
class TakeOverTest : public SessionsTest, public ::testing::WithParamInterface<int> {};

TEST_P(TakeOverTest, WhenTheFirstEndsBeforeTheResetTheSecondTakesOverAndLosesNoTask) {
  // Both sessions are up before the threshold comes.
  moving = false;
  world.usage(50, std::floor(wallClock()) + 3600);
  world.launch();
  ASSERT_TRUE(until([&] { return world.idlesSince(0) >= 1; })) << world.report();
  OtherSession other(world);
  ASSERT_TRUE(until([&] { return other.announced(kFollowing) && other.idles() >= 1; }))
      << readFile(other.events()) << other.program().errors();
  moving = true;
  ASSERT_TRUE(until([&] { return allStopped() && allInState(pending_state::waiting); }))
      << world.report();

  world.program()->signal(GetParam());
  EXPECT_EQ(world.program()->wait(std::chrono::seconds(60)), GetParam() == SIGTERM ? 0 : -1);
  ASSERT_TRUE(until([&] { return other.announced(kTakenOver); }))
      << readFile(other.events()) << other.program().errors();

  afterTheReset();
  ASSERT_TRUE(until([&] { return allInState(pending_state::resumed); }))
      << readFile(other.events());
  expectOnceEach(kInterrupt);
  expectOnceEach(kStart);
  other.program().stop();
  world.stop();
}

INSTANTIATE_TEST_SUITE_P(Ends, TakeOverTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? "logout" : "crash";
                         });

TEST_F(SessionsTest, AnotherSessionsStartLeavesASaveInProgressAlone) {
  world.launch("hold:a=attempting");
  ASSERT_TRUE(until([&] { return world.announced("crashpoint hold:a=attempting"); }))
      << world.report();
  std::vector<std::string> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(world.folder())) {
    const std::string name = entry.path().filename();
    if (name.rfind(".state.json.", 0) == 0) temporaries.push_back(entry.path());
  }
  ASSERT_EQ(temporaries.size(), 1u);

  OtherSession other(world);
  ASSERT_TRUE(until([&] { return other.announced(kFollowing) && other.idles() >= 1; }))
      << readFile(other.events()) << other.program().errors();
  EXPECT_TRUE(std::filesystem::exists(temporaries[0]));

  world.release();
  ASSERT_TRUE(until([&] { return allStopped() && allInState(pending_state::waiting); }))
      << world.report();
  EXPECT_FALSE(world.announcedContaining("설정 저장 실패")) << world.report();
  expectOnceEach(kInterrupt);
  other.program().stop();
  world.stop();
}

TEST_F(SessionsTest, AQuitWhileTheRecordBeforeAnInterruptIsSavedSendsNothingMore) {
  world.launch("hold:a=attempting");
  ASSERT_TRUE(until([&] { return world.announced("crashpoint hold:a=attempting"); }))
      << world.report();
  const std::size_t held = world.events().size();
  world.program()->signal(SIGTERM);
  // The record goes back to what it was (none) before the held save is let go.
  ASSERT_TRUE(until([&] { return world.announced("record a none", held); })) << world.report();
  world.release();
  EXPECT_EQ(world.program()->wait(std::chrono::seconds(60)), 0) << world.report();
  EXPECT_TRUE(world.requests(kInterrupt).empty());
  EXPECT_TRUE(world.running("a"));
  const auto file = world.readState();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->pending.empty());

  // The next start meets the task as one never acted on: it stops it, once.
  world.launch();
  ASSERT_TRUE(until([&] { return allStopped() && allInState(pending_state::waiting); }))
      << world.report();
  expectOnceEach(kInterrupt);
  world.stop();
}

}  // namespace
}  // namespace perivane::testing
