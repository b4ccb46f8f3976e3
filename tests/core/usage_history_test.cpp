#include "core/usage_history.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/history_file.hpp"
#include "testkit/base/sqlite_rows.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane {
namespace {

using testing::rowsIn;
using testing::TempDir;

constexpr Date kStart = Date::fromUnix(1'800'000'000);

UsageSample reading(double at, double left, Provider provider = Provider::codex) {
  UsageSample sample;
  sample.provider = provider;
  sample.from = kStart + at;
  sample.until = sample.from;
  sample.left = left;
  sample.reset = kStart + 18000;
  sample.weeklyLeft = 90;
  sample.weeklyReset = kStart + 86400;
  return sample;
}

TEST(UsageHistoryTest, AReadingExtendsTheLastOnlyWhenNothingDiffers) {
  struct Case {
    const char* what;
    std::function<void(UsageSample&)> change;
    bool extends;
  };
  const Case cases[] = {
      {"the same figures", [](UsageSample&) {}, true},
      {"another share left", [](UsageSample& s) { s.left = 41; }, false},
      {"another window", [](UsageSample& s) { s.reset = kStart + 36000; }, false},
      {"no reset now", [](UsageSample& s) { s.reset.reset(); }, false},
      {"another weekly share", [](UsageSample& s) { s.weeklyLeft = 89; }, false},
      {"the other application", [](UsageSample& s) { s.provider = Provider::claude; }, false},
      {"tasks stopped at it", [](UsageSample& s) { s.stopped = true; }, false},
      {"tasks resumed at it", [](UsageSample& s) { s.resumed = true; }, false},
      {"read before the last ended", [](UsageSample& s) { s.from = kStart + 10; }, false},
  };
  UsageSample last = reading(0, 42);
  last.until = kStart + 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageSample next = reading(60, 42);
    c.change(next);
    EXPECT_EQ(extends(last, next), c.extends);
  }
}

TEST(UsageHistoryTest, SamplesAreExtendedMarkedAppendedAndDroppedAfterAWeek) {
  std::vector<UsageSample> samples;
  addSample(samples, reading(0, 50));
  addSample(samples, reading(0, 90, Provider::claude));
  addSample(samples, reading(30, 50));  // extends the first
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].until, kStart + 30);
  // The same reading again, now with its stop: it replaces the sample it started.
  UsageSample stopped = reading(60, 15);
  addSample(samples, stopped);
  stopped.stopped = true;
  EXPECT_TRUE(addSample(samples, stopped).stopped);
  ASSERT_EQ(samples.size(), 3u);
  // A marked sample is never extended.
  addSample(samples, reading(90, 15));
  EXPECT_EQ(samples.size(), 4u);
  // A week later the first readings have gone: memory holds what the charts show.
  addSample(samples, reading(kWeekSeconds + 61, 80));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].from, kStart + 90);
}

TEST(UsageHistoryTest, AWindowLongOverFoldsIntoOneSampleAtItsLowest) {
  const Date over = kStart + 18000;  // the reset of reading()'s window
  UsageSample stopped = reading(60, 30);
  stopped.stopped = true;
  UsageSample later = reading(90, 40);
  later.resumed = true;
  later.weeklyLeft = 80;
  UsageSample noReset = reading(100, 35);
  noReset.reset.reset();
  UsageSample next = reading(20000, 70);  // the next window
  next.reset = over + 18000;
  std::vector<UsageSample> samples{
      reading(0, 50),   reading(10, 90, Provider::claude),  stopped, later, noReset,
      reading(110, 45), reading(120, 88, Provider::claude), next};
  const std::vector<UsageSample> before = samples;
  // Not yet: the window's reset is still ahead of the given moment.
  foldWindowsBefore(samples, kStart + 100);
  EXPECT_EQ(samples, before);
  foldWindowsBefore(samples, over + 1);
  UsageSample folded = reading(0, 30);
  folded.until = kStart + 90;
  folded.stopped = folded.resumed = true;
  folded.weeklyLeft = 80;
  // Claude's newest sample stays as it is, and so does one without a reset, which ends a fold.
  const std::vector<UsageSample> expected{folded, before[1], noReset, before[5], before[6], next};
  EXPECT_EQ(samples, expected);
  // Folding again changes nothing.
  foldWindowsBefore(samples, over + 1);
  EXPECT_EQ(samples, expected);
}

TEST(HistoryFileTest, WhatIsPutReadsBackAfterARestartWithoutDuplicates) {
  TempDir dir;
  const std::string folder = dir / "Perivane";
  std::filesystem::create_directories(folder);
  std::vector<UsageSample> samples;
  {
    HistoryFile file(folder);
    file.put(addSample(samples, reading(0, 50)));
    file.put(addSample(samples, reading(30, 50)));
    UsageSample claude = reading(30, 70, Provider::claude);
    claude.reset.reset();
    claude.weeklyLeft.reset();
    claude.weeklyReset.reset();
    file.put(addSample(samples, claude));
  }
  auto loaded = loadHistory(folder, kStart + 60);
  ASSERT_TRUE(loaded.value);
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_EQ(*loaded.value, samples);
  // A new run extends the last sample of the one before: the same row, longer.
  {
    HistoryFile file(folder);
    file.put(addSample(samples, reading(60, 50)));
  }
  loaded = loadHistory(folder, kStart + 90);
  ASSERT_TRUE(loaded.value);
  EXPECT_EQ(*loaded.value, samples);
  EXPECT_EQ(loaded.value->front().until, kStart + 60);
  // A reading put by a run of its own, then the history as the next run reads it.
  const auto putThenLoad = [&](double at, double left) {
    HistoryFile(folder).put(reading(at, left));
    return loadHistory(folder, kStart + at);
  };
  // Only the last week is read, though the file keeps thirty days ...
  loaded = putThenLoad(kWeekSeconds + 3700, 20);
  ASSERT_TRUE(loaded.value);
  ASSERT_EQ(loaded.value->size(), 1u);
  EXPECT_EQ(loaded.value->front().left, 20);
  EXPECT_EQ(rowsIn(folder + "/" + kHistoryFileName, "samples"), 3);
  // ... and rows older than that go with the next write an hour on.
  loaded = putThenLoad(kHistorySeconds + 3700, 10);
  ASSERT_TRUE(loaded.value);
  ASSERT_EQ(loaded.value->size(), 1u);
  EXPECT_EQ(loaded.value->front().left, 10);
  EXPECT_EQ(rowsIn(folder + "/" + kHistoryFileName, "samples"), 2);
  EXPECT_EQ(std::filesystem::status(folder + "/" + kHistoryFileName).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Read in steps, a long history folds as it would all at once.
TEST(HistoryFileTest, ReadingFoldsTheWindowsLongOverAsTheRowsCome) {
  TempDir dir;
  const std::string folder = dir / "Perivane";
  std::filesystem::create_directories(folder);
  HistoryFile(folder).put(reading(0, 50));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/" + kHistoryFileName).c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO samples VALUES (?1, ?2, ?2, ?3, ?4, NULL, NULL, ?5, 0)", -1,
                     &insert, nullptr);
  const double window = 18000;
  for (int i = 1; i < 10000; ++i) {
    const double at = 15.0 * i;
    sqlite3_bind_text(insert, 1, i % 2 == 0 ? "codex" : "claude", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, (kStart + at).unixSeconds);
    sqlite3_bind_double(insert, 3, 100 - std::fmod(at, window) / 200);
    sqlite3_bind_double(insert, 4, (kStart + (std::floor(at / window) + 1) * window).unixSeconds);
    sqlite3_bind_int(insert, 5, i % 997 == 0 ? 1 : 0);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  const Date now = kStart + 150'000;
  const auto all = loadHistory(folder, now);
  ASSERT_TRUE(all.value);
  ASSERT_EQ(all.value->size(), 10000u);
  std::vector<UsageSample> expected = *all.value;
  foldWindowsBefore(expected, now + -window);
  const auto folded = loadHistory(folder, now, now + -window);
  ASSERT_TRUE(folded.value);
  EXPECT_EQ(*folded.value, expected);
  EXPECT_LT(folded.value->size(), all.value->size() / 5);  // the last five hours stay whole
}

TEST(HistoryFileTest, AFileThatIsNoHistoryIsUnreadableAndAMissingOneIsEmpty) {
  TempDir dir;
  const std::string folder = dir / "Perivane";
  std::filesystem::create_directories(folder);
  auto loaded = loadHistory(folder, kStart);
  EXPECT_FALSE(loaded.value);
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_FALSE(loadHistory(std::nullopt, kStart).unreadable);
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"garbage", std::string(5000, 'x')},
                        Case{"a truncated database", "SQLite format 3" + std::string(1, '\0')}}) {
    SCOPED_TRACE(c.what);
    testing::writeFile(folder + "/" + kHistoryFileName, c.bytes);
    loaded = loadHistory(folder, kStart);
    EXPECT_FALSE(loaded.value);
    EXPECT_TRUE(loaded.unreadable);
  }
}

}  // namespace
}  // namespace perivane
