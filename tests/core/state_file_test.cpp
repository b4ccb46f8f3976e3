#include "core/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/guard_error.hpp"
#include "core/record_json.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/forwarding_file_system.hpp"

namespace perivane {
namespace {

using nlohmann::json;
using perivane::testing::guardMessage;
using perivane::testing::readFile;
using perivane::testing::TempDir;
using perivane::testing::writeFile;

const Date kNow = Date::fromUnix(1'794'448'800);

enum class Step { none, create, write, flush, rename, flushFolder, chmod };

// The real file system, except that one chosen step fails with a chosen error. A failing write
// first writes half of its bytes, as a full disk does.
class FailingFileSystem final : public testing::ForwardingFileSystem {
 public:
  FailingFileSystem(Step step, int error) : step_(step), error_(error) {}

  mode_t temporaryMode = 0;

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
  void rename(const std::string& from, const std::string& to) override {
    failIf(Step::rename);
    real().rename(from, to);
  }
  void renameNoReplace(const std::string& from, const std::string& to) override {
    failIf(Step::rename);
    real().renameNoReplace(from, to);
  }
  void flushFolder(const std::string& folder) override {
    failIf(Step::flushFolder);
    real().flushFolder(folder);
  }
  void setPermissions(const std::string& path, mode_t mode) override {
    failIf(Step::chmod);
    real().setPermissions(path, mode);
  }
  void setPermissionsIfRegular(const std::string& path, mode_t mode) override {
    failIf(Step::chmod);
    real().setPermissionsIfRegular(path, mode);
  }

 private:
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

// A state file kept with the user's dotfiles is a link into their repository: saves go through
// it, whatever the chain of links, and the link stays a link.
TEST(StateFileTest, ASymbolicLinkIsWrittenThroughAndStaysALink) {
  TempDir dir;
  const std::string folder = dir / "Perivane";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(dir / "dotfiles/perivane");
  const std::string target = dir / "dotfiles/perivane/state.json";
  struct Case {
    const char* what;
    std::function<void()> link;
  };
  const Case cases[] = {
      {"absolute", [&] { std::filesystem::create_symlink(target, folder + "/state.json"); }},
      {"relative",
       [&] {
         std::filesystem::create_symlink("../dotfiles/perivane/state.json", folder + "/state.json");
       }},
      {"a chain",
       [&] {
         std::filesystem::create_symlink(target, dir / "dotfiles/current");
         std::filesystem::create_symlink("../dotfiles/current", folder + "/state.json");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder + "/state.json");
    std::filesystem::remove(dir / "dotfiles/current");
    testing::writeFile(target, "{}");
    c.link();
    writeStateFile(posixFileSystem(), folder, sample());
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/state.json"));
    EXPECT_EQ(readStateFile(posixFileSystem(), folder, kNow)->pending, sample().pending);
    EXPECT_EQ(json::parse(readFile(target))["selected"], json::array({"thread-1"}));
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // No temporary is left beside either name.
    for (const std::string& place : {folder, dir / "dotfiles/perivane"}) {
      for (const auto& entry : std::filesystem::directory_iterator(place)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".state.json.", 0), std::string::npos)
            << entry.path();
      }
    }
  }
  // A link that leads nowhere yet gets its file; a loop of links fails and leaves both alone.
  std::filesystem::remove(folder + "/state.json");
  std::filesystem::remove(target);
  std::filesystem::create_symlink(target, folder + "/state.json");
  writeStateFile(posixFileSystem(), folder, sample());
  EXPECT_EQ(readStateFile(posixFileSystem(), folder, kNow)->pending, sample().pending);
  std::filesystem::remove(folder + "/state.json");
  std::filesystem::create_symlink("loop", folder + "/state.json");
  std::filesystem::create_symlink("state.json", folder + "/loop");
  EXPECT_THROW(writeStateFile(posixFileSystem(), folder, sample()), std::system_error);
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/state.json"));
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

// Every kind of value the engine can hold in its preferences: the policies take any finite
// number (an invalid one is stored with control off), texts come from the applications, dates
// from their readings.
Preferences everyKindOfValue() {
  Preferences preferences;
  preferences.codex = Policy{true,
                             99,
                             true,
                             {ModelRule{Uuid::random(), 99.99999999999999, "gpt-6.1-sol", "high"},
                              ModelRule{Uuid::random(), 0.1 + 0.2, "모델 \"따옴표\" \\ /", ""},
                              ModelRule{Uuid::random(), -0.0, "", " "}}};
  preferences.claude = Policy{false,
                              std::numeric_limits<double>::max(),
                              false,
                              {ModelRule{Uuid::random(), std::numeric_limits<double>::denorm_min(),
                                         "Opus\n\t\x01\u2028", "🙂"},
                               ModelRule{Uuid::random(), -1e308, "x", "y"}}};
  preferences.selected = {"", "a", "claude:7J2R7KeN", "줄\n바꿈", "\x7f"};
  const Job full{"claude:7J2R7KeN",
                 "리팩터링 \"2\" 🙂",
                 "https://claude.ai/code/abc",
                 "interrupted",
                 true,
                 Provider::claude,
                 "Opus 5 · High",
                 "high",
                 "sha256:00ff"};
  const Job bare{"",           "",           std::nullopt, "",          false,
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const char* states[] = {"waiting", "attempting", "resumed", "skipped", "uncertain", "switching"};
  int i = 0;
  for (const char* state : states) {
    Job job = i % 2 == 0 ? full : bare;
    job.provider = i % 3 == 0 ? std::optional(Provider::codex) : job.provider;
    preferences.pending[std::string("id ") + state] =
        PendingJob{job, i % 2 == 1, std::nullopt, state};
    ++i;
  }
  preferences.pending[""] = PendingJob{bare, true, Date::distantPast(), "waiting"};
  preferences.pending["far"] = PendingJob{full, false, Date::fromUnix(1e15 + 0.25), "waiting"};
  preferences.pending["near"] = PendingJob{full, true, kNow + 0.001, "waiting"};
  return preferences;
}

TEST(StateFileTest, EveryValueThatCanBeHeldReadsBackExactly) {
  TempDir home;
  const Preferences preferences = everyKindOfValue();
  writeStateFile(posixFileSystem(), home.path(), preferences);
  EXPECT_EQ(readStateFile(posixFileSystem(), home.path(), kNow), preferences);
  EXPECT_EQ(readStateFile(posixFileSystem(), home.path(), kNow), preferences);  // and again
}

// A number that is not finite would be written as null and the whole file refused at the next
// start: the write fails instead, before anything on disk changes.
TEST(StateFileTest, ANumberThatIsNotFiniteFailsTheWriteAndKeepsTheOldFile) {
  struct Case {
    const char* key;
    std::function<void(Preferences&, double)> put;
  };
  const Case cases[] = {
      {"stopRemaining", [](Preferences& p, double v) { p.codex.stopRemaining = v; }},
      {"stopRemaining", [](Preferences& p, double v) { p.claude.stopRemaining = v; }},
      {"aboveRemaining", [](Preferences& p, double v) { p.codex.rules.at(1).aboveRemaining = v; }},
      {"date",
       [](Preferences& p, double v) { p.pending.at("far").resumeAfter = Date::fromUnix(v); }},
  };
  TempDir home;
  writeStateFile(posixFileSystem(), home.path(), sample());
  const std::string before = readFile(home / "state.json");
  for (const Case& c : cases) {
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(value));
      Preferences preferences = everyKindOfValue();
      c.put(preferences, value);
      EXPECT_EQ(guardMessage([&] { writeStateFile(posixFileSystem(), home.path(), preferences); }),
                kUnwritableNumberPrefix + std::string(c.key));
      EXPECT_EQ(readFile(home / "state.json"), before);
      EXPECT_THAT(entries(home.path()), ::testing::ElementsAre("state.json"));
    }
  }
}

// Runs `action` on a thread of its own and gives up after a generous deadline, so that a read
// that waits on a FIFO fails the test instead of hanging it: `fifo` is then opened for writing,
// which lets the waiting open go on.
template <class Action>
auto withinDeadline(const std::string& fifo, Action action) -> std::optional<decltype(action())> {
  auto result = std::async(std::launch::async, std::move(action));
  if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return result.get();
  ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  return std::nullopt;
}

TEST(StateFileTest, WhatCannotBeReadIsToldApartFromWhatIsMissingWithoutEverWaiting) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool unreadable;
    bool value;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, false, false},
      {"dangling link",
       [](const std::string& path) { std::filesystem::create_symlink(path + ".nowhere", path); },
       false, false},
      {"readable", [](const std::string& path) { writeFile(path, encodePreferences(sample())); },
       false, true},
      {"garbage", [](const std::string& path) { writeFile(path, "{\"codex\": tru"); }, true, false},
      {"wrong kind", [](const std::string& path) { writeFile(path, R"({"pending":[]})"); }, true,
       false},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, true,
       false},
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true,
       false},
      {"device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string path = home / "state.json";
    c.make(path);
    const auto loaded =
        withinDeadline(path, [&] { return loadStateFile(posixFileSystem(), home.path(), kNow); });
    ASSERT_TRUE(loaded) << "the read waited";
    EXPECT_EQ(loaded->unreadable, c.unreadable);
    EXPECT_EQ(loaded->value.has_value(), c.value);
  }
  TempDir home;
  ASSERT_EQ(::mkfifo((home / "catalogs.json").c_str(), 0600), 0);
  const auto catalogs = withinDeadline(
      home / "catalogs.json", [&] { return loadCatalogFile(posixFileSystem(), home.path()); });
  ASSERT_TRUE(catalogs) << "the read waited";
  EXPECT_TRUE(catalogs->unreadable);
}

TEST(StateFileTest, AnUnreadableEntryIsKeptAsideWhateverItIsAndNothingIsReplaced) {
  TempDir home;
  const std::string folder = home.path();
  const std::string kept = "state.json.unreadable-20261112T020000Z";
  EXPECT_EQ(unreadableName("state.json", kNow + 0.9), kept);

  writeFile(folder + "/state.json", "first");
  ::chmod((folder + "/state.json").c_str(), 0644);
  EXPECT_EQ(keepUnreadable(posixFileSystem(), folder, "state.json", kNow), kept);
  EXPECT_EQ(readFile(folder + "/" + kept), "first");
  EXPECT_EQ(modeOf(folder + "/" + kept), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/state.json"));

  // A second one within the same second never replaces the first.
  writeFile(folder + "/state.json", "second");
  EXPECT_EQ(keepUnreadable(posixFileSystem(), folder, "state.json", kNow), kept + "-2");
  EXPECT_EQ(readFile(folder + "/" + kept), "first");
  EXPECT_EQ(readFile(folder + "/" + kept + "-2"), "second");

  // A FIFO is moved, not opened; a link is moved, and its target keeps its permissions.
  ASSERT_EQ(::mkfifo((folder + "/state.json").c_str(), 0644), 0);
  EXPECT_EQ(keepUnreadable(posixFileSystem(), folder, "state.json", kNow), kept + "-3");
  struct stat info {};
  ASSERT_EQ(::lstat((folder + "/" + kept + "-3").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  writeFile(folder + "/elsewhere", "theirs");
  ::chmod((folder + "/elsewhere").c_str(), 0644);
  std::filesystem::create_symlink(folder + "/elsewhere", folder + "/catalogs.json");
  EXPECT_EQ(keepUnreadable(posixFileSystem(), folder, "catalogs.json", kNow),
            "catalogs.json.unreadable-20261112T020000Z");
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/catalogs.json.unreadable-20261112T020000Z"));
  EXPECT_EQ(modeOf(folder + "/elsewhere"), 0644u);

  // Nothing left to keep.
  EXPECT_EQ(keepUnreadable(posixFileSystem(), folder, "state.json", kNow), std::nullopt);
}

TEST(StateFileTest, OnlyTheProgramsOwnStaleTemporariesAreRemoved) {
  TempDir home;
  const std::string folder = home.path();
  const Date start = kNow;
  auto touch = [&](const std::string& name, Date modified) {
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) writeFile(path, "{");
    const timespec times[2] = {{static_cast<time_t>(modified.unixSeconds), 0},
                               {static_cast<time_t>(modified.unixSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  const Date before = start + -3600.0;
  const Date after = start + 3600.0;
  touch(".state.json.Ab3dE9", before);     // a crash's left-over: removed
  touch(".catalogs.json.Zz0000", before);  // likewise
  touch(".state.json.Xy7Qr2", after);      // written after the start: another writer's, kept
  touch(".state.json.backup-1", before);   // not the pattern
  touch(".state.json.Ab3dE", before);      // one character short
  touch("state.json.Ab3dE9", before);      // no leading dot
  touch(".state.json.Ab_dE9", before);     // a character mkostemp never uses
  touch(".other.json.Ab3dE9", before);     // another file's
  std::filesystem::create_directory(folder + "/.state.json.Dir123");
  touch(".state.json.Dir123", before);
  std::filesystem::create_symlink(folder + "/state.json.Ab3dE9", folder + "/.state.json.LnK123");
  touch(".state.json.LnK123", before);
  if (::geteuid() == 0) {
    touch(".state.json.Other1", before);
    ASSERT_EQ(::lchown((folder + "/.state.json.Other1").c_str(), 65534, 65534), 0);
  }
  std::vector<std::string> expected = entries(folder);
  std::erase(expected, ".state.json.Ab3dE9");
  std::erase(expected, ".catalogs.json.Zz0000");

  posixFileSystem().removeStaleTemporaries(folder, "state.json", start);
  posixFileSystem().removeStaleTemporaries(folder, "catalogs.json", start);
  posixFileSystem().removeStaleTemporaries(folder + "/missing", "state.json", start);
  EXPECT_THAT(entries(folder), ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace perivane
