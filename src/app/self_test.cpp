/*
 * Runs a fixed sequence of checks on hand-made usage results, settings and window trees.
 * runSelfTest gives runChecks a Suite, which prints each verdict and throws at the first failure;
 * the throw unwinds to runSelfTest, which turns it into an exit status. The checks run in order
 * and some build on earlier steps, such as the policy that gains a rule halfway. The current time
 * and the machine's time zone enter the inputs.
 */
#include "app/self_test.hpp"

#include <unicode/calendar.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "claude/ax_node.hpp"
#include "claude/claude_desktop.hpp"
#include "codex/message.hpp"
#include "codex/usage.hpp"
#include "core/clock.hpp"
#include "core/guard_error.hpp"
#include "core/policy.hpp"
#include "core/preferences.hpp"

namespace perivane {
namespace {

using claude::AXNode;
using claude::ClaudeDesktop;
using claude::Element;

// Ends the suite at the first check that does not hold.
struct CheckFailed {};

// Keeps references to both streams, which must outlive it.
class Suite {
 public:
  Suite(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void check(bool condition, const char* label) {
    if (!condition) {
      err_ << "FAIL: " << label << "\n";
      // CheckFailed does not derive from std::exception, so handlers for that type cannot mistake
      // a failed check for a failed operation.
      throw CheckFailed{};
    }
    out_ << "PASS: " << label << "\n";
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

// A usage result shaped like the app server's, every number a double.
codex::Message fixture(double primary, double secondary, double reset) {
  // The windows last 300 minutes (5 hours) and 10080 minutes (7 days). The weekly reset lies 90000
  // seconds, or 25 hours, after the other, so a check can tell which of the two was used.
  const nlohmann::json result = {
      {"rateLimits",
       {{"primary", {{"usedPercent", primary}, {"windowDurationMins", 300.0}, {"resetsAt", reset}}},
        {"secondary",
         {{"usedPercent", secondary},
          {"windowDurationMins", 10080.0},
          {"resetsAt", reset + 90000}}}}},
      {"ordinaryUsageAllowed", false}};
  return codex::Message::parse(result.dump());
}

// 12 November 2026, 02:00:00 on the machine's calendar and in its time zone.
Date claudeReferenceTime() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) throw GuardError("달력을 만들 수 없습니다");
  // A new calendar holds the current moment, and set() leaves its milliseconds alone; without
  // clear() the reference would not fall on a whole second.
  calendar->clear();
  calendar->set(2026, UCAL_NOVEMBER, 12, 2, 0, 0);
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) throw GuardError("기준 시각을 만들 수 없습니다");
  return Date::fromUnix(millis / 1000.0);
}

AXNode node(const Element& element, std::string role, std::string label,
            std::vector<AXNode> children = {}, std::string details = {}) {
  return AXNode{element, std::move(role),     std::move(label),  "",
                "",      std::move(children), std::move(details)};
}

void runChecks(Suite& suite) {
  // Half an hour ahead, so that the 5-hour window is still open when the fixture is parsed.
  const double reset = systemClock().now().unixSeconds + 1800;
  const auto parse = [&](double primary, double secondary) {
    return codex::parseQuota(fixture(primary, secondary, reset), systemClock().now());
  };

  // 20% used leaves 80%, above the threshold of 20. The spent weekly window and the false
  // ordinaryUsageAllowed must not change that.
  suite.check(!parse(20, 100).shouldStop(20),
              "주간 소진과 ordinaryUsageAllowed를 5시간 기준에서 제외");
  // 80% used leaves exactly 20%, and the threshold itself already stops; 79% used, in the next
  // check, leaves 21% and goes on.
  suite.check(parse(80, 10).shouldStop(20), "남은 20%에서 중지");
  suite.check(!parse(79, 100).shouldStop(20), "남은 21%·주간 소진이면 계속 진행");
  const auto recovery = parse(80, 100).recoveryDate(20);
  // Exact comparison works because the JSON text keeps a double's full value; the weekly reset
  // would differ by 90000.
  suite.check(recovery && recovery->unixSeconds == reset, "재개 대기는 5시간 갱신 시각만 사용");

  Policy policy = Policy::codex();
  policy.validate();
  const auto sol = policy.rule(75);
  suite.check(sol && sol->model == "gpt-6.1-sol", "남은 75% → Sol high");
  const auto luna = policy.rule(50);
  suite.check(luna && luna->model == "gpt-6-luna", "남은 50% 경계 → Luna high");
  suite.check(!policy.rule(20), "남은 20% 경계 → 모델 없음·중지");
  // Added after the checks above, so that those see the built-in rules alone. At 90% this rule
  // must be chosen although it stands last in the list.
  policy.rules.push_back(ModelRule{Uuid::random(), 75, "extra", "high"});
  policy.validate();
  const auto extra = policy.rule(90);
  suite.check(extra && extra->model == "extra", "여러 모델 구간 지원");

  const Preferences legacy = decodePreferences(
      R"({"enabled":true,"stopRemainingPercent":5,"selected":["keep"],"pending":{}})",
      systemClock().now());
  // The old "enabled":true must not switch on the new control, while the old selection has to
  // survive.
  suite.check(!legacy.codex.enabled && legacy.selected.contains("keep"),
              "기존 설정 마이그레이션·새 자동 제어는 꺼짐");
  suite.check(!Preferences{}.claude.enabled, "Claude 최초 자동 제어 꺼짐");

  const Date reference = claudeReferenceTime();
  const Quota claudeQuota = ClaudeDesktop::parseUsage(
      "Usage: 25% of 5-hour limit, Resets at 7:00 AM", reference, std::nullopt);
  // 25% used leaves 75%. An empty optional compares unequal to 75.0, so a figure that was not read
  // fails the check as well.
  suite.check(claudeQuota.remaining() == 75.0, "Claude 5시간 사용량 파싱");
  bool contextRefused = false;
  // A context figure has to be refused with an exception; a returned quota, whatever its value,
  // leaves contextRefused false.
  try {
    ClaudeDesktop::parseUsage("Context: 25% used", reference, std::nullopt);
  } catch (const std::exception&) {
    contextRefused = true;
  }
  suite.check(contextRefused, "Claude 컨텍스트 퍼센트를 한도로 오인하지 않음");

  // A placeholder element: the hand-built nodes are never queried.
  const Element placeholder = std::make_shared<claude::ElementToken>();
  // Each task is a button paired with a "More options for" popup of the same name. "New" has no
  // such popup and must not count as a task, hence the expected size of 2 below.
  const auto sidebar = [&](bool withTasks) {
    std::vector<AXNode> children;
    if (withTasks) {
      children = {node(placeholder, "AXButton", "작업 A"),
                  node(placeholder, "AXPopUpButton", "More options for 작업 A"),
                  node(placeholder, "AXButton", "작업 B"),
                  node(placeholder, "AXPopUpButton", "More options for 작업 B"),
                  node(placeholder, "AXButton", "New")};
    }
    return node(placeholder, "AXGroup", "Sidebar", std::move(children));
  };
  const AXNode title = node(placeholder, "AXButton", "작업 A", {}, "작업 A, rename session");
  const AXNode stop = node(placeholder, "AXButton", "Stop");
  // The three trees differ in one thing at a time: t1 has everything, t2 lacks Stop, and t3 keeps
  // Stop but has an empty sidebar.
  const AXNode t1 = node(placeholder, "AXGroup", "Code", {sidebar(true), title, stop});
  const AXNode t2 = node(placeholder, "AXGroup", "Code", {sidebar(true), title});
  const AXNode t3 = node(placeholder, "AXGroup", "Code", {sidebar(false), title, stop});

  // The result points into the vector passed in, so that vector must be a named one that outlives
  // the pointer, as running does.
  const auto firstTitled = [](const std::vector<Job>& jobs, const char* name) -> const Job* {
    for (const Job& job : jobs) {
      if (job.title == name) return &job;
    }
    return nullptr;
  };
  const std::vector<Job> running = ClaudeDesktop::parseJobs(t1);
  const Job* a = firstTitled(running, "작업 A");
  suite.check(running.size() == 2 && a != nullptr && a->active,
              "Claude 자식 없는 작업 버튼과 Stop으로 실행 감지");
  const Job* b = firstTitled(running, "작업 B");
  suite.check(b != nullptr && !b->active, "다른 대기 작업을 실행 중으로 오인하지 않음");
  bool anyActive = false;
  for (const Job& job : ClaudeDesktop::parseJobs(t2)) anyActive = anyActive || job.active;
  suite.check(!anyActive, "Stop 없는 완료 상태는 대기 처리");
  // With no tasks in the sidebar, the job can come only from the title button. The empty() test
  // guards front().
  const std::vector<Job> fromTitle = ClaudeDesktop::parseJobs(t3);
  suite.check(!fromTitle.empty() && fromTitle.front().active, "현재 작업 제목으로 목록 보완");
}

}  // namespace

int runSelfTest(std::ostream& out, std::ostream& err) {
  Suite suite(out, err);
  try {
    runChecks(suite);
  } catch (const CheckFailed&) {
    out.flush();
    return 1;
  } catch (const std::exception& error) {
    // Flushed before the message is written, so that the passed checks appear ahead of it when
    // both streams share a terminal.
    out.flush();
    err << describe(error) << "\n";
    return 2;
  }
  // The count is written by hand: it matches the calls of check() in runChecks and must change
  // with them.
  out << "16 checks passed. No live task stop/resume/model changes.\n";
  out.flush();
  return 0;
}

}  // namespace perivane
