#include "core/state_file.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/guard_error.hpp"
#include "support/test_support.hpp"

namespace perivane {
namespace {

using nlohmann::json;
using perivane::testing::readFile;
using perivane::testing::TempDir;
using perivane::testing::writeFile;

const Date kNow = Date::fromUnix(1'794'448'800);

enum class Step { none, create, write, flush, rename, flushFolder, chmod };

// The real file system, except that one chosen step fails with a chosen error. A failing write
// first writes half of its bytes, as a full disk does.
class FailingFileSystem final : public FileSystem {
 public:
  FailingFileSystem(Step step, int error) : step_(step), error_(error) {}

  mode_t temporaryMode = 0;

  void createFolders(const std::string& path) override { real().createFolders(path); }
  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override {
    failIf(Step::create);
    const int fd = real().createTemporary(folder, prefix, path);
    struct stat info {};
    ::fstat(fd, &info);
    temporaryMode = info.st_mode & 0777;
    return fd;
  }
  void writeAll(int fd, std::string_view bytes) override {
    if (step_ == Step::write) real().writeAll(fd, bytes.substr(0, bytes.size() / 2));
    failIf(Step::write);
    real().writeAll(fd, bytes);
  }
  void flush(int fd) override {
    failIf(Step::flush);
    real().flush(fd);
  }
  void close(int fd) override { real().close(fd); }
  void rename(const std::string& from, const std::string& to) override {
    failIf(Step::rename);
    real().rename(from, to);
  }
  void flushFolder(const std::string& folder) override {
    failIf(Step::flushFolder);
    real().flushFolder(folder);
  }
  void setPermissions(const std::string& path, mode_t mode) override {
    failIf(Step::chmod);
    real().setPermissions(path, mode);
  }
  void remove(const std::string& path) noexcept override { real().remove(path); }
  std::optional<std::string> read(const std::string& path, std::size_t limit) override {
    return real().read(path, limit);
  }

 private:
  static FileSystem& real() { return posixFileSystem(); }
  void failIf(Step step) const {
    if (step == step_) throw std::system_error(error_, std::generic_category(), "state.json");
  }
  Step step_;
  int error_;
};

Preferences sample() {
  Preferences preferences;
  preferences.codex.stopRemaining = 30;
  preferences.selected = {"thread-1"};
  preferences.pending["thread-1"] =
      PendingJob{Job{"thread-1", "리팩터링", "turn-9", "interrupted", false, Provider::codex,
                     "gpt-6.1-sol", "high", std::nullopt},
                 true, kNow + 1800, "waiting"};
  return preferences;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(StateFileTest, WritesOwnerOnlyAndReadsBack) {
  TempDir home;
  const std::string folder = home / "data/Perivane";  // parents are created on write
  const mode_t oldMask = ::umask(0);
  FailingFileSystem fs(Step::none, 0);
  writeStateFile(fs, folder, sample());
  ::umask(oldMask);

  EXPECT_EQ(fs.temporaryMode, 0600u);  // never world-readable, even for a moment
  EXPECT_EQ(modeOf(folder + "/state.json"), 0600u);
  EXPECT_THAT(entries(folder), ::testing::ElementsAre("state.json"));
  const auto back = readStateFile(fs, folder, kNow);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pending, sample().pending);
  EXPECT_EQ(back->codex.stopRemaining, 30.0);
}

TEST(StateFileTest, FailedWritesKeepTheOldFileAndReportThePlatformError) {
  struct Case {
    Step step;
    int error;
    bool replaced;  // the new content is already in place when the step fails
  };
  const Case cases[] = {{Step::create, EROFS, false},   {Step::write, ENOSPC, false},
                        {Step::flush, EIO, false},      {Step::rename, EACCES, false},
                        {Step::flushFolder, EIO, true}, {Step::chmod, EPERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    TempDir home;
    const std::string folder = home.path();
    writeStateFile(posixFileSystem(), folder, Preferences{});
    const std::string before = readFile(folder + "/state.json");

    FailingFileSystem fs(c.step, c.error);
    try {
      writeStateFile(fs, folder, sample());
      ADD_FAILURE() << "expected a failure";
    } catch (const std::system_error& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(std::generic_category().message(c.error)));
    }
    EXPECT_THAT(entries(folder), ::testing::ElementsAre("state.json"));  // no temporary left
    const std::string after = readFile(folder + "/state.json");
    EXPECT_EQ(after == before, !c.replaced);
    EXPECT_TRUE(readStateFile(posixFileSystem(), folder, kNow));  // never torn
  }
}

TEST(StateFileTest, UnusableFoldersFail) {
  TempDir home;
  writeFile(home / "blocker", "x");
  EXPECT_THROW(writeStateFile(posixFileSystem(), home / "blocker/Perivane", sample()),
               std::system_error);
  try {
    writeStateFile(posixFileSystem(), std::nullopt, sample());
    ADD_FAILURE();
  } catch (const GuardError& error) {
    EXPECT_EQ(error.message(), kNoDataFolderMessage);
  }
  EXPECT_EQ(readStateFile(posixFileSystem(), std::nullopt, kNow), std::nullopt);
  EXPECT_EQ(readStateFile(posixFileSystem(), home / "missing", kNow), std::nullopt);
}

TEST(StateFileTest, EveryTruncationOfARealFileGivesNothing) {
  TempDir home;
  writeStateFile(posixFileSystem(), home.path(), sample());
  const std::string full = readFile(home / "state.json");
  for (std::size_t length = 0; length < full.size(); ++length) {
    writeFile(home / "state.json", full.substr(0, length));
    ASSERT_EQ(readStateFile(posixFileSystem(), home.path(), kNow), std::nullopt) << length;
  }
  writeFile(home / "state.json", full);
  EXPECT_TRUE(readStateFile(posixFileSystem(), home.path(), kNow));
}

TEST(StateFileTest, BytesThatAreNotUtf8GiveNothing) {
  TempDir home;
  json document = json::parse(encodePreferences(sample()));
  std::string text = document.dump();
  const std::size_t at = text.find("리팩터링");
  ASSERT_NE(at, std::string::npos);
  text[at + 1] = '\xff';
  writeFile(home / "state.json", text);
  EXPECT_EQ(readStateFile(posixFileSystem(), home.path(), kNow), std::nullopt);
}

// Replaces the value at every path of a real file with values of every other kind: a value of
// another kind always fails the whole read; null fails only where the key is required.
TEST(StateFileTest, AValueOfTheWrongKindAnywhereGivesNothing) {
  const json original = json::parse(encodePreferences(sample()));
  const json replacements[] = {nullptr, 7, 2.5, "text", true, json::array(), json::object()};
  std::vector<json::json_pointer> paths;
  const json flat = original.flatten();
  for (const auto& [leaf, value] : flat.items()) {
    for (json::json_pointer path(leaf); !path.empty(); path = path.parent_pointer()) {
      paths.push_back(path);
    }
  }
  TempDir home;
  for (const auto& path : paths) {
    const json& current = original.at(path);
    for (const json& replacement : replacements) {
      if (replacement.type() == current.type() ||
          (replacement.is_number() && current.is_number())) {
        continue;
      }
      json mutated = original;
      mutated[path] = replacement;
      writeFile(home / "state.json", mutated.dump());
      const auto read = readStateFile(posixFileSystem(), home.path(), kNow);
      if (!replacement.is_null()) {
        EXPECT_EQ(read, std::nullopt) << path << " <- " << replacement;
      }
    }
  }
}

TEST(StateFileTest, CatalogsRoundTrip) {
  TempDir home;
  const Catalogs catalogs{{Provider::codex, {{"gpt-6.1-sol", "GPT-6.1-Sol", {"low", "high"}}}}};
  writeCatalogFile(posixFileSystem(), home.path(), catalogs);
  EXPECT_EQ(readCatalogFile(posixFileSystem(), home.path()), catalogs);
  writeFile(home / "catalogs.json", R"({"codex": []})");
  EXPECT_EQ(readCatalogFile(posixFileSystem(), home.path()), std::nullopt);
}

}  // namespace
}  // namespace perivane
