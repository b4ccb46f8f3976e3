// The Claude diagnosis run as a process against the Chromium stand-in on a private
// accessibility bus, and on a bus where Claude is not running.
#include <gtest/gtest.h>

#include "claude/atspi/standin_fixture.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"

namespace perivane {
namespace {

using perivane::testing::AtspiSession;
using perivane::testing::ProcessResult;
using perivane::testing::runProcess;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ClaudeDiagnosisTest : public perivane::testing::StandinFixture {};

TEST_F(ClaudeDiagnosisTest, ReadsUsageAndTasksWithoutActing) {
  // The raw string is broken in two so that the reset time is computed when the test runs.
  start(R"({"usage": "Usage: 40% of 5-hour limit, Resets at )" + clockIn(2) +
            R"(", "tasks": [{"title": "작업 A", "running": true, "messages": ["Fix it"]},
                            {"title": "작업 B", "messages": ["Write tests"]},
                            {"title": "작업 C", "messages": ["Review"]}]})",
        /*withDisplay=*/false);
  const ProcessResult result =
      runProcess({PERIVANE_BINARY, "--diagnose-claude"}, {}, std::chrono::seconds(60));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // 40% used leaves 60.0, and of the three tasks only the first is marked running.
  EXPECT_EQ(result.out,
            "Claude remaining=60.0 visibleSessions=3 running=1\n"
            "Read-only AX diagnosis: no navigation, clicks, stop, resume or model changes.\n");
  EXPECT_EQ(result.err, "");
  // Nothing was pressed: the running task still runs.
  EXPECT_NE(find("Stop"), nullptr);
}

TEST_F(ClaudeDiagnosisTest, AStoppedClaudeReadsAsAnEmptyWindowNotAsNotRunning) {
  start("{}", /*withDisplay=*/false);
  // A stopped process still exists but answers nothing, so the diagnosis finds Claude and can read
  // no usage line from it.
  session_->standin().signal(SIGSTOP);
  const ProcessResult result =
      runProcess({PERIVANE_BINARY, "--diagnose-claude"}, {}, std::chrono::seconds(60));
  // Set going again before the checks, so that the fixture has a live process to take down.
  session_->standin().signal(SIGCONT);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Claude Code 하단 Usage 표시가 필요합니다\n");
}

TEST(ClaudeDiagnosisBusTest, ClaudeNotRunning) {
  AtspiSession session(/*withDisplay=*/false);
  session.enableAccessibility();
  const ProcessResult result =
      runProcess({PERIVANE_BINARY, "--diagnose-claude"}, {}, std::chrono::seconds(60));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Claude 데스크톱을 실행해주세요\n");
}

}  // namespace
}  // namespace perivane
