/*
 * Tests how ClaudeDesktop turns an accessibility tree into a list of jobs, and how it forms a
 * job's id and the fingerprint of its conversation. Most tests hand parseJobs() a tree built with
 * node() and text(), so no window or clock is involved. The last one goes through scan() on a
 * simulated window and also checks that reading presses nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "claude/claude_desktop.hpp"
#include "claude_test_support.hpp"
#include "core/guard_error.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::claude {
namespace {

using testing::node;

constexpr const char* kNoSidebar = "Claude Code 작업 사이드바를 열어주세요";
constexpr const char* kDuplicate = "Claude 작업 제목이 중복됩니다. 고유한 제목이 필요합니다";
// Expected when the tree shows a sign of work, a Stop button or the responding text, but no listed
// task can be marked as running.
constexpr const char* kBusyUnknown = "Claude는 실행 중이지만 작업 제목을 식별하지 못했습니다";

using perivane::testing::guardMessage;

// The third argument is the node's value, whereas in node() it is the list of children. With an
// empty label the text is found in the value alone, and the tests use both forms.
AXNode text(std::string role, std::string label, std::string value = {}) {
  AXNode out = node(std::move(role), std::move(label));
  out.value = std::move(value);
  return out;
}

TEST(ParseJobsTest, SelfTestTrees) {
  const std::vector<Job> t1 = ClaudeDesktop::parseJobs(testing::treeT1());
  ASSERT_EQ(t1.size(), 2u);
  EXPECT_EQ(t1[0].title, "작업 A");
  // The title has 8 bytes in UTF-8, two Korean letters of 3 each, a space and an A, which gives 12
  // base64 characters with one pad.
  EXPECT_EQ(t1[0].id, "claude:7J6R7JeFIEE=");
  // The Stop button belongs to the open task, which the title control names, so A is active and B
  // is not.
  EXPECT_TRUE(t1[0].active);
  EXPECT_EQ(t1[0].status, "inProgress");
  EXPECT_EQ(t1[0].provider, Provider::claude);
  // The tree has no web area, model button or transcript, so there is nothing to fill these from.
  EXPECT_FALSE(t1[0].turnID || t1[0].model || t1[0].revision || t1[0].effort);
  EXPECT_EQ(t1[1].title, "작업 B");
  EXPECT_FALSE(t1[1].active);
  EXPECT_EQ(t1[1].status, "idle");

  const std::vector<Job> t2 = ClaudeDesktop::parseJobs(testing::treeT2());
  ASSERT_EQ(t2.size(), 2u);
  // The same tree without the Stop button: both tasks are listed, neither runs.
  EXPECT_FALSE(t2[0].active || t2[1].active);

  const std::vector<Job> t3 = ClaudeDesktop::parseJobs(testing::treeT3());
  // The sidebar here is empty, so the only job comes from the title control.
  ASSERT_EQ(t3.size(), 1u);
  EXPECT_EQ(t3[0].title, "작업 A");
  EXPECT_TRUE(t3[0].active);
}

TEST(ParseJobsTest, CurrentTaskCarriesAddressModelAndFingerprint) {
  AXNode web = node("AXWebArea", "",
                    {testing::sidebarWithTwoTasks(), testing::titleControl(),
                     node("AXGroup", "Chat messages",
                          {text("AXHeading", "Plan the refactor"),
                           text("AXStaticText", "", "I will start with the parser."),
                           text("AXStaticText", "5 minutes ago")}),
                     node("AXPopUpButton", "picker", {}, "Model: Opus 4.1")});
  web.url = "https://claude.ai/epitaxy/conv-1";
  // Outside the conversation's area: ignored, even a sidebar and a Stop button.
  const AXNode root = node(
      "AXApplication", "Claude",
      {node("AXGroup", "Sidebar", {node("AXButton", "elsewhere")}), testing::stopButton(), web});
  const std::vector<Job> jobs = ClaudeDesktop::parseJobs(root);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].turnID, "https://claude.ai/epitaxy/conv-1");
  EXPECT_EQ(jobs[0].model, "Opus 4.1");
  // Child 2 is the message group. The revision covers that group alone, so the sidebar, the title
  // and the model button do not affect it.
  EXPECT_EQ(jobs[0].revision, ClaudeDesktop::fingerprint(web.children[2]));
  EXPECT_FALSE(jobs[0].active);
  // The address, model and transcript on screen belong to the open task, so the other one gets
  // none of them.
  EXPECT_FALSE(jobs[1].turnID || jobs[1].model || jobs[1].revision);
}

TEST(ParseJobsTest, EdgeCases) {
  const auto sidebar = [](std::vector<AXNode> children) {
    return node("AXGroup", "Sidebar", std::move(children));
  };
  const auto menu = [](const std::string& title) {
    return node("AXPopUpButton", "More options for " + title);
  };
  // With an error text the parse must fail with exactly that message and the job list is not
  // looked at; with an empty one the jobs must match in order.
  struct Case {
    const char* name;
    AXNode root;
    std::vector<std::pair<std::string, bool>> jobs;  // title, active
    std::string error;
  };
  // The label is empty and "Sidebar" sits in the details, which must be enough to find it.
  AXNode describedSidebar = node("AXGroup", "", {node("AXButton", "T"), menu("T")}, "Sidebar");
  // Three near variants: only the whole word with a capital R marks a task as running.
  AXNode runningButton = node("AXButton", "T", {node("AXStaticText", "Running")});
  AXNode runningsButton = node("AXButton", "T", {node("AXStaticText", "Runnings")});
  AXNode lowerRunning = node("AXButton", "T", {node("AXStaticText", "running")});
  // A sidebar button is a task only when a "More options for" menu names it. A lone T gives no
  // job, and two U buttons without menus are no conflict. "T" and " T " with a menu do conflict,
  // because titles are trimmed before they are compared.
  const std::vector<Case> cases = {
      {"no sidebar", node("AXGroup", "Code"), {}, kNoSidebar},
      {"sidebar by description", node("AXGroup", "", {describedSidebar}), {{"T", false}}, ""},
      {"running word",
       node("AXGroup", "", {sidebar({runningButton, menu("T")})}),
       {{"T", true}},
       ""},
      {"running inside a word",
       node("AXGroup", "", {sidebar({runningsButton, menu("T")})}),
       {{"T", false}},
       ""},
      {"running lower case",
       node("AXGroup", "", {sidebar({lowerRunning, menu("T")})}),
       {{"T", false}},
       ""},
      {"no menus", node("AXGroup", "", {sidebar({node("AXButton", "T")})}), {}, ""},
      {"no menus but Stop",
       node("AXGroup", "", {sidebar({node("AXButton", "T")}), testing::stopButton()}),
       {},
       kBusyUnknown},
      {"responding, nothing running",
       node("AXGroup", "",
            {sidebar({node("AXButton", "T"), menu("T")}),
             text("AXStaticText", "", "Claude is responding")}),
       {},
       kBusyUnknown},
      {"responding, one running",
       node("AXGroup", "",
            {sidebar({runningButton, menu("T")}), text("AXStaticText", "Claude is responding")}),
       {{"T", true}},
       ""},
      {"duplicate menu titles",
       node("AXGroup", "", {sidebar({node("AXButton", "T"), node("AXButton", " T "), menu("T")})}),
       {},
       kDuplicate},
      {"duplicate plain buttons",
       node("AXGroup", "", {sidebar({node("AXButton", "U"), node("AXButton", "U")})}),
       {},
       ""},
      {"trimmed title",
       node("AXGroup", "", {sidebar({node("AXButton", "  T\n"), menu("T  ")})}),
       {{"T", false}},
       ""},
      {"empty title control",
       node("AXGroup", "", {sidebar({}), node("AXButton", ", rename session")}),
       {},
       ""},
  };
  for (const Case& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(guardMessage([&] { ClaudeDesktop::parseJobs(c.root); }), c.error) << c.name;
      continue;
    }
    // An unexpected guard error is reported under the case's name and the loop goes on, so one
    // failure does not hide the later cases.
    try {
      const std::vector<Job> jobs = ClaudeDesktop::parseJobs(c.root);
      std::vector<std::pair<std::string, bool>> seen;
      for (const Job& job : jobs) seen.emplace_back(job.title, job.active);
      EXPECT_EQ(seen, c.jobs) << c.name;
    } catch (const GuardError& error) {
      ADD_FAILURE() << c.name << ": " << error.message();
    }
  }
}

TEST(ParseJobsTest, ModelTextIsTakenAsShown) {
  const AXNode withDetails = node("AXGroup", "",
                                  {node("AXGroup", "Sidebar"), testing::titleControl(),
                                   node("AXPopUpButton", "Model", {}, "Model: Opus 4.1")});
  // The label is just "Model", so the name must come from the details, less the leading "Model: ".
  EXPECT_EQ(ClaudeDesktop::parseJobs(withDetails)[0].model, "Opus 4.1");
  const AXNode noSpace = node(
      "AXGroup", "",
      {node("AXGroup", "Sidebar"), testing::titleControl(), node("AXPopUpButton", "Model:Opus")});
  // Without the space after the colon the prefix does not match, and the text is kept whole.
  EXPECT_EQ(ClaudeDesktop::parseJobs(noSpace)[0].model, "Model:Opus");
}

TEST(IdentityTest, IdIsPaddedBase64OfTheTitle) {
  EXPECT_EQ(ClaudeDesktop::id("ab"), "claude:YWI=");
  // An empty title leaves the bare prefix; it is not an error.
  EXPECT_EQ(ClaudeDesktop::id(""), "claude:");
  // The title is encoded byte by byte, with no Unicode normalisation: 2 bytes for the letter, 2
  // for the combining accent and 4 for the emoji make 8, hence 12 characters.
  EXPECT_EQ(ClaudeDesktop::id("é\u0301🙂"), "claude:w6nMgfCfmYI=");
  const std::string longTitle(100000, 'x');
  // Seven for "claude:" and four for every three bytes begun: 100000 bytes make 33334 groups, so
  // 133343 characters in all, with no line breaks added.
  EXPECT_EQ(ClaudeDesktop::id(longTitle).size(), 7u + 4u * ((longTitle.size() + 2) / 3));
}

TEST(IdentityTest, FingerprintIgnoresOnlyWholeRelativeTimes) {
  // Holds relative times in several forms, in the label or the value and in capitals. The last
  // text only contains one inside a sentence, so it still counts as content.
  const AXNode transcript =
      node("AXGroup", "Chat messages",
           {text("AXHeading", "Plan the refactor"),
            text("AXStaticText", "", "I will start with the parser."),
            text("AXStaticText", "5 minutes ago"), text("AXStaticText", "JUST NOW"),
            text("AXStaticText", "", "yesterday"), text("AXStaticText", "1m 30s"),
            text("AXStaticText", "1 hour ago"), text("AXButton", "Copy"),
            text("AXStaticText", "The meeting was 5 minutes ago")});
  // The digest is written out so that any change in how texts are gathered or hashed fails here;
  // after such a change, revisions taken earlier would no longer match.
  EXPECT_EQ(ClaudeDesktop::fingerprint(transcript),
            "19e87bb58d99b728ddb1eaf11dfcdc8358543d306e32a4550adee5d680ce953e");
  EXPECT_EQ(ClaudeDesktop::fingerprint(node("AXGroup", "Chat messages")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A trailing line break makes it more than a relative time.
  AXNode changed = transcript;
  changed.children[2].label = "5 minutes ago\n";
  EXPECT_NE(ClaudeDesktop::fingerprint(changed), ClaudeDesktop::fingerprint(transcript));
}

TEST(ParseJobsTest, OddTextsNeverBreakTheParse) {
  // Combining accents, right-to-left scripts, an inner line break, a very long title and bytes
  // that are not valid UTF-8. Each must come back unchanged, since trimming touches only the ends.
  const std::vector<std::string> titles = {"🚀 배포 준비", "e\u0301te\u0301", "مهمة عربية",
                                           "עברית ✓",     "line\nbreak",     std::string(5000, 'L'),
                                           "\xff\xfe bad"};
  std::vector<AXNode> children;
  for (const std::string& title : titles) {
    children.push_back(node("AXButton", title));
    // Without its own menu the button would not be listed as a task.
    children.push_back(node("AXPopUpButton", "More options for " + title));
  }
  const std::vector<Job> jobs =
      ClaudeDesktop::parseJobs(node("AXGroup", "", {node("AXGroup", "Sidebar", children)}));
  ASSERT_EQ(jobs.size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(jobs[i].title, titles[i]);
    EXPECT_EQ(jobs[i].id, ClaudeDesktop::id(titles[i]));
  }
}

TEST(ScanTest, ListsTheSimulatedWindowsTasks) {
  ManualClock clock;
  claude_window::ClaudeWindow window(clock);
  window.addTask({.title = "Refactor parser",
                  .conversation = "c1",
                  .running = true,
                  .model = "Opus 4.1",
                  .effort = "High",
                  .transcript = {{claude_window::Entry::Kind::heading, "Refactor"},
                                 {claude_window::Entry::Kind::text, "Working on it"}}});
  window.addTask({.title = "Write docs", .conversation = "c2", .running = true});
  window.addTask({.title = "Idle one", .conversation = "c3"});
  window.openTask(0);
  claude_window::SimulatedAccessibility ax(window);
  ClaudeDesktop desktop(ax, clock);
  const std::vector<Job> jobs = desktop.scan();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].title, "Refactor parser");
  EXPECT_TRUE(jobs[0].active);
  EXPECT_EQ(jobs[0].turnID, "https://claude.ai/epitaxy/c1");
  // The window shows model and effort in one text, and the job keeps it whole instead of splitting
  // off the effort.
  EXPECT_EQ(jobs[0].model, "Opus 4.1 · High");
  ASSERT_TRUE(jobs[0].revision);
  EXPECT_EQ(jobs[0].revision->size(), 64u);
  EXPECT_TRUE(jobs[1].active);  // running in the background
  EXPECT_FALSE(jobs[2].active);
  EXPECT_EQ(window.pressCount(), 0);  // scanning never opens a task
  EXPECT_TRUE(ax.actions().empty());

  // The conversation differs, but tasks are told apart by title, so the repeated name alone makes
  // the whole scan fail.
  window.addTask({.title = "Write docs", .conversation = "c4"});
  EXPECT_EQ(guardMessage([&] { desktop.scan(); }), kDuplicate);
}

}  // namespace
}  // namespace perivane::claude
