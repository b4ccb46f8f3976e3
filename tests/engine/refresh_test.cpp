#include <gtest/gtest.h>

#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

using RefreshTest = EngineTest;

TEST_F(RefreshTest, StartUpReadsBothFilesMarksInterruptedRecordsAndStartsTimer) {
  Preferences prefs;
  prefs.selected = {"keep"};
  prefs.pending["a"] = PendingJob{task("a", "A", false), true, std::nullopt, "attempting"};
  prefs.pending["s"] = PendingJob{task("s", "S", false), true, std::nullopt, "switching"};
  prefs.pending["w"] = PendingJob{task("w", "W", false), true, std::nullopt, "waiting"};
  writeState(prefs);
  writeCatalogFile(posixFileSystem(), folder, {{Provider::claude, {{"Opus", "Opus 5", {}}}}});
  const std::string before = perivane::testing::readFile(folder + "/state.json");

  start();
  EXPECT_TRUE(engine->busy());  // the first refresh is already queued
  EXPECT_EQ(main.interval, 30.0);
  EXPECT_EQ(engine->prefs().pending.at("a").state, "uncertain");
  EXPECT_EQ(engine->prefs().pending.at("s").state, "uncertain");
  EXPECT_EQ(engine->prefs().pending.at("w").state, "waiting");
  EXPECT_EQ(engine->prefs().selected, std::set<std::string>{"keep"});
  EXPECT_EQ(engine->catalogs().at(Provider::claude).at(0).name, "Opus 5");
  // The recovery reaches the file only with the next save.
  EXPECT_EQ(perivane::testing::readFile(folder + "/state.json"), before);
  settle();
}

TEST_F(RefreshTest, UnreadableFilesAreSilentlyReplacedByDefaults) {
  posixFileSystem().createFolders(folder);
  perivane::testing::writeFile(folder + "/state.json", R"({"pending":{"x":{"job":{}}}})");
  perivane::testing::writeFile(folder + "/catalogs.json", R"(["codex"])");
  startSettled();
  EXPECT_FALSE(engine->prefs().codex.enabled);
  EXPECT_TRUE(engine->prefs().codex.switchModels);
  EXPECT_TRUE(engine->prefs().pending.empty());
  EXPECT_TRUE(engine->events().empty());
}

TEST_F(RefreshTest, ReadsCodexQuotaFirstAndClaudeConnectionFirstAndStoresEachReading) {
  int statusChanges = 0;
  apps.codex.setTasks({task("c1", "Codex task", true)});
  apps.claude.setTasks({task("k1", "Claude task", false, "addr", Provider::claude)});
  apps.claude.setQuota(85.0, Date::fromUnix(1'800'003'600));
  start();
  engine->setStatusChanged([&] { ++statusChanges; });
  settle();

  EXPECT_EQ(apps.codex.calls, (std::vector<std::string>{"quota", "connect", "scan"}));
  EXPECT_EQ(apps.claude.calls, (std::vector<std::string>{"connect", "quota", "scan"}));
  EXPECT_EQ(apps.codex.opened, apps.codex.closed);
  EXPECT_EQ(apps.claude.opened, apps.claude.closed);
  EXPECT_EQ(engine->messages().at(Provider::codex), kLimitCheckedMessage);
  EXPECT_EQ(engine->messages().at(Provider::claude), kLimitReachedMessage);
  EXPECT_EQ(engine->quotas().at(Provider::claude).primary, 85.0);
  EXPECT_EQ(engine->jobs().at(Provider::codex).size(), 1u);
  EXPECT_EQ(engine->checked().at(Provider::codex), clock.now());
  EXPECT_EQ(statusChanges, 1);
  EXPECT_TRUE(engine->events().empty());  // reading alone writes no event line

  // The Claude reader gets the reset of the previous Claude reading.
  refreshSettled();
  ASSERT_EQ(apps.claude.cachedResets.size(), 2u);
  EXPECT_EQ(apps.claude.cachedResets[0], std::nullopt);
  EXPECT_EQ(apps.claude.cachedResets[1], Date::fromUnix(1'800'003'600));
}

TEST_F(RefreshTest, AFailureOfOneApplicationLeavesTheOtherAlone) {
  startSettled();
  ASSERT_TRUE(engine->quotas().contains(Provider::codex));
  const Date firstCheck = clock.now();
  clock.advance(30);
  apps.codex.connectError = "Codex 앱이 실행 중이 아닙니다";  // quota reads, connection fails
  refreshSettled();
  EXPECT_FALSE(engine->quotas().contains(Provider::codex));
  EXPECT_EQ(engine->messages().at(Provider::codex), "Codex 앱이 실행 중이 아닙니다");
  EXPECT_EQ(engine->checked().at(Provider::codex), firstCheck);  // last success is kept
  EXPECT_EQ(engine->checked().at(Provider::claude), clock.now());
  EXPECT_TRUE(engine->quotas().contains(Provider::claude));
  EXPECT_TRUE(engine->events().empty());

  apps.codex.connectError.reset();
  apps.claude.scanError = "Claude 데스크톱을 실행해주세요";
  refreshSettled();
  EXPECT_TRUE(engine->quotas().contains(Provider::codex));
  EXPECT_FALSE(engine->quotas().contains(Provider::claude));
  EXPECT_EQ(engine->messages().at(Provider::claude), "Claude 데스크톱을 실행해주세요");
}

TEST_F(RefreshTest, TicksWhileBusyAreDroppedAndCatalogLoadsFollowACycleWithoutOne) {
  apps.catalogs[Provider::codex].resize(12, ModelChoice{"m", "M", {}});
  start();
  // The first cycle is queued; a tick now is dropped, not queued behind it.
  main.fireTimer();
  settle();
  EXPECT_EQ(apps.codex.callsOf("scan").size(), 1u);
  EXPECT_EQ(apps.catalogLoads[Provider::codex], 1);
  EXPECT_EQ(apps.catalogLoads[Provider::claude], 0);
  EXPECT_EQ(engine->catalogs().at(Provider::codex).size(), 12u);
  EXPECT_EQ(engine->catalogMessages().at(Provider::codex),
            "12개 실제 모델 · " + ShortTimeFormat().format(clock.now()) + "에 확인");
  EXPECT_TRUE(readCatalogFile(posixFileSystem(), folder).has_value());

  // With a catalog held, a cycle loads none; a tick during a catalog load is dropped.
  refreshSettled();
  EXPECT_EQ(apps.catalogLoads[Provider::codex], 1);
  engine->loadCatalog(Provider::claude);
  main.fireTimer();
  engine->refresh();
  settle();
  EXPECT_EQ(apps.codex.callsOf("scan").size(), 2u);
  EXPECT_EQ(apps.catalogLoads[Provider::claude], 1);
}

TEST_F(RefreshTest, FailedCatalogLoadKeepsTheOldListAndShowsTheFailure) {
  startSettled();
  const auto before = engine->catalogs().at(Provider::codex);
  apps.catalogError = "Codex 모델 목록이 비어 있습니다";
  engine->loadCatalog(Provider::codex);
  settle();
  EXPECT_EQ(engine->catalogs().at(Provider::codex), before);
  EXPECT_EQ(engine->catalogMessages().at(Provider::codex), "Codex 모델 목록이 비어 있습니다");
}

TEST_F(RefreshTest, EventLogKeepsTheNewest25LinesNewestFirst) {
  startSettled();
  for (int i = 1; i <= 26; ++i) engine->log("line " + std::to_string(i));
  ASSERT_EQ(engine->events().size(), 25u);
  EXPECT_EQ(engine->events().front(), line("line 26"));
  EXPECT_EQ(engine->events().back(), line("line 2"));
}

TEST_F(RefreshTest, ObserversHearEveryChangeOnTheMainThread) {
  const auto mainThread = std::this_thread::get_id();
  int notified = 0;
  bool offThread = false;
  start();
  engine->observe([&] {
    ++notified;
    offThread |= std::this_thread::get_id() != mainThread;
  });
  settle();
  EXPECT_GT(notified, 0);
  EXPECT_FALSE(offThread);
  const int afterCycle = notified;
  engine->select(task("x", "X", true), true);
  EXPECT_GT(notified, afterCycle);
}

TEST_F(RefreshTest, SafeModeReadsButNeverActsNorWrites) {
  Preferences prefs = enabled(Provider::codex);
  writeState(prefs);
  const std::string before = perivane::testing::readFile(folder + "/state.json");
  apps.codex.setTasks({task("c1", "Running", true)});
  apps.codex.setQuota(95.0, Date::fromUnix(1'800'010'000));

  startSettled(/*safeMode=*/true);
  EXPECT_TRUE(engine->safeMode());
  EXPECT_FALSE(engine->prefs().codex.enabled);
  EXPECT_EQ(engine->messages().at(Provider::codex), kLimitReachedMessage);
  EXPECT_TRUE(apps.codex.callsOf("stop").empty());
  EXPECT_EQ(apps.catalogLoads[Provider::codex], 1);  // catalogs still load, in memory only
  EXPECT_FALSE(engine->catalogs().at(Provider::codex).empty());

  engine->enable(Provider::codex, true);
  EXPECT_FALSE(engine->prefs().codex.enabled);
  engine->edit(Provider::codex, [](Policy& policy) { policy.enabled = true; });
  EXPECT_FALSE(engine->prefs().codex.enabled);
  engine->select(task("c1", "Running", true), true);
  EXPECT_FALSE(engine->save());
  EXPECT_EQ(perivane::testing::readFile(folder + "/state.json"), before);
  EXPECT_FALSE(std::filesystem::exists(folder + "/catalogs.json"));
  EXPECT_EQ(fs.stateWrites, 0);
}

}  // namespace
}  // namespace perivane::engine::testing
