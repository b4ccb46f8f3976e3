#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "claude/claude_desktop.hpp"
#include "claude_test_support.hpp"
#include "core/guard_error.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::claude {
namespace {

using claude_window::ClaudeWindow;
using claude_window::ModelItem;
using claude_window::SimulatedAccessibility;
using claude_window::ViewNode;
using ::testing::ElementsAre;

using perivane::testing::guardMessage;

ModelRule rule(std::string model, std::string effort) {
  ModelRule out;
  out.aboveRemaining = 50;
  out.model = std::move(model);
  out.effort = std::move(effort);
  return out;
}

std::vector<std::string> names(const std::vector<ModelChoice>& choices) {
  std::vector<std::string> out;
  for (const ModelChoice& choice : choices) out.push_back(choice.name);
  return out;
}

// One open task "Alpha" on Sonnet 4.5 with High effort; the default menu of the window.
class ModelPickerTest : public ::testing::Test {
 protected:
  ModelPickerTest() {
    window_.addTask(
        {.title = "Alpha", .conversation = "a1", .model = "Sonnet 4.5", .effort = "High"});
    window_.openTask(0);
    alpha_ = desktop_.scan().front();
    ax_.resetCounts();
  }

  ManualClock clock_;
  ClaudeWindow window_{clock_};
  SimulatedAccessibility ax_{window_};
  ClaudeDesktop desktop_{ax_, clock_};
  Job alpha_;
};

TEST_F(ModelPickerTest, NothingToDoWhenThePickerAlreadyShowsTheRule) {
  EXPECT_FALSE(desktop_.setModel(alpha_, rule("sonnet 4.5", "")));
  EXPECT_FALSE(desktop_.setModel(alpha_, rule("SONNET 4.5", "high")));
  EXPECT_THAT(ax_.actions(), ElementsAre("AXPress Alpha", "AXPress Alpha"));
}

TEST_F(ModelPickerTest, SwitchesModelAndEffortAndVerifies) {
  EXPECT_TRUE(desktop_.setModel(alpha_, rule("Opus 4.1", "max")));
  EXPECT_EQ(window_.tasks()[0].model, "Opus 4.1");
  EXPECT_EQ(window_.tasks()[0].effort, "Max");
  EXPECT_FALSE(window_.menuOpen());
  EXPECT_THAT(ax_.actions(),
              ElementsAre("AXPress Alpha", "AXPress Model: Sonnet 4.5 · High",
                          "AXPress Opus 4.1 Most capable for complex work",
                          "AXPress Model: Opus 4.1 · High", "AXPress Effort High", "AXPress Max"));
}

TEST_F(ModelPickerTest, MissingEffortReselectsTheModelFirst) {
  EXPECT_TRUE(desktop_.setModel(alpha_, rule("Sonnet 4.5", "Low")));
  EXPECT_EQ(window_.tasks()[0].effort, "Low");
  EXPECT_THAT(ax_.actions(),
              ::testing::Contains("AXPress Sonnet 4.5 Smart, efficient model for everyday use"));
}

TEST_F(ModelPickerTest, MenuItemsMustNameTheModelExactly) {
  window_.setModels({{"Try Opus 4.1", ""}, {"Opus 4.1", "Most capable"}}, {});
  EXPECT_TRUE(desktop_.setModel(alpha_, rule("Opus 4.1", "")));
  EXPECT_EQ(window_.tasks()[0].model, "Opus 4.1");

  window_.setModels({{"Sonnet 4.5", ""}, {"Sonnet 4.5", "Extended"}}, {});
  EXPECT_EQ(guardMessage([&] { desktop_.setModel(alpha_, rule("Haiku 4.5", "")); }),
            "Claude 모델 메뉴에서 정확한 모델명을 찾지 못했습니다: Haiku 4.5");
  EXPECT_EQ(guardMessage([&] { desktop_.setModel(alpha_, rule("Sonnet 4.5", "")); }),
            "Claude 모델 메뉴에서 정확한 모델명을 찾지 못했습니다: Sonnet 4.5");
  // Ignoring case holds for the whole label only; the prefix with a description is exact.
  EXPECT_TRUE(desktop_.setModel(alpha_, rule("sonnet 4.5", "")));
  EXPECT_EQ(window_.tasks()[0].model, "Sonnet 4.5");
}

TEST_F(ModelPickerTest, UnsupportedEffortIsRefused) {
  window_.setEfforts({});
  EXPECT_EQ(guardMessage([&] { desktop_.setModel(alpha_, rule("Opus 4.1", "Max")); }),
            "Claude가 선택한 추론 강도를 지원하지 않습니다");
  EXPECT_TRUE(window_.menuOpen());  // left as it is for the catalog's dismissal or the user
}

TEST_F(ModelPickerTest, RefusedPickerPress) {
  ax_.refusePress("Model: Sonnet 4.5 · High");
  EXPECT_EQ(guardMessage([&] { desktop_.setModel(alpha_, rule("Opus 4.1", "")); }),
            "Claude 컨트롤을 실행하지 못했습니다: Model: Sonnet 4.5 · High");
}

TEST_F(ModelPickerTest, CatalogReadsBothMenusAndTheEfforts) {
  const double started = clock_.monotonic();
  const std::vector<ModelChoice> choices = desktop_.catalog();
  EXPECT_THAT(names(choices),
              ElementsAre("Claude Fable 3 (legacy)", "Haiku 4.5", "Opus 4.1", "Sonnet 4.5"));
  for (const ModelChoice& choice : choices) {
    EXPECT_EQ(choice.id, choice.name);
    EXPECT_THAT(choice.efforts, ElementsAre("Low", "Medium", "High", "Max"));
  }
  EXPECT_DOUBLE_EQ(clock_.monotonic() - started, 0.2 + 0.15 + 0.15);
  EXPECT_FALSE(window_.menuOpen());
  EXPECT_EQ(window_.tasks()[0].model, "Sonnet 4.5");
}

TEST_F(ModelPickerTest, CatalogSortsByCodePointAndListsNamesOnce) {
  window_.setModels({{"Opus 4.1", ""}, {"Sonnet 4.5", ""}, {"Claude Haiku 4.5 (new)", ""}}, {});
  window_.setEfforts({});
  std::vector<ModelChoice> choices = desktop_.catalog();
  EXPECT_THAT(names(choices), ElementsAre("Claude Haiku 4.5 (new)", "Opus 4.1", "Sonnet 4.5"));
  EXPECT_TRUE(choices[0].efforts.empty());

  window_.setModels({{"opus 4.1", "lower case"}, {"Sonnet 4.5", ""}},
                    {{"Sonnet 4.5", ""}, {"Opus", ""}});
  choices = desktop_.catalog();
  EXPECT_THAT(names(choices), ElementsAre("Sonnet 4.5", "opus 4.1"));
}

TEST_F(ModelPickerTest, CatalogFailuresStillCloseTheMenus) {
  window_.setModels({{"Opus", ""}, {"4.1 Opus", ""}}, {});
  EXPECT_EQ(guardMessage([&] { desktop_.catalog(); }),
            "Claude 모델 메뉴를 읽지 못했습니다. 모델 메뉴를 연 뒤 다시 불러와주세요");
  EXPECT_FALSE(window_.menuOpen());

  ax_.resetCounts();
  ax_.refusePress("Model: Sonnet 4.5 · High");
  EXPECT_EQ(guardMessage([&] { desktop_.catalog(); }),
            "Claude 컨트롤을 실행하지 못했습니다: Model: Sonnet 4.5 · High");
  EXPECT_THAT(ax_.actions(), ElementsAre("AXPress Model: Sonnet 4.5 · High"));  // no dismissal
}

TEST(ModelPickerFixedTreeTest, PickerMissingOrNotUpdating) {
  ManualClock clock;
  ViewNode root{.key = "app", .role = "AXApplication"};
  root.children = {
      ViewNode{.key = "side",
               .role = "AXGroup",
               .title = "Sidebar",
               .children = {ViewNode{.key = "t", .role = "AXButton", .title = "T"}}},
      ViewNode{
          .key = "title", .role = "AXButton", .title = "T", .description = "T, rename session"},
  };
  Job job;
  job.id = ClaudeDesktop::id("T");
  job.title = "T";
  {
    SimulatedAccessibility ax(root, clock);
    ClaudeDesktop desktop(ax, clock);
    EXPECT_EQ(guardMessage([&] { desktop.setModel(job, rule("Opus 4.1", "")); }),
              "Claude 모델 선택기를 찾지 못했습니다");
    EXPECT_EQ(guardMessage([&] { desktop.catalog(); }), "Claude Code 모델 선택기를 열 수 없습니다");
  }
  // A window that takes the presses but never changes its picker.
  root.children.push_back(
      ViewNode{.key = "picker", .role = "AXPopUpButton", .title = "Model: Sonnet 4.5"});
  root.children.push_back(ViewNode{.key = "item", .role = "AXMenuItem", .title = "Opus 4.1"});
  SimulatedAccessibility ax(root, clock);
  ClaudeDesktop desktop(ax, clock);
  EXPECT_EQ(guardMessage([&] { desktop.setModel(job, rule("Opus 4.1", "")); }),
            "Claude 모델·추론 강도 적용을 확인하지 못했습니다");
}

}  // namespace
}  // namespace perivane::claude
