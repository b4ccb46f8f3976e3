// The panel's session over a real engine, without a toolkit: the tab, the launch-at-login
// failure, the boundary being typed and the focus that rests while a refresh runs, and when the
// panel draws.

#include "ui/panel_session.hpp"

#include <gtest/gtest.h>

#include "engine/engine_support.hpp"

namespace perivane::ui {
namespace {

using engine::testing::EngineTest;
using Kind = ControlId::Kind;

struct FakeTimer final : RedrawSchedule::Timer {
  void start(int milliseconds) override { armed = milliseconds; }
  void stop() override { armed.reset(); }
  std::optional<int> armed;
};

class PanelSessionTest : public EngineTest {
 protected:
  void open(Shell shell = {}) {
    startSettled();
    session = std::make_unique<PanelSession>(*engine, std::move(shell), timer);
    session->setDraw([this](const PanelView& view) {
      ++draws;
      shown = view;
    });
    session->draw();
  }
  // The timer's expiry, as the event loop would run it.
  void expire() {
    if (timer.armed) session->timerExpired();
  }
  ~PanelSessionTest() override { session.reset(); }

  FakeTimer timer;
  std::unique_ptr<PanelSession> session;
  PanelView shown;
  int draws = 0;
};

TEST_F(PanelSessionTest, EngineChangesDrawOncePerBurstAndTheTabDrawsAtOnce) {
  open();
  const int before = draws;
  engine->log("하나");
  engine->log("둘");
  EXPECT_EQ(draws, before);
  EXPECT_EQ(timer.armed, 0);
  expire();
  EXPECT_EQ(draws, before + 1);
  EXPECT_EQ(shown.events.size(), engine->events().size());

  session->showTab(Provider::claude);
  EXPECT_EQ(draws, before + 2);
  EXPECT_EQ(shown.provider, Provider::claude);
  EXPECT_EQ(session->provider(), Provider::claude);
}

TEST_F(PanelSessionTest, ALaunchAtLoginFailureStaysUntilAnotherReplacesIt) {
  bool on = false;
  std::optional<std::string> failure = "자동 실행 항목을 쓸 수 없습니다: 권한 거부";
  open(Shell{[&] { return on; },
             [&](bool value) -> std::optional<std::string> {
               if (failure) return failure;
               on = value;
               return std::nullopt;
             },
             {}});
  EXPECT_EQ(shown.loginEntry, "로그인 시 실행 켜기");
  session->toggleLaunchAtLogin();
  EXPECT_EQ(shown.loginError, *failure);
  failure.reset();
  session->toggleLaunchAtLogin();
  EXPECT_TRUE(on);
  EXPECT_EQ(shown.loginEntry, "로그인 시 실행 끄기");
  EXPECT_EQ(shown.loginError, "자동 실행 항목을 쓸 수 없습니다: 권한 거부");
  session->showTab(Provider::claude);
  EXPECT_EQ(shown.loginError, "자동 실행 항목을 쓸 수 없습니다: 권한 거부");
}

TEST_F(PanelSessionTest, ATypedBoundaryIsKeptOrDroppedOnlyByTheUser) {
  open();
  ASSERT_EQ(shown.tiers.rules.at(0).boundary, "50");
  session->editBoundary(0, "4");
  engine->log("다시 그리기");
  expire();
  EXPECT_EQ(shown.tiers.rules[0].boundary, "4");
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 50);

  // A refresh disables the field that has the focus: its focus rests, and the focus leaving the
  // field for the neutral place keeps nothing.
  engine->refresh();
  const PanelView busy = session->view();
  ASSERT_TRUE(busy.tiers.locked);
  EXPECT_EQ(session->focusBeforeDraw(busy, ControlId{Kind::boundary, 0, {}}), FocusStep::rest);
  session->commitBoundary(0);
  EXPECT_EQ(session->draft()->text, "4");
  EXPECT_EQ(busy.tiers.rules[0].boundary, "4");
  settle();
  // Usable again: the focus goes back, the draft with it.
  const PanelView idle = session->view();
  EXPECT_EQ(session->focusBeforeDraw(idle, std::nullopt), FocusStep::giveBack);
  EXPECT_EQ(idle.tiers.rules[0].boundary, "4");

  session->editBoundary(0, "45");
  session->commitBoundary(0);
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 45);
  EXPECT_FALSE(session->draft());

  session->editBoundary(0, "7");
  session->dropBoundary(0);
  EXPECT_EQ(shown.tiers.rules[0].boundary, "45");
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 45);

  // The user moving elsewhere while the field's focus rests counts as leaving the field.
  session->editBoundary(0, "60");
  EXPECT_EQ(session->focusBeforeDraw(busy, ControlId{Kind::boundary, 0, {}}), FocusStep::rest);
  session->focusMoved();
  EXPECT_FALSE(session->resting());
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 60);

  // A draft on one tab waits while the other is shown.
  session->editBoundary(1, "30");
  session->showTab(Provider::claude);
  session->showTab(Provider::codex);
  EXPECT_EQ(shown.tiers.rules[1].boundary, "30");
}

TEST_F(PanelSessionTest, ATickNamesTheTaskAsTheListShowsIt) {
  apps.codex.setTasks({engine::testing::task("a", "첫 작업", true)});
  open();
  session->select("a", true);
  EXPECT_TRUE(engine->prefs().selected.contains("a"));
  // A row gone meanwhile is not ticked.
  session->select("gone", true);
  EXPECT_FALSE(engine->prefs().selected.contains("gone"));
  EXPECT_TRUE(savedState().selected.contains("a"));
}

}  // namespace
}  // namespace perivane::ui
