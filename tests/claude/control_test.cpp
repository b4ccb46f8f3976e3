/*
 * Tests how ClaudeDesktop stops and resumes tasks and closes menus, against a simulated window. A
 * test takes a Job from a scan, changes the window or makes a control refuse, then calls the
 * desktop and checks the guard message, the logged actions and the time spent. The fixture runs on
 * a manual clock, so waits of several seconds are measured in simulated time; the last test
 * repeats two deadlines on the system clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "claude/claude_desktop.hpp"
#include "claude_test_support.hpp"
#include "core/guard_error.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::claude {
namespace {

using claude_window::ClaudeWindow;
using claude_window::Entry;
using claude_window::kNever;
using claude_window::SimulatedAccessibility;

constexpr const char* kKeepDraft = "Claude 입력창의 기존 초안을 보존하기 위해 재개를 생략했습니다";

using perivane::testing::guardMessage;

// A window with a running open task "Alpha", an idle task "Beta" and a background task "Gamma".
class ControlTest : public ::testing::Test {
 protected:
  // The order of adding gives the indexes used below: Alpha 0, Beta 1, Gamma 2. Only Alpha is
  // open, so a scan made now gives an address and a revision to Alpha alone.
  ControlTest() {
    window_.addTask({.title = "Alpha",
                     .conversation = "a1",
                     .running = true,
                     .transcript = {{Entry::Kind::heading, "Alpha plan"},
                                    {Entry::Kind::text, "Step one done"},
                                    {Entry::Kind::text, "2 minutes ago"}}});
    window_.addTask({.title = "Beta",
                     .conversation = "b1",
                     .transcript = {{Entry::Kind::text, "Beta is finished"}}});
    window_.addTask({.title = "Gamma", .conversation = "g1", .running = true});
    window_.openTask(0);
  }

  // Scans anew on each call and returns a copy. The Job shows the window as it was then, and
  // several tests change the window afterwards to make it stale.
  Job jobNamed(const std::string& title) {
    for (const Job& job : desktop_.scan()) {
      if (job.title == title) return job;
    }
    throw std::runtime_error("no such job");
  }

  // Declaration order matters: the window is built on the clock, the accessibility layer on the
  // window, and the desktop on both that layer and the clock.
  ManualClock clock_;
  ClaudeWindow window_{clock_};
  SimulatedAccessibility ax_{window_};
  ClaudeDesktop desktop_{ax_, clock_};
};

TEST_F(ControlTest, StopPressesStopAndReturnsTheStoppedTask) {
  const Job alpha = jobNamed("Alpha");
  ASSERT_TRUE(alpha.active);
  window_.setStopDelay(1.0);
  const double started = clock_.monotonic();
  const std::optional<Job> stopped = desktop_.stop(alpha);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->active);
  EXPECT_EQ(stopped->status, "idle");
  EXPECT_EQ(stopped->turnID, "https://claude.ai/epitaxy/a1");
  EXPECT_EQ(stopped->revision, alpha.revision);  // relative times changed nothing
  EXPECT_FALSE(window_.tasks()[0].running);
  EXPECT_GE(clock_.monotonic() - started, 1.0);
  // stop() returns soon after the task has ended: the 1.0 s delay is waited out, with less than
  // half a second on top.
  EXPECT_LT(clock_.monotonic() - started, 1.5);
}

TEST_F(ControlTest, StopOnAnIdleTaskPressesNothing) {
  const Job beta = jobNamed("Beta");
  // Beta is not the open task, so stop() first presses its sidebar button. It then finds nothing
  // running and returns no job, which leaves that one press in the log.
  EXPECT_EQ(desktop_.stop(beta), std::nullopt);
  EXPECT_EQ(window_.openIndex(), 1u);  // the task stays open
  EXPECT_THAT(ax_.actions(), ::testing::ElementsAre("AXPress Beta"));
}

TEST_F(ControlTest, StopThatNeverTakesEffectFailsAtTheDeadline) {
  window_.setStopDelay(kNever);
  const double started = clock_.monotonic();
  EXPECT_EQ(guardMessage([&] { desktop_.stop(jobNamed("Alpha")); }), "Claude 중지 결과 확인 필요");
  EXPECT_GE(clock_.monotonic() - started, 5.0);
  // The wait ends at 5 seconds; the extra 0.2 allows for the last step of the wait.
  EXPECT_LT(clock_.monotonic() - started, 5.2);
}

TEST_F(ControlTest, StopFailsAtOnceWhenTheListCannotBeRead) {
  window_.setStopDelay(kNever);
  const Job alpha = jobNamed("Alpha");
  // Added after Alpha was read, because a scan with two tasks named Beta would itself fail. The
  // error must end the wait at once instead of being retried until the five-second deadline.
  window_.addTask({.title = "Beta", .conversation = "b2"});
  const double started = clock_.monotonic();
  EXPECT_EQ(guardMessage([&] { desktop_.stop(alpha); }),
            "Claude 작업 제목이 중복됩니다. 고유한 제목이 필요합니다");
  EXPECT_LT(clock_.monotonic() - started, 0.1);
}

TEST_F(ControlTest, NavigationWaitsForTheTitleControl) {
  const Job beta = jobNamed("Beta");
  // A delay of 2.5 s stays inside the 3 s allowed for opening a task, so this call succeeds; the
  // one below, where the task never opens, must fail at that limit.
  window_.setOpenDelay(2.5);
  const double started = clock_.monotonic();
  EXPECT_EQ(desktop_.stop(beta), std::nullopt);
  EXPECT_GE(clock_.monotonic() - started, 2.5);

  window_.setOpenDelay(kNever);
  const double again = clock_.monotonic();
  // Gamma is used because Beta is open by now, and the test needs a task that still has to be
  // opened.
  EXPECT_EQ(guardMessage([&] { desktop_.stop(jobNamed("Gamma")); }),
            "Claude 작업 화면 전환 확인 실패");
  EXPECT_GE(clock_.monotonic() - again, 3.0);
  EXPECT_LT(clock_.monotonic() - again, 3.15);
}

TEST_F(ControlTest, NavigationRefusals) {
  const Job alpha = jobNamed("Alpha");
  Job ghost = alpha;
  ghost.title = "Nobody";
  EXPECT_EQ(guardMessage([&] { desktop_.stop(ghost); }),
            "Claude 작업 제목을 유일하게 찾지 못했습니다");
  Job padded = alpha;
  // The job's title is compared as it stands. Button labels are trimmed when tasks are listed, but
  // the extra space here is not forgiven.
  padded.title = " Alpha";
  EXPECT_EQ(guardMessage([&] { desktop_.stop(padded); }),
            "Claude 작업 제목을 유일하게 찾지 못했습니다");

  // Alpha is already open, yet the refused press is reported, so stop() presses the task's button
  // in this case too.
  ax_.refusePress("Alpha");
  EXPECT_EQ(guardMessage([&] { desktop_.stop(alpha); }),
            "Claude 컨트롤을 실행하지 못했습니다: Alpha");

  ClaudeWindow empty(clock_);
  SimulatedAccessibility bare(empty);
  ClaudeDesktop other(bare, clock_);
  EXPECT_EQ(guardMessage([&] { other.stop(alpha); }),
            "Claude 작업 제목을 유일하게 찾지 못했습니다");
}

TEST_F(ControlTest, SwappedConversationIsNotControlled) {
  const Job alpha = jobNamed("Alpha");
  // The title stays the same while the address moves from a1 to a2, so only the address check can
  // notice that this is another conversation.
  window_.swapConversation(0, "a2", {{Entry::Kind::text, "Something else"}});
  EXPECT_EQ(guardMessage([&] { desktop_.stop(alpha); }),
            "Claude 작업 식별자가 변경되어 제어하지 않았습니다");
  EXPECT_TRUE(window_.tasks()[0].running);
  Job anonymous = alpha;
  anonymous.turnID.reset();  // no address to compare: the check is skipped
  // The revision in this copy still belongs to the old transcript, and the stop succeeds all the
  // same: here a changed text does not prevent a stop, while resume() refuses it.
  EXPECT_TRUE(desktop_.stop(anonymous));
}

TEST_F(ControlTest, StopButtonRefused) {
  ax_.refusePress("Stop");
  EXPECT_EQ(guardMessage([&] { desktop_.stop(jobNamed("Alpha")); }),
            "Claude 컨트롤을 실행하지 못했습니다: Stop");
}

TEST_F(ControlTest, ResumeTypesTheContinuationPromptAndSends) {
  const Job beta = jobNamed("Beta");
  window_.setDraft(" \n\t ");  // only white space counts as empty
  desktop_.resume(beta);
  // The sent text must equal the prompt exactly, so none of the earlier white space may remain in
  // it.
  EXPECT_THAT(window_.sentPrompts(), ::testing::ElementsAre(std::string(
                                         "한도 관리 또는 모델 전환으로 일시정지했던 작업을 이어서 "
                                         "진행해줘. 기존 진행 상황을 확인하고 완료한 작업을 "
                                         "반복하지 말고 남은 작업을 계속해줘.")));
  EXPECT_TRUE(window_.tasks()[1].running);
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }), "Claude 작업이 이미 실행 중입니다");
}

TEST_F(ControlTest, ResumeRefusesAChangedConversationOrADraft) {
  // Beta has to be open before the scan, or its job would carry no revision to compare.
  window_.openTask(1);
  Job beta = jobNamed("Beta");
  ASSERT_TRUE(beta.revision);
  // The address stays b1, so the identity check passes and only the changed transcript can cause
  // the refusal.
  window_.swapConversation(1, "b1", {{Entry::Kind::text, "Beta was edited"}});
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }),
            "Claude 대화가 변경되어 자동 재개하지 않았습니다");
  // Without a revision that comparison is skipped, which lets the call get as far as the draft
  // check.
  beta.revision.reset();
  window_.setDraft("my own words");
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }), kKeepDraft);
  EXPECT_EQ(window_.draft(), "my own words");
  EXPECT_TRUE(window_.sentPrompts().empty());
}

TEST_F(ControlTest, ResumeFailuresLeaveThePromptAsTheUserHadIt) {
  // One job serves all three attempts, and their order matters. A draft left behind would stop the
  // next attempt at the draft check, so the case that leaves the prompt typed comes last.
  const Job beta = jobNamed("Beta");
  ax_.refuseTyping(true);
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }), "Claude 재개 요청 입력 실패");
  ax_.refuseTyping(false);

  window_.setSendShown(false);
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }),
            "Claude 전송 버튼을 확인하지 못했습니다. 자동 전송하지 않았습니다");
  // The prompt had been typed before the Send button was found missing, so resume() has to take it
  // out again.
  EXPECT_EQ(window_.draft(), "");
  window_.setSendShown(true);

  ax_.refusePress("Send");
  EXPECT_EQ(guardMessage([&] { desktop_.resume(beta); }),
            "Claude 컨트롤을 실행하지 못했습니다: Send");
  EXPECT_EQ(window_.draft(), ClaudeDesktop::continuationPrompt);  // typed, not sent
}

TEST_F(ControlTest, DismissMenuCancelsAtMostThreeTimes) {
  desktop_.dismissMenu();
  EXPECT_TRUE(ax_.actions().empty());

  // Pressed on the window itself, not through the accessibility layer, so these presses do not
  // show up in the action log.
  ASSERT_TRUE(window_.press("picker"));
  ASSERT_TRUE(window_.press("more"));
  desktop_.dismissMenu();
  EXPECT_FALSE(window_.menuOpen());
  // A single cancel on the inner menu closes the outer one as well.
  EXPECT_THAT(ax_.actions(), ::testing::ElementsAre("AXCancel Models"));

  // A menu that will not close gets three cancels and no more.
  claude_window::ViewNode stuck{.key = "app", .role = "AXApplication"};
  stuck.children.push_back({.key = "m", .role = "AXMenu", .title = "Stuck"});
  SimulatedAccessibility fixed(stuck, clock_);
  ClaudeDesktop other(fixed, clock_);
  other.dismissMenu();
  EXPECT_EQ(fixed.actions().size(), 3u);
}

TEST_F(ControlTest, HugeWindowIsRefusedBeforeAnyAction) {
  // Taken before the filler goes in, so that the refusal comes from stop() itself. The empty log
  // shows that not even the sidebar press was made.
  const Job alpha = jobNamed("Alpha");
  window_.setFiller(7000);
  EXPECT_EQ(guardMessage([&] { desktop_.stop(alpha); }),
            "Claude 화면이 너무 큽니다. 현재 Code 작업만 열어주세요");
  EXPECT_TRUE(ax_.actions().empty());
}

// The deadlines hold on the real clock too.
TEST(ControlRealTimeTest, DeadlinesHoldInRealTime) {
  ClaudeWindow window(systemClock());
  window.addTask({.title = "Alpha", .conversation = "a1", .running = true});
  window.addTask({.title = "Beta", .conversation = "b1"});
  window.openTask(0);
  SimulatedAccessibility ax(window);
  ClaudeDesktop desktop(ax, systemClock());
  // Jobs come in sidebar order: 0 is Alpha, 1 is Beta.
  const std::vector<Job> jobs = desktop.scan();

  window.setOpenDelay(kNever);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(guardMessage([&] { desktop.stop(jobs[1]); }), "Claude 작업 화면 전환 확인 실패");
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(elapsed, 3.0);
  // The upper bounds are wider than on the manual clock, 4.5 against 3.15 and 6.5 against 5.2,
  // because real reads and sleeps take extra time.
  EXPECT_LT(elapsed, 4.5);

  // Lets the second call reach Alpha at once, so that its time measures the wait for the stop and
  // not for the opening.
  window.setOpenDelay(0);
  window.setStopDelay(kNever);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(guardMessage([&] { desktop.stop(jobs[0]); }), "Claude 중지 결과 확인 필요");
  elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(elapsed, 5.0);
  EXPECT_LT(elapsed, 6.5);
}

}  // namespace
}  // namespace perivane::claude
