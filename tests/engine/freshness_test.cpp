// How old a reading is, what a stale one may do, and the refresh that a wake from sleep asks
// for. The clock is moved by hand: as the machine's time goes on (uptime), and as a wall clock
// that is set back or forth.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

constexpr Date kReset = Date::fromUnix(1'800'010'000);

class FreshnessTest : public EngineTest {
 protected:
  // Moves the clock on the main thread while the worker waits, as time passing during a step of
  // the worker (a slow application, a machine that slept).
  void passTimeAt(FakeApp& app, const std::string& call, double seconds) {
    app.hook = [this, call, seconds](const std::string& made) {
      if (made != call) return;
      Latch moved;
      main.post([&] {
        clock.advance(seconds);
        moved.set();
      });
      EXPECT_TRUE(moved.wait());
    };
  }
  std::string staleLine() { return line(std::string("Codex: ") + kStaleReadingMessage); }
  bool logged(const std::string& text) {
    const auto& events = engine->events();
    return std::find(events.begin(), events.end(), text) != events.end();
  }
};

// At the threshold and after the reset, a reading that has grown older than two refresh periods
// (60 s) by the time control would act is not acted on, before the first task or between two.
TEST_F(FreshnessTest, AReadingOlderThanTwoRefreshPeriodsNeverStopsOrResumes) {
  struct Case {
    const char* what;
    double used;
    const char* slowCall;
    double passes;
    std::vector<std::string> acted;
  };
  const Case cases[] = {
      {"stop, 59 s", 80, "scan", 59, {"stop:a", "stop:b"}},
      {"stop, 61 s", 80, "scan", 61, {}},
      {"stop, 61 s after the first", 80, "stop:a", 61, {"stop:a"}},
      {"resume, 59 s", 10, "scan", 59, {"resume:a", "resume:b"}},
      {"resume, 61 s", 10, "scan", 61, {}},
      {"resume, 61 s after the first", 10, "resume:a", 61, {"resume:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();
    std::filesystem::remove_all(folder);
    apps.codex.calls.clear();
    const bool stopping = c.used >= 80;
    Preferences prefs = enabled(Provider::codex);
    if (!stopping) {
      for (const char* id : {"a", "b"}) {
        prefs.pending[id] = PendingJob{task(id, id, false), true, std::nullopt, "waiting"};
      }
    }
    writeState(prefs);
    apps.codex.setTasks({task("a", "a", stopping), task("b", "b", stopping)});
    apps.codex.setQuota(c.used, kReset);
    passTimeAt(apps.codex, c.slowCall, c.passes);
    startSettled();
    apps.codex.hook = nullptr;

    std::vector<std::string> acted = apps.codex.callsOf(stopping ? "stop" : "resume");
    EXPECT_EQ(acted, c.acted);
    const bool stale = c.passes > 60;
    EXPECT_EQ(logged(staleLine()), stale);
    EXPECT_EQ(std::count_if(engine->events().begin(), engine->events().end(),
                            [&](const std::string& e) { return e == staleLine(); }),
              stale ? 1 : 0);
    if (stale) {
      // The next cycle reads again, in time, and acts.
      refreshSettled();
      EXPECT_EQ(apps.codex.callsOf(stopping ? "stop" : "resume").size(), 2u);
    }
  }
}

TEST_F(FreshnessTest, TheAgeOfAReadingFollowsTheMachinesTimeNotTheWallClock) {
  apps.codex.setQuota(30, kReset);
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  start();
  EXPECT_EQ(engine->readingAge(Provider::codex), std::nullopt);
  settle();
  EXPECT_EQ(engine->readingAge(Provider::codex), 0.0);
  EXPECT_EQ(engine->readingAge(Provider::claude), std::nullopt);
  EXPECT_FALSE(engine->stale(Provider::claude));

  clock.advance(60);
  EXPECT_FALSE(engine->stale(Provider::codex));
  clock.advance(1);
  EXPECT_TRUE(engine->stale(Provider::codex));
  // The wall clock set back or forth by hours changes nothing of it.
  for (const double jump : {-3.0 * 3600, 6.0 * 3600}) {
    clock.set(clock.now() + jump);
    EXPECT_EQ(engine->readingAge(Provider::codex), 61.0);
    EXPECT_TRUE(engine->stale(Provider::codex));
  }
  refreshSettled();
  EXPECT_FALSE(engine->stale(Provider::codex));
  // A failed reading leaves no reading, and nothing to call stale.
  apps.codex.quotaError = "Codex 연결 실패";
  refreshSettled();
  clock.advance(600);
  EXPECT_FALSE(engine->stale(Provider::codex));
}

TEST_F(FreshnessTest, TheCardsPaceComesFromTheLastHourAndSurvivesWallClockJumps) {
  start();
  settle();
  // The window's reset is the application's figure: a jump of the local clock does not move it.
  const Date reset = clock.now() + 3 * 3600;
  for (const double used : {40.0, 41.0, 42.0}) {
    clock.advance(30);
    apps.codex.setQuota(used, reset);
    refreshSettled();
  }
  const auto pace = engine->pace(Provider::codex);
  ASSERT_TRUE(pace);
  EXPECT_EQ(pace->kind, Pace::Kind::reachesStop);
  EXPECT_EQ(pace->at, clock.now() + 38 * 30);  // 1 % per 30 s, 38 % to go

  // The wall clock jumps back four hours between two readings: the pace holds.
  clock.set(clock.now() + -4 * 3600);
  clock.advance(30);
  apps.codex.setQuota(43, reset);
  refreshSettled();
  ASSERT_TRUE(engine->pace(Provider::codex));
  EXPECT_EQ(engine->pace(Provider::codex)->at, clock.now() + 37 * 30);
  // Two minutes without a reading: stale, and no forecast.
  clock.advance(120);
  EXPECT_EQ(engine->pace(Provider::codex), std::nullopt);
}

// A wake from sleep asks for a refresh: at once when idle; while a cycle runs, once it has
// ended; however often it asked meanwhile.
TEST_F(FreshnessTest, ARefreshAskedForWhileBusyRunsRightAfterTheCycle) {
  startSettled();
  const int before = apps.codex.opened;
  engine->refreshSoon();
  EXPECT_TRUE(engine->busy());
  settle();
  EXPECT_EQ(apps.codex.opened, before + 1);

  Latch inScan;
  Latch release;
  apps.codex.hook = [&](const std::string& call) {
    if (call != "scan") return;
    apps.codex.hook = nullptr;
    inScan.set();
    EXPECT_TRUE(release.wait());
  };
  engine->refresh();
  ASSERT_TRUE(inScan.wait());
  engine->refreshSoon();
  engine->refreshSoon();
  release.set();
  settle();
  EXPECT_EQ(apps.codex.opened, before + 3);
  EXPECT_EQ(main.interval, 30.0);
}

TEST_F(FreshnessTest, ARefreshAskedForDuringACatalogLoadRunsAfterIt) {
  startSettled();
  const int before = apps.codex.opened;
  engine->loadCatalog(Provider::claude);
  ASSERT_TRUE(engine->busy());
  engine->refreshSoon();
  EXPECT_EQ(apps.codex.opened, before);
  settle();
  EXPECT_EQ(apps.codex.opened, before + 1);
}

}  // namespace
}  // namespace perivane::engine::testing
