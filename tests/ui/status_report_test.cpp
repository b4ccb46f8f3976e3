// The state a desktop bar asks for, over a real engine with scripted applications.

#include "ui/status_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/engine_support.hpp"

namespace perivane::ui {
namespace {

using engine::testing::EngineTest;
using engine::testing::task;
using nlohmann::json;

using StatusReportTest = EngineTest;

TEST_F(StatusReportTest, OneLineWithEachApplicationsFiguresAndWhetherTheyAreFresh) {
  const Date reset = Date::fromUnix(1'800'003'600.75);
  Preferences prefs = enabled(Provider::codex);
  prefs.pending["w"] = PendingJob{task("w", "W", false), false, reset, pending_state::waiting};
  prefs.pending["u"] = PendingJob{task("u", "U", false), true, reset, pending_state::uncertain};
  prefs.pending["k"] =
      PendingJob{task("k", "K", false, "x", Provider::claude), true, reset, pending_state::waiting};
  writeState(prefs);
  apps.codex.setQuota(57.5, reset);
  apps.codex.quota->secondary = 30.25;
  apps.codex.quota->secondaryReset = Date::fromUnix(1'800'300'000.5);
  apps.codex.setTasks({task("a", "A", true), task("b", "B\n\"둘\"", true), task("i", "I", false)});
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  start();

  // Before the first reading: nothing is fresh.
  json status = json::parse(statusJson(*engine));
  EXPECT_EQ(status["fresh"], false);
  EXPECT_EQ(status["busy"], true);
  EXPECT_EQ(status["apps"]["codex"]["remaining"], nullptr);
  EXPECT_EQ(status["apps"]["codex"]["checked"], nullptr);
  settle();

  const std::string text = statusJson(*engine);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  status = json::parse(text);
  EXPECT_EQ(status, (json{{"fresh", true},
                          {"busy", false},
                          {"safeMode", false},
                          {"readOnly", false},
                          {"note", nullptr},
                          {"notifications", true},
                          {"apps",
                           {{"codex",
                             {{"name", "ChatGPT"},
                              {"remaining", 42.5},
                              {"reset", 1'800'003'600},
                              {"weekly", 69.75},
                              {"weeklyReset", 1'800'300'000},
                              {"control", true},
                              {"running", 2},
                              {"waiting", 1},
                              {"checked", 1'800'000'000},
                              {"fresh", true},
                              {"message", "5시간 한도 확인됨 · 주간 한도는 제어에서 제외"}}},
                            {"claude",
                             {{"name", "Claude"},
                              {"remaining", nullptr},
                              {"reset", nullptr},
                              {"weekly", nullptr},
                              {"weeklyReset", nullptr},
                              {"control", false},
                              {"running", 0},
                              {"waiting", 1},
                              {"checked", nullptr},
                              {"fresh", false},
                              {"message", "Claude 데스크톱을 실행해주세요"}}}}}}));

  // Past two refresh periods the reading is no longer fresh; the wall clock does not matter.
  clock.advance(61);
  clock.set(clock.now() + -2 * 3600);
  status = json::parse(statusJson(*engine));
  EXPECT_EQ(status["fresh"], false);
  EXPECT_EQ(status["apps"]["codex"]["fresh"], false);
  EXPECT_EQ(status["apps"]["codex"]["remaining"], 42.5);
}

TEST_F(StatusReportTest, SafeModeReportsControlOff) {
  writeState(enabled(Provider::codex));
  startSettled(/*safeMode=*/true);
  const json status = json::parse(statusJson(*engine));
  EXPECT_EQ(status["safeMode"], true);
  EXPECT_EQ(status["apps"]["codex"]["control"], false);
}

TEST_F(StatusReportTest, AnotherSessionsInstanceActingMakesThisOneReadOnlyAndSaysSo) {
  struct Elsewhere final : DataLock {
    Outcome tryAcquire() override { return Outcome::elsewhere; }
    const std::string& failure() const override { return none; }
    std::string none;
  } elsewhere;
  lock = &elsewhere;
  writeState(enabled(Provider::codex));
  startSettled();
  const json status = json::parse(statusJson(*engine));
  EXPECT_EQ(status["readOnly"], true);
  EXPECT_EQ(status["note"], engine::kFollowerMessage);
  EXPECT_EQ(status["safeMode"], false);
  // Control is on for the user: the other instance acts on it.
  EXPECT_EQ(status["apps"]["codex"]["control"], true);
}

}  // namespace
}  // namespace perivane::ui
