/*
 * Sets variables, then walks the null-terminated array from childEnvironment() and checks which
 * names a child would receive.
 */
#include "core/child_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/base/test_support.hpp"

namespace perivane {
namespace {

TEST(ChildEnvironmentTest, ALaunchsOwnTokensNeverReachAChild) {
  testing::ScopedEnv token("XDG_ACTIVATION_TOKEN", "token-of-this-launch");
  testing::ScopedEnv id("DESKTOP_STARTUP_ID", "id-of-this-launch");
  // An ordinary variable as a control: without it, an empty environment would pass too.
  testing::ScopedEnv kept("PERIVANE_KEPT", "yes");
  std::vector<std::string> names;
  for (char* const* entry = childEnvironment(); *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Cuts at the first "=", since a value may contain more of them.
    names.push_back(text.substr(0, text.find('=')));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "PERIVANE_KEPT"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "XDG_ACTIVATION_TOKEN"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "DESKTOP_STARTUP_ID"), names.end());
}

}  // namespace
}  // namespace perivane
