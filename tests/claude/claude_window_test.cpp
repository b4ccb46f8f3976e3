/*
 * Drives the simulated Claude window with presses, typed values and a clock moved by hand, then
 * checks the tree that view() returns. A key that findKey cannot find means that the control is
 * not shown at that moment. The first test takes one window through opening, sending, stopping and
 * menus, so its steps depend on the state left by those before; the second only counts nodes.
 */
#include "claude_window.hpp"

#include <gtest/gtest.h>

namespace perivane::claude_window {
namespace {

// The pointer leads into the tree passed in. When that is a temporary, use the result within the
// same statement.
const ViewNode* findKey(const ViewNode& node, const std::string& key) {
  if (node.key == key) return &node;
  for (const ViewNode& child : node.children) {
    if (const ViewNode* found = findKey(child, key)) return found;
  }
  return nullptr;
}

// The window plays Claude by itself: these check the behaviour the connector tests rely on.
TEST(ClaudeWindowTest, PressesAndDelaysChangeTheWindowLikeClaude) {
  ManualClock clock;
  ClaudeWindow window(clock);
  window.addTask({.title = "A", .conversation = "a"});
  window.addTask({.title = "B", .conversation = "b"});
  EXPECT_EQ(findKey(window.view(), "main"), nullptr);
  EXPECT_EQ(*findKey(window.view(), "web")->url, "https://claude.ai/code");

  window.setOpenDelay(1.0);
  ASSERT_TRUE(window.press("task/1"));
  // The press is accepted at once, but no task counts as open until the delay has passed.
  EXPECT_EQ(window.openIndex(), std::nullopt);
  clock.advance(1.0);
  EXPECT_EQ(*findKey(window.view(), "web")->url, "https://claude.ai/epitaxy/b");
  EXPECT_EQ(findKey(window.view(), "title")->description, "B, rename session");

  window.setResponseLength(30);
  EXPECT_TRUE(window.setValue("prompt", "continue"));
  ASSERT_TRUE(window.press("send"));
  EXPECT_EQ(window.draft(), "");
  EXPECT_NE(findKey(window.view(), "stop"), nullptr);
  EXPECT_EQ(findKey(window.view(), "send"), nullptr);
  clock.advance(30);
  EXPECT_EQ(findKey(window.view(), "stop"), nullptr);
  EXPECT_FALSE(window.tasks()[1].running);

  // A task running in the background shows "Running" in its sidebar button.
  window.setRunning(0, true);
  EXPECT_EQ(findKey(window.view(), "task/0")->children.at(0).value, "Running");
  window.setStopDelay(2);
  // With no delay the next press opens task 0 at once, so its Stop button is there to press two
  // lines later.
  window.setOpenDelay(0);
  ASSERT_TRUE(window.press("task/0"));
  EXPECT_TRUE(findKey(window.view(), "task/0")->children.empty());
  ASSERT_TRUE(window.press("stop"));
  // Stop was accepted, but the task runs on until the two seconds are over.
  EXPECT_TRUE(window.tasks()[0].running);
  clock.advance(2);
  EXPECT_EQ(findKey(window.view(), "stop"), nullptr);

  ASSERT_TRUE(window.press("picker"));
  ASSERT_TRUE(window.press("effort"));
  ASSERT_NE(findKey(window.view(), "effortmenu"), nullptr);
  ASSERT_TRUE(window.press("level/0"));
  EXPECT_FALSE(window.menuOpen());
  EXPECT_EQ(findKey(window.view(), "picker")->title, "Model: Sonnet 4.5 · Low");
  ASSERT_TRUE(window.press("picker"));
  EXPECT_TRUE(window.cancel("menu"));
  EXPECT_EQ(findKey(window.view(), "menu"), nullptr);
  EXPECT_FALSE(window.press("more"));  // closed menus take no presses
}

TEST(ClaudeWindowTest, FillerAddsExactlyTheNodesAskedFor) {
  ManualClock clock;
  ClaudeWindow window(clock);
  // A lambda cannot name itself, so it is handed to itself as the second argument.
  const auto count = [](const ViewNode& node, auto&& self) -> int {
    int total = 1;
    for (const ViewNode& child : node.children) total += self(child, self);
    return total;
  };
  const int base = count(window.view(), count);
  // Each call replaces the earlier amount: after 1 and then 2 the tree has base + 2 nodes, not
  // base + 3.
  for (int filler : {1, 2, 499, 500, 501, 6990}) {
    window.setFiller(filler);
    EXPECT_EQ(count(window.view(), count), base + filler) << filler;
  }
}

}  // namespace
}  // namespace perivane::claude_window
