#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "claude/claude_desktop.hpp"
#include "claude_test_support.hpp"
#include "core/guard_error.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::claude {
namespace {

using claude_window::SimulatedAccessibility;
using claude_window::ViewNode;
using testing::treeOfSize;

constexpr const char* kTooLarge = "Claude 화면이 너무 큽니다. 현재 Code 작업만 열어주세요";

using perivane::testing::guardMessage;

TEST(ClaudeDesktopTest, ConstructorChecksTrustBeforeLookingForClaude) {
  ManualClock clock;
  SimulatedAccessibility ax(ViewNode{.key = "app"}, clock);
  ax.setTrusted(false);
  ax.setProcesses({});
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop desktop(ax, clock); }),
            "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다");
  EXPECT_EQ(ax.trustRequests(), 0);  // asking is for the user's request only
  EXPECT_FALSE(ClaudeDesktop::trusted(ax));
  ClaudeDesktop::requestPermission(ax);
  EXPECT_EQ(ax.trustRequests(), 1);

  ax.setTrusted(true);
  EXPECT_TRUE(ClaudeDesktop::trusted(ax));
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop desktop(ax, clock); }),
            "Claude 데스크톱을 실행해주세요");

  ax.setProcesses({31, 17});
  ClaudeDesktop desktop(ax, clock);
  EXPECT_EQ(ax.attachedProcess(), 31);
  EXPECT_EQ(ax.messagingTimeout(), 0.4);
}

TEST(ClaudeDesktopTest, SnapshotBudgetAllowsFewerThanSevenThousandNodes) {
  ManualClock clock;
  {
    SimulatedAccessibility ax(treeOfSize(6999), clock);
    ClaudeDesktop desktop(ax, clock);
    const AXNode root = desktop.tree();
    EXPECT_EQ(root.all().size(), 6999u);
    EXPECT_EQ(ax.elementsRead(), 6999u);
    // Five attributes, a second AXURL read for nodes without a URL, and the children.
    EXPECT_EQ(ax.reads(), 6999 * 7);
    EXPECT_EQ(ax.reads("AXURL"), 6999 * 2);
    EXPECT_EQ(ax.reads("AXChildren"), 6999);
    EXPECT_EQ(ax.snapshotsBegun(), 1);
    EXPECT_EQ(ax.snapshotsEnded(), 1);
  }
  for (int size : {7000, 7001, 20000}) {
    SimulatedAccessibility ax(treeOfSize(size), clock);
    ClaudeDesktop desktop(ax, clock);
    EXPECT_EQ(guardMessage([&] { desktop.tree(); }), kTooLarge) << size;
    EXPECT_EQ(ax.snapshotsEnded(), ax.snapshotsBegun());
    // Children already listed are still read, but nothing below them.
    EXPECT_LE(ax.elementsRead(), 7000u + 800u) << size;
  }
}

TEST(ClaudeDesktopTest, SnapshotStopsDescendingBelowLevelFortyTwo) {
  ManualClock clock;
  ViewNode root{.key = "0", .role = "AXGroup"};
  ViewNode* tip = &root;
  for (int depth = 1; depth < 60; ++depth) {
    tip->children.push_back(ViewNode{.key = std::to_string(depth), .role = "AXGroup"});
    tip = &tip->children.back();
  }
  SimulatedAccessibility ax(root, clock);
  ClaudeDesktop desktop(ax, clock);
  const AXNode tree = desktop.tree();
  EXPECT_EQ(tree.all().size(), 43u);  // depths 0 to 42
  const AXNode* deepest = tree.all().back();
  EXPECT_TRUE(deepest->children.empty());
  EXPECT_EQ(ax.reads("AXChildren"), 42);  // the node at depth 42 is not asked
}

TEST(ClaudeDesktopTest, SnapshotReadsTheFirstEightHundredChildrenInOrder) {
  ManualClock clock;
  ViewNode root{.key = "root", .role = "AXList"};
  for (int i = 0; i < 1000; ++i) {
    root.children.push_back(
        ViewNode{.key = std::to_string(i), .role = "AXButton", .title = std::to_string(i)});
  }
  SimulatedAccessibility ax(root, clock);
  ClaudeDesktop desktop(ax, clock);
  const AXNode tree = desktop.tree();
  ASSERT_EQ(tree.children.size(), 800u);
  for (int i = 0; i < 800; ++i) EXPECT_EQ(tree.children[i].label, std::to_string(i));
}

TEST(ClaudeDesktopTest, SnapshotFieldsFollowTheAttributeKinds) {
  ManualClock clock;
  ViewNode root{.key = "root", .role = "AXWebArea", .url = "https://claude.ai/epitaxy/abc"};
  root.children = {
      ViewNode{.key = "a", .role = "AXGroup", .description = "Sidebar"},
      ViewNode{.key = "b",
               .role = "AXButton",
               .title = "작업 A",
               .description = "작업 A, rename session"},
      ViewNode{.key = "c", .role = "AXSlider", .number = 42.0},
      ViewNode{.key = "d", .role = "AXLink", .value = "text", .urlText = "file:///plain"},
      ViewNode{.key = "e",
               .role = "AXGroup",
               .description = "Session details",
               .value = "kept",
               .children = {ViewNode{.key = "hidden", .role = "AXStaticText", .value = "x"}}},
      ViewNode{.key = "f"},
  };
  SimulatedAccessibility ax(root, clock);
  ClaudeDesktop desktop(ax, clock);
  const AXNode tree = desktop.tree();
  EXPECT_EQ(tree.url, "https://claude.ai/epitaxy/abc");
  ASSERT_EQ(tree.children.size(), 6u);
  EXPECT_EQ(tree.children[0].label, "Sidebar");
  EXPECT_EQ(tree.children[0].details, "Sidebar");
  EXPECT_EQ(tree.children[1].label, "작업 A");
  EXPECT_EQ(tree.children[1].details, "작업 A, rename session");
  EXPECT_EQ(tree.children[2].value, "");
  EXPECT_EQ(tree.children[2].role, "AXSlider");
  EXPECT_EQ(tree.children[3].url, "file:///plain");
  EXPECT_EQ(tree.children[3].value, "text");
  const AXNode& details = tree.children[4];
  EXPECT_EQ(details.label, "Session details");
  EXPECT_EQ(details.value, "kept");
  EXPECT_TRUE(details.children.empty());
  EXPECT_EQ(tree.children[5].role, "");
  EXPECT_EQ(tree.children[5].label, "");
  // The root has a URL (five reads) and its children; the six others read AXURL twice, and all
  // but the pruned one are asked for children.
  EXPECT_EQ(ax.reads(), (5 + 1) + 6 * 6 + 5);
}

TEST(ClaudeDesktopTest, UnreadableAttributesLeaveFieldsEmpty) {
  ManualClock clock;
  ViewNode root{.key = "root", .role = "AXGroup"};
  root.children = {ViewNode{.key = "slow",
                            .role = "AXButton",
                            .title = "Slow",
                            .children = {ViewNode{.key = "leaf", .role = "AXStaticText"}}}};
  SimulatedAccessibility ax(root, clock);
  ax.timeOut("Slow", "AXChildren");
  ax.timeOut("Slow", "AXRole");
  ClaudeDesktop desktop(ax, clock);
  const double before = clock.monotonic();
  const AXNode tree = desktop.tree();
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].label, "Slow");
  EXPECT_EQ(tree.children[0].role, "");
  EXPECT_TRUE(tree.children[0].children.empty());
  EXPECT_DOUBLE_EQ(clock.monotonic() - before, 0.8);  // two reads waited out the 0.4 s limit
}

TEST(AXNodeTest, AllIsPreOrderAndTextSkipsEmptyPieces) {
  using testing::node;
  const AXNode root = node("AXGroup", "root",
                           {node("AXGroup", "A", {node("AXGroup", "A1")}), node("AXGroup", "B")});
  std::vector<std::string> labels;
  for (const AXNode* each : root.all()) labels.push_back(each->label);
  EXPECT_THAT(labels, ::testing::ElementsAre("root", "A", "A1", "B"));

  AXNode withValue = node("AXGroup", "A");
  withValue.children.push_back(node("AXStaticText", "B"));
  withValue.children.back().value = "C";
  EXPECT_EQ(withValue.text(), "A B C");
  const AXNode quiet =
      node("AXGroup", "", {node("AXStaticText", "", {}), node("AXButton", "only")});
  EXPECT_EQ(quiet.text(), "only");
}

}  // namespace
}  // namespace perivane::claude
