// The built program run as a process: its self-test and its read-only diagnoses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/base/test_support.hpp"
#include "testkit/peers/tool_home.hpp"
#include "testkit/process/run.hpp"

namespace perivane {
namespace {

using nlohmann::json;
using perivane::testing::FakeCodex;
using perivane::testing::ProcessResult;
using perivane::testing::runProcess;
using perivane::testing::ToolHome;

constexpr const char* kBinary = PERIVANE_BINARY;

// Compared byte for byte by two tests, so a check added to the self-test needs its line here and a
// new total in the last line.
const char* const kSelfTestOutput =
    "PASS: 주간 소진과 ordinaryUsageAllowed를 5시간 기준에서 제외\n"
    "PASS: 남은 20%에서 중지\n"
    "PASS: 남은 21%·주간 소진이면 계속 진행\n"
    "PASS: 재개 대기는 5시간 갱신 시각만 사용\n"
    "PASS: 남은 75% → Sol high\n"
    "PASS: 남은 50% 경계 → Luna high\n"
    "PASS: 남은 20% 경계 → 모델 없음·중지\n"
    "PASS: 여러 모델 구간 지원\n"
    "PASS: 기존 설정 마이그레이션·새 자동 제어는 꺼짐\n"
    "PASS: Claude 최초 자동 제어 꺼짐\n"
    "PASS: Claude 5시간 사용량 파싱\n"
    "PASS: Claude 컨텍스트 퍼센트를 한도로 오인하지 않음\n"
    "PASS: Claude 자식 없는 작업 버튼과 Stop으로 실행 감지\n"
    "PASS: 다른 대기 작업을 실행 중으로 오인하지 않음\n"
    "PASS: Stop 없는 완료 상태는 대기 처리\n"
    "PASS: 현재 작업 제목으로 목록 보완\n"
    "16 checks passed. No live task stop/resume/model changes.\n";

TEST(SelfTestProcessTest, TheSameVerdictsInEveryTimeZone) {
  // Several zones are not a whole number of hours from UTC, such as Asia/Kathmandu at +5:45, and
  // Australia/Lord_Howe shifts by half an hour in summer. A verdict that leaned on local time
  // would differ in one of them.
  for (const char* zone : {"UTC", "Asia/Seoul", "America/New_York", "Asia/Kathmandu",
                           "Australia/Lord_Howe", "Pacific/Chatham", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    const ProcessResult result = runProcess({kBinary, "--self-test"}, {{"TZ", zone}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kSelfTestOutput);
    EXPECT_EQ(result.err, "");
  }
}

// The usage and the version, with no display and no bus: printed, and nothing started.
TEST(HelpProcessTest, HelpAndVersionPrintAndEnd) {
  const std::map<std::string, std::string> headless{
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  const ProcessResult help = runProcess({kBinary, "--help"}, headless);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // Searching backwards from position 0 can match only at the start, so this checks the first line
  // and leaves the rest free.
  EXPECT_EQ(help.out.rfind("사용법: perivane [옵션]\n", 0), 0u) << help.out;
  // The space after "--diagnose" keeps "--diagnose-claude" from passing for it.
  for (const char* option : {"--safe-mode", "--status", "--self-test", "--diagnose ",
                             "--diagnose-claude", "--help", "--version"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  const ProcessResult version = runProcess({kBinary, "--version", "--safe-mode"}, headless);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "");
  // The expression has to match the whole output, so nothing may stand before or after the one
  // line.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("Perivane [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST(SelfTestProcessTest, TheSelfTestWinsOverEveryOtherSwitch) {
  // The switch stands behind the others and before an unknown word, so neither its position nor
  // the stray argument may matter.
  const ProcessResult result =
      runProcess({kBinary, "--diagnose", "--safe-mode", "--diagnose-claude", "--self-test", "x"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kSelfTestOutput);
}

// One rate limit window as the tool reports it: percent used, length in minutes and reset time in
// Unix seconds.
json window(double used, double minutes, double resetsAt) {
  return {{"usedPercent", used}, {"windowDurationMins", minutes}, {"resetsAt", resetsAt}};
}

constexpr double kFarReset = 4'102'444'800;  // 2100-01-01T00:00:00Z

// The script maps a method to a list of steps, hence the extra braces and the [0] in the tests
// that alter it. The 300 minute window is the five hour limit, and 20% used gives the
// remaining=80.0 expected below. The weekly one resets 90000 seconds, or 25 hours, later, so
// taking the wrong window would show in both figures. The second model has only an id, which has
// to serve as its name with an empty list of efforts.
json goodScenario() {
  return {{"on",
           {{"account/rateLimits/read",
             {{{"respond",
                {{"rateLimits",
                  {{"primary", window(20, 300, kFarReset)},
                   {"secondary", window(50, 10080, kFarReset + 90000)}}}}}}}},
            {"model/list",
             {{{"respond",
                {{"data",
                  {{{"model", "gpt-6.1-sol"},
                    {"displayName", "GPT-6.1-Sol"},
                    {"supportedReasoningEfforts",
                     {{{"reasoningEffort", "low"}}, {{"reasoningEffort", "high"}}}}},
                   {{"id", "plain"}}}}}}}}}}}};
}

TEST(CodexDiagnosisProcessTest, PrintsWhatTheToolReports) {
  // The fake is not passed to the run: the child shares only this process's environment with it,
  // so the object has to live until the run has ended.
  FakeCodex fake(goodScenario());
  const ProcessResult result = runProcess({kBinary, "--diagnose"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "Codex remaining=80.0 reset=Optional(2100-01-01 00:00:00 +0000) models=2\n"
            "gpt-6.1-sol [low,high]\nplain []\n"
            "Read-only: no stop/resume/model changes.\n");
  EXPECT_EQ(result.err, "");
}

TEST(CodexDiagnosisProcessTest, AFailureIsOnlyItsMessage) {
  json noWindowLength = goodScenario();
  // With both windows at 10080 minutes neither is the five hour one, although "primary" is still
  // there: the window is known by its length, not by its place.
  noWindowLength["on"]["account/rateLimits/read"][0]["respond"]["rateLimits"]["primary"]
                ["windowDurationMins"] = 10080;
  noWindowLength["on"]["account/rateLimits/read"][0]["respond"]["rateLimits"]["secondary"]
                ["windowDurationMins"] = 10080;
  json emptyCatalog = goodScenario();
  emptyCatalog["on"]["model/list"][0]["respond"]["data"] = json::array();
  json loginRequired = goodScenario();
  // An error without any details still has to give the message about the login.
  loginRequired["on"]["account/rateLimits/read"] = {{{"error", nullptr}}};
  json initializeFails = goodScenario();
  initializeFails["on"]["initialize"] = {{{"error", {{"message", "no"}}}}};
  json unreadable = goodScenario();
  // Here the reply carries no windows at all, which is told apart from windows of the wrong
  // length.
  unreadable["on"]["account/rateLimits/read"][0]["respond"] = {{"rateLimits", json::object()}};

  const std::pair<json, const char*> cases[] = {
      {noWindowLength, "5시간 한도 응답이 없습니다"},
      {emptyCatalog, "Codex 모델 목록이 비어 있습니다"},
      {loginRequired, "사용량 조회 실패 — Codex 로그인을 확인해주세요"},
      {initializeFails, "Codex 초기화 실패"},
      {unreadable, "사용량 응답을 읽을 수 없습니다"},
  };
  for (const auto& [scenario, message] : cases) {
    SCOPED_TRACE(message);
    // A new fake for each case, gone at the end of the round, so no script reaches the next one.
    FakeCodex fake(scenario);
    const ProcessResult result = runProcess({kBinary, "--diagnose"});
    EXPECT_EQ(result.exitCode, 1);
    // Holds for the empty catalog too, where the usage read succeeds: its figures may not be
    // printed before the failure is known.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(message) + "\n");
  }
}

TEST(CodexDiagnosisProcessTest, WithoutTheToolOrWithoutALogin) {
  {
    // Not found: the places looked at follow the message, the five fixed ones first.
    perivane::testing::TempDir home;
    // HOME is an empty folder, so the place under it holds no tool. The relative entry in PATH is
    // skipped, and so the expected list ends with /nonexistent/bin.
    const ProcessResult result = runProcess(
        {kBinary, "--diagnose"}, {{"HOME", home.path()}, {"PATH", "/nonexistent/bin:relative"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Codex CLI를 찾지 못했습니다\n"
              "찾아본 곳:\n"
              "  /Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex\n"
              "  /Applications/Codex.app/Contents/Resources/codex\n"
              "  " +
                  home.path() +
                  "/.local/bin/codex\n"
                  "  /opt/homebrew/bin/codex\n"
                  "  /usr/local/bin/codex\n"
                  "  /nonexistent/bin/codex\n");
  }
  {
    // A tool on PATH, outside the five places (a user's npm prefix), is found.
    FakeCodex fake(goodScenario());
    // A second, empty home hides the fake from the fixed place under HOME, which leaves PATH as
    // the only way to it.
    perivane::testing::TempDir home;
    const std::string prefix = fake.home() + "/.local/bin";
    const ProcessResult result = runProcess(
        {kBinary, "--diagnose"}, {{"HOME", home.path()}, {"PATH", "/nonexistent:" + prefix}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Codex remaining=", 0), 0u) << result.out;
  }
  // The real tool in a home without a login has to end in the same message as the scripted
  // loginRequired case above.
  ToolHome real(PERIVANE_REAL_CODEX);
  const ProcessResult result = runProcess({kBinary, "--diagnose"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "사용량 조회 실패 — Codex 로그인을 확인해주세요\n");
}

TEST(ClaudeDiagnosisProcessTest, WithoutAnAccessibilityBus) {
  perivane::testing::TempDir runtime;
  // The session address names a socket that does not exist, and the runtime folder is empty, so no
  // bus is found at its usual place there either.
  const ProcessResult result =
      runProcess({kBinary, "--diagnose-claude"},
                 {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path() + "/missing"},
                  {"AT_SPI_BUS_ADDRESS", "\x01unset"},
                  {"XDG_RUNTIME_DIR", runtime.path()}},
                 std::chrono::seconds(30));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // A missing bus is reported as a missing permission, not as Claude not running.
  EXPECT_EQ(result.err, "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다\n");
}

}  // namespace
}  // namespace perivane
