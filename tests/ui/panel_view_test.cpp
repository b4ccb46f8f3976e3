// What each section of the panel shows for a state of the engine: a table of states against the
// texts, figures, dots and enabled controls of every section, then the task rows and the tier
// card's pickers.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/panel_view.hpp"

namespace perivane::ui {
namespace {

constexpr Date kReset = Date::fromUnix(1767593045);  // 2026-01-05T06:04:05Z
const char* const kResetText = "갱신 Jan 5, 2026, 6:04\u202fAM";

const std::vector<ModelChoice> kCatalog{
    {"gpt-6.1-sol", "Sol", {"low", "high"}},
    {"gpt-6-luna", "Luna", {"medium"}},
};

PanelInput base() {
  PanelInput in;
  in.provider = Provider::codex;
  in.policy = Policy::codex();
  in.quota = Quota{30.0, 10.0, kReset, std::nullopt, false};
  in.message = "5시간 한도 확인됨 · 주간 한도는 제어에서 제외";
  in.choices = kCatalog;
  in.checked = kReset;
  return in;
}

Job job(std::string id, std::string title, bool active, std::optional<std::string> model = {}) {
  Job out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.status = active ? "running" : "idle";
  out.active = active;
  out.model = std::move(model);
  return out;
}

// The parts of the view a case looks at; the others may be anything.
struct Shows {
  std::optional<std::string> controlLabel = std::nullopt;
  std::optional<Symbol> symbol = std::nullopt;
  std::optional<bool> controlOn = std::nullopt;
  std::optional<bool> switchEnabled = std::nullopt;
  std::optional<bool> permissionCard = std::nullopt;
  std::optional<std::string> remaining = std::nullopt;
  std::optional<std::optional<std::string>> reset = std::nullopt;
  std::optional<std::string> thresholdValue = std::nullopt;
  std::optional<int> slider = std::nullopt;
  std::optional<bool> sliderEnabled = std::nullopt;
  std::optional<std::string> usage = std::nullopt;
  std::optional<bool> tiersLocked = std::nullopt;
  std::optional<bool> addEnabled = std::nullopt;
  std::optional<std::string> catalogLine = std::nullopt;
  std::optional<bool> claudeNote = std::nullopt;
  std::optional<std::optional<std::string>> validation = std::nullopt;
  std::optional<Tint> dot = std::nullopt;
  std::optional<std::string> connection = std::nullopt;
  std::optional<bool> refreshEnabled = std::nullopt;
  std::optional<std::string> runningCount = std::nullopt;
  std::optional<bool> emptyList = std::nullopt;
  std::optional<bool> busy = std::nullopt;
  std::optional<std::string> footer = std::nullopt;
  std::optional<std::string> loginEntry = std::nullopt;
  std::optional<std::string> loginError = std::nullopt;
};

void expectShows(const PanelView& view, const Shows& s) {
  auto check = [](const auto& expected, const auto& actual, const char* what) {
    if (expected) {
      EXPECT_EQ(actual, *expected) << what;
    }
  };
  check(s.controlLabel, view.control.label, "control label");
  check(s.symbol, view.control.symbol, "control symbol");
  check(s.controlOn, view.control.on, "switch position");
  check(s.switchEnabled, view.control.switchEnabled, "switch enabled");
  check(s.permissionCard, view.permissionCard, "permission card");
  check(s.remaining, view.quota.remaining, "remaining figure");
  check(s.reset, view.quota.reset, "reset line");
  check(s.thresholdValue, view.threshold.value, "threshold value");
  check(s.slider, view.threshold.slider, "slider position");
  check(s.sliderEnabled, view.threshold.sliderEnabled, "slider enabled");
  check(s.usage, view.threshold.usage, "usage line");
  check(s.tiersLocked, view.tiers.locked, "tier card locked");
  check(s.addEnabled, view.tiers.addEnabled, "add button enabled");
  check(s.catalogLine, view.tiers.catalogLine, "catalog line");
  check(s.claudeNote, view.tiers.claudeNote, "Claude note");
  check(s.validation, view.tiers.validationError, "validation message");
  check(s.dot, view.connection.dot, "connection dot");
  check(s.connection, view.connection.message, "connection line");
  check(s.refreshEnabled, view.connection.refreshEnabled, "refresh enabled");
  check(s.runningCount, view.runningCount, "running count");
  check(s.emptyList, view.emptyList, "empty list text");
  check(s.busy, view.busy, "progress indicator");
  check(s.footer, view.footer, "footer");
  check(s.loginEntry, view.loginEntry, "launch-at-login entry");
  check(s.loginError, view.loginError, "login error");
}

TEST(PanelViewTest, EachSectionFollowsTheEngineState) {
  struct Case {
    const char* name;
    std::function<void(PanelInput&)> state;
    Shows shows;
  };
  const std::vector<Case> cases{
      {"a settled Codex tab with control off",
       [](PanelInput&) {},
       {.controlLabel = "자동 제어 꺼짐",
        .symbol = Symbol::pauseCircle,
        .controlOn = false,
        .switchEnabled = true,
        .permissionCard = false,
        .remaining = "70%",
        .reset = kResetText,
        .thresholdValue = "남은 20% 이하",
        .slider = 20,
        .sliderEnabled = true,
        .usage = "현재 80% 사용 시 모두 중지 · 5시간 갱신 후 선택한 작업만 재개",
        .tiersLocked = false,
        .addEnabled = true,
        .catalogLine = "앱에서 실제 선택 가능한 전체 목록을 불러옵니다",
        .claudeNote = false,
        .dot = Tint::mint,
        .connection = "5시간 한도 확인됨 · 주간 한도는 제어에서 제외",
        .refreshEnabled = true,
        .runningCount = "0개 진행 중",
        .emptyList = true,
        .busy = false,
        .footer = "확인 6:04:05\u202fAM · 30초마다 갱신",
        .loginEntry = "로그인 시 실행 켜기",
        .loginError = ""}},
      {"42.7 % left shows 42%",
       [](PanelInput& in) { in.quota->primary = 57.3; },
       {.remaining = "42%"}},
      {"a whole figure stays whole",
       [](PanelInput& in) { in.quota->primary = 58; },
       {.remaining = "42%"}},
      {"nothing left", [](PanelInput& in) { in.quota->primary = 100; }, {.remaining = "0%"}},
      {"no quota: a dash, an orange dot, no reset",
       [](PanelInput& in) { in.quota.reset(); },
       {.remaining = "—", .reset = std::optional<std::string>(), .dot = Tint::orange}},
      {"a quota without a 5-hour share: a dash but a mint dot",
       [](PanelInput& in) { in.quota->primary.reset(); },
       {.remaining = "—", .dot = Tint::mint}},
      {"a quota without a reset time",
       [](PanelInput& in) { in.quota->reset.reset(); },
       {.remaining = "70%", .reset = std::optional<std::string>()}},
      {"no message yet",
       [](PanelInput& in) {
         in.message.reset();
         in.quota.reset();
       },
       {.dot = Tint::orange, .connection = "연결 확인 중…"}},
      {"a failure as the status line",
       [](PanelInput& in) {
         in.quota.reset();
         in.message = "Codex 앱에 연결할 수 없습니다";
       },
       {.dot = Tint::orange, .connection = "Codex 앱에 연결할 수 없습니다"}},
      {"control on: the slider and the tier card are locked",
       [](PanelInput& in) { in.policy.enabled = true; },
       {.controlLabel = "자동 제어 켜짐",
        .symbol = Symbol::checkmarkShieldFill,
        .controlOn = true,
        .switchEnabled = true,
        .sliderEnabled = false,
        .tiersLocked = true,
        .addEnabled = false}},
      {"safe mode: read-only label, switch disabled, symbol still off",
       [](PanelInput& in) { in.safeMode = true; },
       {.controlLabel = "읽기 전용 테스트",
        .symbol = Symbol::pauseCircle,
        .controlOn = false,
        .switchEnabled = false,
        .sliderEnabled = true}},
      {"safe mode with a policy that says on: the symbol follows the policy",
       [](PanelInput& in) {
         in.safeMode = true;
         in.policy.enabled = true;
       },
       {.controlLabel = "읽기 전용 테스트",
        .symbol = Symbol::checkmarkShieldFill,
        .switchEnabled = false}},
      {"another session's instance acts: its setting shows, the switch does not move",
       [](PanelInput& in) {
         in.follower = true;
         in.policy.enabled = true;
       },
       {.controlLabel = "다른 세션에서 제어 중 · 읽기 전용",
        .symbol = Symbol::checkmarkShieldFill,
        .controlOn = true,
        .switchEnabled = false}},
      {"busy with control off: nothing can be changed",
       [](PanelInput& in) { in.busy = true; },
       {.switchEnabled = false,
        .sliderEnabled = false,
        .tiersLocked = true,
        .addEnabled = false,
        .refreshEnabled = false,
        .busy = true}},
      {"busy with control on: control can still be turned off",
       [](PanelInput& in) {
         in.busy = true;
         in.policy.enabled = true;
       },
       {.controlOn = true, .switchEnabled = true, .sliderEnabled = false, .busy = true}},
      {"the Claude tab without the permission shows its card and note",
       [](PanelInput& in) {
         in.provider = Provider::claude;
         in.trusted = false;
       },
       {.permissionCard = true, .claudeNote = true}},
      {"the Claude tab with the permission",
       [](PanelInput& in) { in.provider = Provider::claude; },
       {.permissionCard = false, .claudeNote = true}},
      {"the Codex tab never shows the permission card",
       [](PanelInput& in) { in.trusted = false; },
       {.permissionCard = false, .claudeNote = false}},
      {"an odd threshold shows integer parts",
       [](PanelInput& in) { in.policy.stopRemaining = 20.7; },
       {.thresholdValue = "남은 20% 이하",
        .slider = 20,
        .usage = "현재 79% 사용 시 모두 중지 · 5시간 갱신 후 선택한 작업만 재개"}},
      {"a threshold out of range keeps the slider in its range",
       [](PanelInput& in) { in.policy.stopRemaining = 100; },
       {.thresholdValue = "남은 100% 이하",
        .slider = 99,
        .usage = "현재 0% 사용 시 모두 중지 · 5시간 갱신 후 선택한 작업만 재개"}},
      {"a negative threshold from an old file",
       [](PanelInput& in) { in.policy.stopRemaining = -0.5; },
       {.thresholdValue = "남은 0% 이하", .slider = 0}},
      {"no catalog: rules cannot be added",
       [](PanelInput& in) { in.choices.clear(); },
       {.tiersLocked = false, .addEnabled = false}},
      {"the catalog line",
       [](PanelInput& in) { in.catalogMessage = "12개 실제 모델 · 3:04 PM에 확인"; },
       {.catalogLine = "12개 실제 모델 · 3:04 PM에 확인"}},
      {"a validation message shows while switching models",
       [](PanelInput& in) { in.validationError = "먼저 실제 모델 목록을 불러와주세요"; },
       {.validation = std::optional<std::string>("먼저 실제 모델 목록을 불러와주세요")}},
      {"and not while switching is off",
       [](PanelInput& in) {
         in.policy.switchModels = false;
         in.validationError = "중지 기준은 0~99%입니다";
       },
       {.validation = std::optional<std::string>()}},
      {"no refresh has completed yet",
       [](PanelInput& in) { in.checked.reset(); },
       {.footer = "자동 제어는 탭마다 따로 켜주세요"}},
      {"launch at login on, and a failure",
       [](PanelInput& in) {
         in.launchAtLogin = true;
         in.loginError = "자동 실행 항목을 쓸 수 없습니다";
       },
       {.loginEntry = "로그인 시 실행 끄기", .loginError = "자동 실행 항목을 쓸 수 없습니다"}},
      {"running tasks are counted from the scan",
       [](PanelInput& in) {
         in.running = 2;
         in.rows = {{job("a", "A", true)}, {job("b", "B", true)}};
       },
       {.runningCount = "2개 진행 중", .emptyList = false}},
  };
  const LocalFormats formats("en_US", "UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelInput in = base();
    c.state(in);
    expectShows(present(in, formats), c.shows);
  }
}

TEST(PanelViewTest, TaskRowsShowTheirStateAndTheirControl) {
  struct Case {
    const char* name;
    TaskInput task;
    bool busy;
    std::string status;
    Tint dot;
    bool release;
    bool checked;
    bool enabled;
  };
  const Case cases[] = {
      {"running without a model",
       {job("a", "빌드 고치기", true)},
       false,
       "진행 중",
       Tint::mint,
       false,
       false,
       true},
      {"running with a model",
       {job("a", "빌드 고치기", true, "gpt-6.1-sol")},
       false,
       "진행 중 · gpt-6.1-sol",
       Tint::mint,
       false,
       false,
       true},
      {"a Claude label as the task carries it",
       {job("a", "빌드 고치기", true, "Opus 4.1 · 높음")},
       false,
       "진행 중 · Opus 4.1 · 높음",
       Tint::mint,
       false,
       false,
       true},
      {"an empty model is no model",
       {job("a", "t", true, "")},
       false,
       "진행 중",
       Tint::mint,
       false,
       false,
       true},
      {"waiting and ticked",
       {job("a", "t", false), false, true},
       false,
       "재개 대기",
       Tint::orange,
       false,
       true,
       true},
      {"ticked while busy",
       {job("a", "t", false), false, true},
       true,
       "재개 대기",
       Tint::orange,
       false,
       true,
       false},
      {"an uncertain record offers the release button",
       {job("a", "t", false), true, true},
       false,
       "재개 대기",
       Tint::orange,
       true,
       true,
       true},
  };
  const LocalFormats formats("en_US", "UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelInput in = base();
    in.busy = c.busy;
    in.rows = {c.task};
    const PanelView view = present(in, formats);
    ASSERT_EQ(view.rows.size(), 1u);
    const TaskRowView& row = view.rows[0];
    EXPECT_EQ(row.id, c.task.job.id);
    EXPECT_EQ(row.title, c.task.job.title);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.dot, c.dot);
    EXPECT_EQ(row.release, c.release);
    EXPECT_EQ(row.checked, c.checked);
    EXPECT_EQ(row.checkboxEnabled, c.enabled);
    EXPECT_EQ(row.checkboxName, c.task.job.title + " 갱신 후 재개");
    EXPECT_EQ(row.job, c.task.job);
  }
}

TEST(PanelViewTest, TierPickersOfferTheCatalogAndMarkWhatItDoesNotKnow) {
  struct Case {
    const char* name;
    std::string model;
    std::string effort;
    std::vector<PickerEntry> models;
    std::size_t modelIndex;
    std::vector<PickerEntry> efforts;
    std::size_t effortIndex;
  };
  const std::vector<PickerEntry> catalog{{"Sol", "gpt-6.1-sol"}, {"Luna", "gpt-6-luna"}};
  auto with = [&](std::vector<PickerEntry> head) {
    head.insert(head.end(), catalog.begin(), catalog.end());
    return head;
  };
  const std::vector<Case> cases{
      {"a known model and effort",
       "gpt-6.1-sol",
       "high",
       catalog,
       0,
       {{"기본값", ""}, {"low", "low"}, {"high", "high"}},
       2},
      {"a known model with the default effort",
       "gpt-6-luna",
       "",
       catalog,
       1,
       {{"기본값", ""}, {"medium", "medium"}},
       0},
      {"an effort the model does not offer",
       "gpt-6-luna",
       "xhigh",
       catalog,
       1,
       {{"기본값", ""}, {"미확인: xhigh", "xhigh"}, {"medium", "medium"}},
       1},
      {"a model gone from the catalog",
       "gpt-5",
       "high",
       with({{"미확인: gpt-5", "gpt-5"}}),
       0,
       {{"기본값", ""}, {"미확인: high", "high"}},
       1},
      {"a model gone, with the default effort",
       "gpt-5",
       "",
       with({{"미확인: gpt-5", "gpt-5"}}),
       0,
       {{"기본값", ""}},
       0},
      {"an empty model", "", "", with({{"미확인: ", ""}}), 0, {{"기본값", ""}}, 0},
  };
  const LocalFormats formats("en_US", "UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelInput in = base();
    in.policy.rules = {ModelRule{Uuid::random(), 33.5, c.model, c.effort}};
    const PanelView view = present(in, formats);
    ASSERT_EQ(view.tiers.rules.size(), 1u);
    const RuleRowView& rule = view.tiers.rules[0];
    EXPECT_EQ(rule.boundary, "33.5");
    EXPECT_EQ(view.tiers.modelEntries(rule), c.models);
    EXPECT_EQ(rule.modelIndex, c.modelIndex);
    EXPECT_EQ(rule.efforts, c.efforts);
    EXPECT_EQ(rule.effortIndex, c.effortIndex);
  }
}

TEST(PanelViewTest, RulesAreShownInStoredOrderAndOnlyWhileSwitching) {
  const LocalFormats formats("en_US", "UTC");
  PanelInput in = base();
  in.policy.rules = {ModelRule{Uuid::random(), 20, "gpt-6-luna", ""},
                     ModelRule{Uuid::random(), 75, "gpt-6.1-sol", ""},
                     ModelRule{Uuid::random(), 50, "gpt-6-luna", ""}};
  PanelView view = present(in, formats);
  ASSERT_EQ(view.tiers.rules.size(), 3u);
  EXPECT_EQ(view.tiers.rules[0].boundary, "20");
  EXPECT_EQ(view.tiers.rules[1].boundary, "75");
  EXPECT_EQ(view.tiers.rules[2].boundary, "50");

  in.policy.switchModels = false;
  view = present(in, formats);
  EXPECT_TRUE(view.tiers.rules.empty());
  EXPECT_FALSE(view.tiers.switchModels);
  // The catalog is still there for the moment switching comes back on.
  EXPECT_EQ(view.tiers.catalog.size(), 2u);
}

}  // namespace
}  // namespace perivane::ui
