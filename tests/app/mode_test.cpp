#include "app/mode.hpp"

#include <gtest/gtest.h>

namespace perivane {
namespace {

TEST(ModeTest, SwitchesPickOneModeByPrecedence) {
  struct Case {
    std::vector<std::string> arguments;
    Mode mode;
  };
  const Case cases[] = {
      {{"perivane"}, Mode::application},
      {{}, Mode::application},
      {{"perivane", "--diagnose", "--self-test"}, Mode::selfTest},
      {{"perivane", "--self-test", "--diagnose-claude"}, Mode::selfTest},
      {{"perivane", "--diagnose", "--diagnose-claude"}, Mode::diagnoseClaude},
      {{"perivane", "--safe-mode", "--diagnose"}, Mode::diagnoseCodex},
      {{"--self-test"}, Mode::selfTest},  // the program path itself is searched too
      {{"perivane", "--safe-mode"}, Mode::application},
      {{"perivane", "--Self-Test"}, Mode::application},
      {{"perivane", "-self-test"}, Mode::application},
      {{"perivane", "--self-test=1"}, Mode::application},
      {{"perivane", "--self"}, Mode::application},
      {{"perivane", "--diagnose "}, Mode::application},
      {{"perivane", "unknown", "--diagnose"}, Mode::diagnoseCodex},
      {{"perivane", "--status"}, Mode::status},
      {{"perivane", "--safe-mode", "--status"}, Mode::status},
      {{"perivane", "--status", "--self-test"}, Mode::selfTest},
      {{"perivane", "--status", "--diagnose-claude"}, Mode::diagnoseClaude},
      {{"perivane", "--diagnose", "--status"}, Mode::diagnoseCodex},
      {{"perivane", "--Status"}, Mode::application},
      {{"perivane", "--status=json"}, Mode::application},
      {{"perivane", "--help"}, Mode::help},
      {{"perivane", "--version"}, Mode::version},
      {{"perivane", "--version", "--help"}, Mode::help},
      {{"perivane", "--status", "--help"}, Mode::help},
      {{"perivane", "--status", "--version"}, Mode::version},
      {{"perivane", "--help", "--self-test"}, Mode::selfTest},
      {{"perivane", "--help", "--diagnose"}, Mode::diagnoseCodex},
      {{"perivane", "-h"}, Mode::application},
      {{"perivane", "--Help"}, Mode::application},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& argument : c.arguments) joined += "[" + argument + "]";
    EXPECT_EQ(selectMode(c.arguments), c.mode) << joined;
  }
}

TEST(ModeTest, SafeModeBySwitchOrExactlyOne) {
  const std::vector<std::string> plain{"perivane"};
  const std::vector<std::string> flagged{"perivane", "--diagnose", "--safe-mode"};
  EXPECT_FALSE(safeModeRequested(plain, nullptr));
  EXPECT_TRUE(safeModeRequested(plain, "1"));
  for (const char* other : {"0", "true", "", " 1", "1 ", "yes"}) {
    EXPECT_FALSE(safeModeRequested(plain, other)) << other;
  }
  EXPECT_TRUE(safeModeRequested(flagged, "0"));
  EXPECT_TRUE(safeModeRequested({"--safe-mode"}, nullptr));
}

}  // namespace
TEST(ModeTest, FollowIsAWholeArgumentAnywhere) {
  EXPECT_TRUE(followRequested({"perivane", "--status", "--follow"}));
  EXPECT_TRUE(followRequested({"perivane", "--follow", "--status"}));
  EXPECT_FALSE(followRequested({"perivane", "--status"}));
  EXPECT_FALSE(followRequested({"perivane", "--status", "--follow=1"}));
  // Alone it is no mode: the tray application starts.
  EXPECT_EQ(selectMode({"perivane", "--follow"}), Mode::application);
}

}  // namespace perivane
