// The usage history the engine keeps of every reading, on disk for the next run, and the one
// warning of a window before the stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/history_file.hpp"
#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

constexpr Date kReset = Date::fromUnix(1'800'010'000);

class HistoryTest : public EngineTest {
 protected:
  std::vector<UsageSample> onDisk() {
    EXPECT_TRUE(engine->flush(20));
    auto loaded = loadHistory(folder, clock.now());
    return loaded.value.value_or(std::vector<UsageSample>{});
  }
  // The disk has every sample the engine holds; how far one that only grew longer has come may
  // lag by a few minutes.
  void expectOnDisk() {
    const auto disk = onDisk();
    const auto& held = engine->history();
    ASSERT_EQ(disk.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      UsageSample lagging = held[i];
      EXPECT_LE(held[i].until - disk[i].until, kHistoryWriteEvery) << i;
      EXPECT_LE(disk[i].until, held[i].until) << i;
      lagging.until = disk[i].until;
      EXPECT_EQ(disk[i], lagging) << i;
    }
  }
  std::vector<Notice> notices;
};

TEST_F(HistoryTest, EveryReadingIsKeptWithWhatWasDoneAtItAndReadAgainAtTheNextStart) {
  apps.codex.setTasks({task("a", "A", true)});
  apps.codex.setQuota(50.0, kReset);
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  writeState(enabled(Provider::codex));
  startSettled();
  clock.advance(30);
  refreshSettled();  // the same figures: the same sample, longer
  ASSERT_EQ(engine->history().size(), 1u);
  EXPECT_EQ(engine->history()[0].left, 50);
  EXPECT_EQ(engine->history()[0].until - engine->history()[0].from, 30);
  EXPECT_EQ(engine->history()[0].weeklyLeft, std::nullopt);

  clock.advance(30);
  apps.codex.setQuota(85.0, kReset);
  refreshSettled();  // at the threshold: the task is stopped at this reading
  ASSERT_EQ(apps.codex.callsOf("stop").size(), 1u);
  ASSERT_EQ(engine->history().size(), 2u);
  EXPECT_TRUE(engine->history()[1].stopped);
  EXPECT_EQ(engine->history()[1].left, 15);
  expectOnDisk();

  const auto kept = onDisk();
  engine.reset();
  clock.advance(30);
  startSettled();
  // The next run begins with the history on disk, and adds its own reading.
  ASSERT_EQ(engine->history().size(), 3u);
  EXPECT_EQ(std::vector<UsageSample>(engine->history().begin(), engine->history().begin() + 2),
            kept);
  // A steady share reaches the disk now and then.
  for (int i = 0; i < 12; ++i) {
    clock.advance(30);
    refreshSettled();
  }
  expectOnDisk();
}

TEST_F(HistoryTest, AWindowLongOverIsHeldAsOneSampleWhileTheDiskKeepsEveryReading) {
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  apps.codex.setQuota(50.0, kReset);
  startSettled();
  for (const double used : {55.0, 60.0}) {
    clock.advance(30);
    apps.codex.setQuota(used, kReset);
    refreshSettled();
  }
  ASSERT_EQ(engine->history().size(), 3u);
  // Five hours after that window's reset, readings of the next one. The newest sample is not
  // folded, as the next reading may still extend it.
  clock.advance(kReset - clock.now() + kWindowSeconds + 60);
  apps.codex.setQuota(10.0, kReset + kWindowSeconds);
  refreshSettled();
  clock.advance(30);
  refreshSettled();
  const auto folded = [&] {
    const auto& held = engine->history();
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.front().left, 40);
    EXPECT_EQ(held.front().until - held.front().from, 60);
    EXPECT_EQ(held.back().left, 90);
  };
  folded();
  ASSERT_EQ(onDisk().size(), 4u);
  // The next run reads every reading and holds the window folded again.
  engine.reset();
  clock.advance(30);
  startSettled();
  folded();
}

TEST_F(HistoryTest, AnUnreadableHistoryIsKeptAsideAndANewOneBegunWithoutStoppingTheGuard) {
  std::filesystem::create_directories(folder);
  perivane::testing::writeFile(folder + "/" + kHistoryFileName, std::string(4096, 'x'));
  apps.codex.setTasks({task("a", "A", true)});
  apps.codex.setQuota(85.0, kReset);
  writeState(enabled(Provider::codex));
  startSettled();
  EXPECT_EQ(apps.codex.callsOf("stop").size(), 1u);
  expectOnDisk();
  int keptAside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(std::string(kHistoryFileName) + ".unreadable-", 0) == 0) ++keptAside;
  }
  EXPECT_EQ(keptAside, 1);
  const auto& events = engine->events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& line) {
    return line.find(kKeptHistoryPrefix) != std::string::npos;
  }));
}

TEST_F(HistoryTest, SafeModeWritesNoHistory) {
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  startSettled(true);
  clock.advance(30);
  refreshSettled();
  EXPECT_EQ(engine->history().size(), 1u);
  engine.reset();
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + kHistoryFileName));
}

TEST_F(HistoryTest, TheWarningBeforeTheStopComesOnceAWindowAndOnlyWithControlOn) {
  apps.codex.setQuota(75.0, kReset);  // 25 % left, five points above the threshold
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  writeState(enabled(Provider::codex));
  start();
  engine->observeNotices([this](const Notice& notice) { notices.push_back(notice); });
  settle();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::nearStop);
  EXPECT_EQ(notices[0].provider, Provider::codex);
  EXPECT_EQ(notices[0].left, 25);
  EXPECT_EQ(notices[0].reset, kReset);

  apps.codex.setQuota(78.0, kReset);
  refreshSettled();
  EXPECT_EQ(notices.size(), 1u) << "twice in one window";

  apps.codex.setQuota(75.0, kReset + 18000);  // the next window
  refreshSettled();
  EXPECT_EQ(notices.size(), 2u);

  engine->enable(Provider::codex, false);
  settle();
  apps.codex.setQuota(75.0, kReset + 36000);
  refreshSettled();
  EXPECT_EQ(notices.size(), 2u) << "warned with control off";
}

}  // namespace
}  // namespace perivane::engine::testing
