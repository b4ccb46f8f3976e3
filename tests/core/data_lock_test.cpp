#include "core/data_lock.hpp"

#include "core/state_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "testkit/base/test_support.hpp"

namespace perivane {
namespace {

using testing::TempDir;

// Two locks over one folder stand for two processes: flock(2) holds per open file, so a second
// open in this process is refused as another process's would be.
TEST(DataLockTest, OneHolderAtATimeAndTheNextOnceItIsGone) {
  TempDir dir;
  const std::string folder = dir / "new/Perivane";
  auto first = std::make_unique<FolderLock>(folder);
  FolderLock second(folder);
  EXPECT_EQ(first->tryAcquire(), DataLock::Outcome::held);
  EXPECT_EQ(first->tryAcquire(), DataLock::Outcome::held);
  EXPECT_EQ(second.tryAcquire(), DataLock::Outcome::elsewhere);
  EXPECT_EQ(second.tryAcquire(), DataLock::Outcome::elsewhere);
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/" + kLockFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first.reset();
  EXPECT_EQ(second.tryAcquire(), DataLock::Outcome::held);
}

TEST(DataLockTest, AFolderWhereNoLockCanBeMadeIsAFailureThatSaysWhy) {
  TempDir dir;
  testing::writeFile(dir / "file", "");
  struct Case {
    const char* what;
    std::optional<std::string> folder;
    std::function<void()> prepare;
    const char* says;
  };
  const Case cases[] = {
      {"no home", std::nullopt, [] {}, kNoDataFolderMessage},
      {"a file in the way", dir / "file/Perivane", [] {}, "Not a directory"},
      // Never followed: whoever put a link there does not choose the file we open.
      {"a link for the lock file", dir / "linked",
       [&] {
         std::filesystem::create_directories(dir / "linked");
         std::filesystem::create_symlink(dir / "file", dir / "linked/perivane.lock");
       },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    FolderLock lock(c.folder);
    EXPECT_EQ(lock.tryAcquire(), DataLock::Outcome::failed);
    EXPECT_NE(lock.failure().find(c.says), std::string::npos) << lock.failure();
  }
}

}  // namespace
}  // namespace perivane
