/*
 * Tests the login item on real files in temporary folders: switching it on and off, judging
 * entries written by others, failing to write, and choosing the folder. set() gives nothing on
 * success and a message on failure, and enabled() is asked again after a change because it has to
 * follow the file on disk. For the Exec line, keyOf() cuts the raw value out of the entry and
 * execArguments() turns it back into arguments to compare with the program's path.
 */
#include "app/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"

namespace perivane {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The Exec line read back the way a desktop session reads it: first the general string escapes,
// then the quoting of arguments, with "%%" standing for "%" anywhere (sessions expand field
// codes over the whole line). Written independently of the code under test.
std::vector<std::string> execArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The backslash takes the next character with it, so an escaped backslash cannot start a
    // second escape. Two backslashes and a quote become one backslash and a quote here, and the
    // second pass then reads those as a plain quote. A backslash at the very end is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 'n'   ? '\n'
                   : next == 't' ? '\t'
                   : next == 'r' ? '\r'
                   : next == 's' ? ' '
                                 : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  // Tells an argument that has begun from a mere gap: a pair of quotes with nothing inside gives
  // one empty argument, while two spaces in a row give none.
  bool any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    // Tested before the quoting, so it holds inside and outside quotes alike. Both characters are
    // consumed, so "%%%%" gives "%%"; a single "%" falls through and stays.
    if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      current += unescaped[++i];
      any = true;
    } else if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      // A quote does not end the argument before it: a"b c"d is read as the single argument "ab
      // cd".
      quoted = any = true;
    } else if (c == ' ') {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  // The last argument has no space after it to push it.
  if (any) arguments.push_back(current);
  return arguments;
}

// The newline in the marker ties the key to the start of a line, so "Exec" is not found inside
// "TryExec=". A key on the very first line is not found either, and a missing key gives an empty
// string.
std::string keyOf(const std::string& entry, const std::string& key) {
  const std::string marker = "\n" + key + "=";
  const auto at = entry.find(marker);
  if (at == std::string::npos) return "";
  const auto start = at + marker.size();
  // Without a final newline find() gives npos, and substr() cuts the oversized length down to the
  // end of the text.
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST(AutostartTest, TheEntryStartsExactlyThisProgramWhateverItsPath) {
  TempDir dir;
  for (const std::string name :
       {"perivane", "my apps/Perivane 2/perivane", "quote\"s/back\\slash/$HOME/`tick`/100%",
        "탭\t과 줄\n바꿈/perivane"}) {
    SCOPED_TRACE(name);
    const std::string program = dir.path() + "/" + name;
    const std::string folder = dir.path() + "/autostart";
    LoginItem item(posixFileSystem(), folder, program);
    // The folder is shared by all rounds: it does not exist in the first one, so set(true) has to
    // create it, and later rounds find it without an entry because the round before switched it
    // off.
    EXPECT_FALSE(item.enabled());
    ASSERT_EQ(item.set(true), std::nullopt);
    EXPECT_TRUE(item.enabled());
    const std::string entry = readFile(folder + "/perivane.desktop");
    // The whole vector is compared, so a path split at a space fails as surely as a wrong
    // character.
    EXPECT_EQ(execArguments(keyOf(entry, "Exec")), std::vector<std::string>{program});
    // Quoted even for the first name, which has nothing in it that needs quoting.
    EXPECT_EQ(keyOf(entry, "Exec").front(), '"');
    // The entry is what the desktop's own validator accepts (the path need not exist for it).
    const testing::ProcessResult valid =
        testing::runProcess({"/usr/bin/desktop-file-validate", folder + "/perivane.desktop"});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    // The newlines on both sides make each text match a whole line only; the group header may be
    // the first line, so it has none in front.
    for (const char* line :
         {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Perivane\n", "\nIcon=perivane\n",
          "\nTerminal=false\n", "\nX-GNOME-Autostart-enabled=true\n",
          "\nX-KDE-autostart-after=panel\n"}) {
      EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
    // The mask leaves out the set-id and sticky bits, so only the ordinary rights are compared.
    EXPECT_EQ(std::filesystem::status(folder + "/perivane.desktop").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms(0644));
    ASSERT_EQ(item.set(false), std::nullopt);
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(std::filesystem::exists(folder + "/perivane.desktop"));
    // Off twice is still off, and no error.
    EXPECT_EQ(item.set(false), std::nullopt);
  }
}

TEST(AutostartTest, AnEntryWrittenBySomeoneElseCountsOnlyWhenASessionWouldStartIt) {
  struct Case {
    const char* what;
    const char* text;
    bool enabled;
  };
  // The cases fix these rules: [Desktop Entry] has to be the first group, only its own keys count,
  // spaces around "=" are ignored, and a missing Exec does not switch the entry off.
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=/x\n", true},
      {"comments first", "# mine\n\n[Desktop Entry]\nExec=/x\n", true},
      {"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"hidden with spaces", "[Desktop Entry]\nExec=/x\nHidden = true\n", false},
      {"GNOME off", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"hidden in another group", "[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n",
       true},
      {"other group first", "[Something]\nA=b\n[Desktop Entry]\nExec=/x\n", false},
      {"no group", "Exec=/x\n", false},
      {"not text",
       "\x7f"
       "ELF\x02\x01\x01",
       false},
      {"empty", "", false},
      {"json", "{\"Exec\": \"/x\"}", false},
  };
  TempDir dir;
  const std::string folder = dir.path() + "/autostart";
  std::filesystem::create_directories(folder);
  LoginItem item(posixFileSystem(), folder, "/opt/perivane");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One item sees every text in turn, so enabled() has to read the file each time and may not
    // remember an answer.
    writeFile(folder + "/perivane.desktop", c.text);
    EXPECT_EQ(item.enabled(), c.enabled);
    // Switching on replaces whatever was there with the program's own entry.
    if (!c.enabled) {
      ASSERT_EQ(item.set(true), std::nullopt);
      EXPECT_TRUE(item.enabled());
      // Equality of the whole file shows that nothing of the old text, such as Hidden=true, is
      // carried over.
      EXPECT_EQ(readFile(folder + "/perivane.desktop"), autostartEntry("/opt/perivane"));
    }
  }
}

TEST(AutostartTest, AFolderThatCannotBeWrittenGivesThePlatformsTextAndChangesNothing) {
  TempDir dir;
  // The configuration folder's place is taken by a file (root may write anywhere else).
  writeFile(dir / "config", "not a folder");
  LoginItem blocked(posixFileSystem(), dir / "config/autostart", "/opt/perivane");
  EXPECT_FALSE(blocked.enabled());
  EXPECT_EQ(blocked.set(true), dir / "config/autostart: Not a directory");
  EXPECT_FALSE(blocked.enabled());
  EXPECT_EQ(readFile(dir / "config"), "not a folder");

  // An entry that cannot be removed keeps its status and says why.
  std::filesystem::create_directories(dir / "autostart/perivane.desktop");
  // A folder stands where the entry should be, so removing it as a file fails whatever the user's
  // rights are.
  LoginItem stuck(posixFileSystem(), dir / "autostart", "/opt/perivane");
  const auto failure = stuck.set(false);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, dir / "autostart/perivane.desktop: Is a directory");

  // Without any home there is nowhere to write.
  LoginItem homeless(posixFileSystem(), std::nullopt, "/opt/perivane");
  EXPECT_FALSE(homeless.enabled());
  EXPECT_EQ(homeless.set(true), kNoConfigFolderMessage);
  // Switching off reports the missing folder too, unlike a missing entry, where off is simply
  // already true.
  EXPECT_EQ(homeless.set(false), kNoConfigFolderMessage);
}

TEST(AutostartTest, TheFolderFollowsTheConfigurationHome) {
  testing::ScopedEnv home("HOME", "/home/someone");
  {
    testing::ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(autostartFolder(), "/elsewhere/config/autostart");
  }
  // An empty or relative value counts as not set, so the folder under HOME is used.
  for (const char* ignored : {"", "relative/config"}) {
    testing::ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(autostartFolder(), "/home/someone/.config/autostart") << ignored;
  }
  testing::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(autostartFolder(), "/home/someone/.config/autostart");
  // The link leads to the running executable, which here is the test program itself.
  EXPECT_EQ(runningProgramPath(), std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace perivane
