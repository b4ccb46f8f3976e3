// The real program with its data folder on a small file system that fills up during a save: the
// old state file survives whole, control goes off with the save failure's message, and nothing
// is acted on after the failed save.
//
// The file system is a tmpfs of 64 KiB mounted in a mount namespace of the program's own
// (`unshare -rm`, which needs no privileges where unprivileged user namespaces are allowed);
// the harness reads the program's files through /proc/PID/root.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/crash/crash_support.hpp"
#include "core/data_lock.hpp"
#include "core/history_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"

namespace perivane::testing {
namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// Whether this machine lets an unprivileged process mount a tmpfs of its own.
bool privateTmpfsAllowed() {
  if (!std::filesystem::exists(kUnshare)) return false;
  TempDir mountPoint;
  const ProcessResult result =
      runProcess({kUnshare, "-rm", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$1\"", "sh",
                  mountPoint.path()},
                 {}, 30s);
  return result.exitCode == 0;
}

TEST(FullDiskTest, ASaveThatFindsTheDiskFullKeepsTheOldFileTurnsControlOffAndActsNoMore) {
  if (!privateTmpfsAllowed()) GTEST_SKIP() << "no private tmpfs: unshare -rm is not allowed here";
  CrashWorld world;
  // Long titles: the records of two tasks fit in the one free page, those of three do not.
  const std::string title(1300, 'x');
  world.sim().command({{"cmd", "add"},
                       {"conversations",
                        {{{"id", "a"}, {"title", "A" + title}, {"running", true}},
                         {{"id", "b"}, {"title", "B" + title}, {"running", true}},
                         {{"id", "c"}, {"title", "C" + title}, {"running", true}}}}});
  Preferences prefs;
  prefs.codex.enabled = true;
  prefs.codex.switchModels = false;
  prefs.selected = {"a", "b", "c"};
  const std::string seed = world.root() + "/seed";
  writeStateFile(posixFileSystem(), seed, prefs);
  writeCatalogFile(posixFileSystem(), seed,
                   {{Provider::codex, {{"gpt-6.1-sol", "Sol", {"high"}}}}});
  // At the threshold, in a window whose reset keeps moving a few seconds ahead until the stops
  // are over (a reading whose reset has passed is no reading).
  double reset = 0;
  const auto threshold = [&] {
    reset = std::floor(wallClock()) + 3;
    world.usage(95, reset);
    return false;
  };
  threshold();

  // 16 pages: the state file and the catalog take one each, the filler 13, one stays free.
  world.wrapWith({kUnshare, "-rm", "sh", "-c",
                  "set -e; mount -t tmpfs -o size=64k tmpfs \"$1\"; mkdir \"$1/Perivane\"; "
                  "cp \"$2/state.json\" \"$2/catalogs.json\" \"$1/Perivane/\"; "
                  "head -c 53248 /dev/zero > \"$1/filler\"; shift 2; exec \"$@\"",
                  "sh", world.dataFolder(), seed});
  world.launch();
  world.viewThrough("/proc/" + std::to_string(world.program()->pid()) + "/root");

  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
  ASSERT_TRUE(waitUntil(
      [&] {
        threshold();
        return world.announcedContaining(std::string("  ") + engine::kSaveFailedPrefix) &&
               world.announced("control 0 0");
      },
      deadline))
      << "control did not go off with the save failure's message";
  const std::size_t failedAt = world.events().size();

  // The old file is whole: the last save that fitted, with two stopped tasks waiting.
  const auto kept = world.readState();
  ASSERT_TRUE(kept) << "the state file did not survive the failed save";
  for (const auto& [id, count] : world.requests("thread-follower-interrupt-turn")) {
    EXPECT_EQ(count, 1) << id;
    ASSERT_TRUE(kept->pending.contains(id)) << "stopped task " << id << " is not on disk";
    EXPECT_EQ(kept->pending.at(id).state, pending_state::waiting) << id;
  }
  EXPECT_TRUE(kept->pending.contains("a"));
  EXPECT_TRUE(kept->pending.contains("b"));
  // The failed save took its temporary file with it.
  for (const auto& entry : std::filesystem::directory_iterator(world.folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "state.json" || name == "catalogs.json" || name == kLockFileName ||
                name.rfind(kHistoryFileName, 0) == 0)
        << name;
  }

  // Refreshes go on, at the threshold and then after the reset, and act on nothing.
  ASSERT_TRUE(waitUntil([&] { return threshold() || world.idlesSince(failedAt) >= 3; }, deadline));
  world.usage(10, reset + 18000);
  ASSERT_TRUE(waitUntil([&] { return wallClock() > reset + 1; }, deadline));
  const std::size_t afterReset = world.events().size();
  ASSERT_TRUE(waitUntil([&] { return world.idlesSince(afterReset) >= 3; }, deadline));
  EXPECT_FALSE(world.requests("thread-follower-interrupt-turn").contains("c"));
  EXPECT_TRUE(world.requests("thread-follower-start-turn").empty());
  EXPECT_TRUE(world.running("c"));
  // Records are only ever replaced whole; at most control's being off may have been stored since.
  const auto last = world.readState();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pending, kept->pending);
  world.stop();
}

}  // namespace
}  // namespace perivane::testing
