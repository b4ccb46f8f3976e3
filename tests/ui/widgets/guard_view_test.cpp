// The panel's widgets over a real engine: each control calls its engine operation with the right
// arguments, a refused change snaps back, rows follow the engine by task id without losing the
// scroll position, and the whole panel works from the keyboard with a name on every control.

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <set>

#include "ui/local_formats.hpp"
#include "ui/widgets/panel_fixture.hpp"

namespace perivane::ui::testing {
namespace {

// Each test prepares the fake apps, starts the panel over a real engine, works a control by click
// or key and then compares both sides. The engine's preferences are read right after the input,
// because a control's call lands there at once. The widgets redraw later, so drain() comes before
// most reads of them, and settle() where a refresh or catalog load has to end first. Tier rows are
// found by position and task rows by id, so a tier row's pointer says nothing about which rule it
// shows.
QWidget* ruleRow(QWidget* view, int index) {
  return view->findChild<QWidget*>(QStringLiteral("rule:%1").arg(index));
}

TEST_F(PanelTest, TaskAndThresholdControlsCallTheirOperations) {
  apps.codex.setTasks({task("a", "첫 작업", true), task("b", "둘째 작업", true)});
  start();
  ASSERT_NE(row("a"), nullptr);
  EXPECT_EQ(text("runningCount"), "2개 진행 중");

  // The tick must reach both the engine in memory and the saved state, without a drain() or
  // settle() in between.
  row("a")->findChild<QCheckBox*>("resume")->click();
  EXPECT_EQ(engine->prefs().selected, (std::set<std::string>{"a"}));
  EXPECT_EQ(savedState().selected, (std::set<std::string>{"a"}));

  // One key press is one percent: the threshold goes from 20 to 21, and the usage line shows the
  // other side of it, 100 - 21 = 79.
  auto* slider = find<QSlider>("thresholdSlider");
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(engine->prefs().codex.stopRemaining, 21);
  // The lowest tier sat on the old threshold and moves along.
  EXPECT_EQ(engine->prefs().codex.rules[1].aboveRemaining, 21);
  drain();
  EXPECT_EQ(text("thresholdValue"), "남은 21% 이하");
  EXPECT_EQ(text("thresholdUsage"),
            "현재 79% 사용 시 모두 중지 · 5시간 갱신 후 선택한 작업만 재개");

  // Control on: a refresh starts at once, and the threshold is locked.
  find<QAbstractButton>("controlSwitch")->click();
  EXPECT_TRUE(engine->prefs().codex.enabled);
  EXPECT_TRUE(engine->busy());
  // settle() lets the refresh that the switch began run out. Without it the refresh below would
  // overlap this one, and the scan count would not belong to the button alone.
  settle();
  EXPECT_EQ(text("controlLabel"), "자동 제어 켜짐");
  EXPECT_FALSE(slider->isEnabled());
  EXPECT_FALSE(find<QAbstractButton>("switchModels")->isEnabled());
  EXPECT_FALSE(ruleRow(view.get(), 0)->isEnabled());

  // Counted after the first refresh has ended, so that the one extra scan can only come from the
  // button.
  const std::size_t scans = apps.codex.callsOf("scan").size();
  find<QToolButton>("refreshButton")->click();
  EXPECT_TRUE(engine->busy());
  // The engine is busy as soon as the click returns, but the controls turn grey only when the
  // panel draws again.
  drain();
  EXPECT_FALSE(find<QToolButton>("refreshButton")->isEnabled());
  EXPECT_FALSE(row("a")->findChild<QCheckBox*>("resume")->isEnabled());
  EXPECT_TRUE(find<QWidget>("busyIndicator")->isVisible());
  settle();
  EXPECT_EQ(apps.codex.callsOf("scan").size(), scans + 1);
  EXPECT_FALSE(find<QWidget>("busyIndicator")->isVisible());

  // Turning control off starts no refresh that has to be waited for: drain() is enough to unlock
  // the threshold and the tiers.
  find<QAbstractButton>("controlSwitch")->click();
  EXPECT_FALSE(engine->prefs().codex.enabled);
  drain();
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_TRUE(ruleRow(view.get(), 0)->isEnabled());
}

// Follows one tier list through edits, an insertion and a removal: 50 and 20, then 34 and 20, then
// 34, 20 and 67, then 20 and 67. A new tier goes to the end of the list wherever its boundary
// lies, so the list is not sorted by boundary.
TEST_F(PanelTest, TierCardControlsEditTheRuleAtTheirPosition) {
  start();  // the cycle's end loads the Codex catalog: Sol (low, high) and Luna (high)
  QWidget* first = ruleRow(view.get(), 0);
  QWidget* second = ruleRow(view.get(), 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto* model = second->findChild<QComboBox*>("model");
  ASSERT_EQ(model->count(), 2);
  EXPECT_EQ(model->currentText(), "Luna");

  // The keyboard picks models and efforts as the mouse would.
  model->setFocus();
  // Up goes from Luna, the second entry, to Sol, the first. The box shows names while the rule
  // stores the model's id. Sol offers "high" as well, so the tier can hold that effort with the
  // new model.
  QTest::keyClick(model, Qt::Key_Up);
  EXPECT_EQ(engine->prefs().codex.rules[1].model, "gpt-6.1-sol");
  EXPECT_EQ(engine->prefs().codex.rules[1].effort, "high");
  auto* effort = first->findChild<QComboBox*>("effort");
  drain();
  ASSERT_EQ(effort->count(), 3);  // 기본값, low, high
  EXPECT_EQ(effort->itemText(0), "기본값");
  // Up goes from "high", the last of the three entries, to "low". One more press would reach the
  // default entry.
  QTest::keyClick(effort, Qt::Key_Up);
  EXPECT_EQ(engine->prefs().codex.rules[0].effort, "low");

  auto* boundary = first->findChild<QLineEdit*>("boundary");
  EXPECT_EQ(boundary->text(), "50");
  boundary->setFocus();
  boundary->selectAll();
  // Boundaries are kept as whole percents: 33.5 becomes 34, and the field then shows the stored
  // number, not the typed one.
  QTest::keyClicks(boundary, "33.5");
  QTest::keyClick(boundary, Qt::Key_Return);
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 34);
  drain();
  EXPECT_EQ(boundary->text(), "34");

  // 20-34 is narrower than 34-100: the new tier goes to 67.
  find<QPushButton>("addRule")->click();
  ASSERT_EQ(engine->prefs().codex.rules.size(), 3u);
  EXPECT_EQ(engine->prefs().codex.rules[2].aboveRemaining, 67);
  drain();
  ASSERT_NE(ruleRow(view.get(), 2), nullptr);
  // Removes the tier at 34. The rules at 20 and 67 move up to positions 0 and 1, so there is no
  // third row any more.
  ruleRow(view.get(), 0)->findChild<QToolButton*>("remove")->click();
  drain();
  ASSERT_EQ(engine->prefs().codex.rules.size(), 2u);
  // Rows are positions: the first row now shows what was the second rule.
  EXPECT_EQ(ruleRow(view.get(), 0)->findChild<QLineEdit*>("boundary")->text(), "20");
  EXPECT_EQ(ruleRow(view.get(), 2), nullptr);

  find<QAbstractButton>("switchModels")->click();
  EXPECT_FALSE(engine->prefs().codex.switchModels);
  drain();
  // The button is only hidden, but the tier rows are gone: findChild also finds hidden widgets, so
  // a null result means that no such row exists.
  EXPECT_FALSE(find<QWidget>("addRule")->isVisible());
  EXPECT_EQ(ruleRow(view.get(), 0), nullptr);

  // The Claude tab loads Claude's catalog on request, and only there is the note.
  EXPECT_FALSE(find<QWidget>("claudeNote")->isVisible());
  showTab(1);
  EXPECT_TRUE(find<QWidget>("claudeNote")->isVisible());
  find<QPushButton>("loadCatalog")->click();
  EXPECT_TRUE(engine->busy());
  settle();
  // Exactly one load, so neither start() nor the change of tab asked for Claude's catalog before
  // the button did.
  EXPECT_EQ(apps.catalogLoads[Provider::claude], 1);
  EXPECT_TRUE(text("catalogLine").startsWith("2개 실제 모델 · "));
}

// A button checks itself on a click and a field keeps its typed text, whatever the engine decides.
// The redraw after a refusal therefore has to put the engine's value back, or the panel would show
// a setting that does not hold.
TEST_F(PanelTest, ARefusedChangeSnapsBackToTheEnginesValue) {
  apps.isTrusted = false;
  start();
  // Typed text that is no number leaves the tier as it was.
  auto* boundary = ruleRow(view.get(), 0)->findChild<QLineEdit*>("boundary");
  boundary->setFocus();
  boundary->selectAll();
  QTest::keyClicks(boundary, "fifty");
  QTest::keyClick(boundary, Qt::Key_Return);
  drain();
  EXPECT_EQ(boundary->text(), "50");
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 50);

  showTab(1);
  EXPECT_TRUE(find<QWidget>("permissionCard")->isVisible());
  auto* toggle = find<QAbstractButton>("controlSwitch");
  // Claude control needs the permission that is withheld here, so the engine keeps it off and the
  // message says why.
  toggle->click();
  EXPECT_FALSE(engine->prefs().claude.enabled);
  drain();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(text("connectionMessage"), "Claude 제어에는 Perivane 손쉬운 사용 권한이 필요합니다");

  // The permission button asks on the worker; the card goes once the permission is there.
  find<QPushButton>("permissionButton")->click();
  // The answer comes from another thread, so the test runs the event loop until the card is gone
  // instead of expecting it after one drain(). The minute is an upper limit, not a delay.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !find<QWidget>("permissionCard")->isVisible(); }, 60000));
  EXPECT_EQ(connectors.requests, 1);
  // The same click that was refused above is accepted now.
  toggle->click();
  EXPECT_TRUE(engine->prefs().claude.enabled);
  settle();
  EXPECT_TRUE(toggle->isChecked());
  // Both tabs share this one switch, so it has to take on the shown provider's value when the tab
  // changes.
  showTab(0);
  EXPECT_FALSE(toggle->isChecked());  // the Codex tab shows Codex control
}

// The entry's text names what a click will do, not the present state: after a successful request
// to turn the login start on, it offers to turn it off.
TEST_F(PanelTest, TheSettingsMenuReachesTheShell) {
  start();
  auto* menu = find<QMenu>("settingsMenu");
  auto* entry = menu->findChild<QAction*>("loginEntry");
  EXPECT_EQ(entry->text(), "로그인 시 실행 켜기");
  entry->trigger();
  EXPECT_EQ(shellLog.requests, (std::vector<bool>{true}));
  drain();
  EXPECT_EQ(entry->text(), "로그인 시 실행 끄기");
  EXPECT_FALSE(find<QWidget>("loginError")->isVisible());

  // With a failure set, the request still arrives at the shell, as the added false shows, but the
  // text stays at "turn off" because nothing changed. The shell's message is shown word for word.
  shellLog.failure = "자동 실행 항목을 지울 수 없습니다: 권한 거부";
  entry->trigger();
  EXPECT_EQ(shellLog.requests, (std::vector<bool>{true, false}));
  drain();
  EXPECT_EQ(entry->text(), "로그인 시 실행 끄기");
  EXPECT_TRUE(find<QWidget>("loginError")->isVisible());
  EXPECT_EQ(text("loginError"), "자동 실행 항목을 지울 수 없습니다: 권한 거부");
  // A later success does not clear it; it survives switching tabs.
  shellLog.failure.reset();
  entry->trigger();
  showTab(1);
  EXPECT_EQ(text("loginError"), "자동 실행 항목을 지울 수 없습니다: 권한 거부");

  menu->findChild<QAction*>("quitEntry")->trigger();
  EXPECT_EQ(shellLog.quits, 1);
}

TEST_F(PanelTest, TheNotificationEntrySitsBeforeQuitAndTurnsThemOffAndOn) {
  start();
  auto* menu = find<QMenu>("settingsMenu");
  QStringList entries;
  // The whole list is compared, so an added entry fails the test, and so does a separator, which
  // Qt counts as an action with an empty text.
  for (QAction* action : menu->actions()) entries << action->text();
  EXPECT_EQ(entries, (QStringList{"로그인 시 실행 켜기", "알림 끄기", "종료"}));
  auto* entry = menu->findChild<QAction*>("notificationsEntry");
  entry->trigger();
  drain();
  EXPECT_FALSE(engine->prefs().notifications);
  EXPECT_EQ(entry->text(), "알림 켜기");
  EXPECT_FALSE(savedState().notifications);
  entry->trigger();
  drain();
  EXPECT_TRUE(engine->prefs().notifications);
  EXPECT_EQ(entry->text(), "알림 끄기");
  // Quit is the next entry down; turning notifications off and on must not have set it off.
  EXPECT_EQ(shellLog.quits, 0);
}

// The pace is a forecast from recent readings, so it is shown only while the newest reading is
// fresh. Once that is a minute old, the panel shows its age instead, until a refresh brings a new
// one.
TEST_F(PanelTest, TheQuotaCardShowsThePaceAndMarksAStaleReading) {
  const Date reset = clock.now() + 3 * 3600;
  // The first reading carries no usage, so the pace rests on the three readings below alone.
  apps.codex.setQuota(std::nullopt, std::nullopt);
  start();
  // Usage grows by 1 percent every 30 seconds. The stop at 20 percent left means 80 used, and 80 -
  // 42 = 38 percent are still to go, which takes 38 * 30 = 1140 seconds or 19 minutes. That is
  // well before the reset in three hours.
  for (const double used : {40.0, 41.0, 42.0}) {
    clock.advance(30);
    apps.codex.setQuota(used, reset);
    refresh();
  }
  auto* pace = find<QWidget>("pace");
  auto* stale = find<QWidget>("staleReading");
  EXPECT_TRUE(pace->isVisible());
  EXPECT_EQ(text("pace"),
            QString::fromStdString("이 속도면 " +
                                   LocalFormats().shortTime(clock.now() + 38 * 30, clock.now()) +
                                   "에 중지 기준 도달"));
  EXPECT_FALSE(stale->isVisible());
  // The panel looks again when the reading turns stale, without a change of the engine.
  auto* timer = view->findChild<QTimer*>("clockTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  // The reading is new, so a full minute remains until it turns stale. The extra 50 ms let the
  // timer fire just after that moment rather than just before it.
  EXPECT_EQ(timer->interval(), 60'050);

  // This moves only the test's clock; the QTimer runs on real time and does not fire for it.
  clock.advance(61);
  engine->log("시간이 흘렀습니다");  // any change of the engine draws again
  drain();
  EXPECT_TRUE(stale->isVisible());
  EXPECT_EQ(text("staleReading"), "1분 전 값");
  EXPECT_FALSE(pace->isVisible());
  // At an age of 61 seconds the text next changes at 120: 59 seconds, plus the same 50 ms.
  EXPECT_EQ(timer->interval(), 59'050);
  refresh();
  EXPECT_FALSE(stale->isVisible());
}

// The list loses its first ten tasks and gains ten at the end. There are 60 rows before and after,
// so the scroll value can be compared directly.
TEST_F(PanelTest, RowsFollowTheEngineByIdWhileTheScrollAndTheOpenGroupStay) {
  // Two padded digits give every id and title the same length, so that they sort as text in the
  // order of their numbers.
  auto named = [](int i, const std::string& suffix = "") {
    char id[16];
    std::snprintf(id, sizeof id, "id-%02d", i);
    char title[32];
    std::snprintf(title, sizeof title, "작업 %02d", i);
    return task(id, title + suffix, true);
  };
  std::vector<Job> scan;
  for (int i = 0; i < 60; ++i) scan.push_back(named(i));
  apps.codex.setTasks(scan);
  start();
  engine->log("Codex 한도 중지: 작업 01");
  engine->log("Codex 한도 중지: 작업 02");
  drain();
  auto* toggle = find<QToolButton>("eventsToggle");
  toggle->click();
  drain();
  ASSERT_TRUE(find<QWidget>("eventLines")->isVisible());

  auto* bar = find<QScrollArea>("sections")->verticalScrollBar();
  // Half of a long range lies far from both ends, so a scroll position that jumped could not be
  // hidden by being held at a limit.
  ASSERT_GT(bar->maximum(), 1000);
  bar->setValue(bar->maximum() / 2);
  const int position = bar->value();
  // A QPointer turns null when its widget is deleted. That tells a row that was kept and updated
  // from one that was deleted and built again under the same id.
  const QPointer<QWidget> kept = row("id-30");
  const QPointer<QWidget> retitled = row("id-40");
  const QPointer<QWidget> dropped = row("id-05");

  scan.clear();
  for (int i = 10; i < 70; ++i) scan.push_back(named(i, i == 40 ? " (고침)" : ""));
  apps.codex.setTasks(scan);
  refresh();

  EXPECT_EQ(row("id-30"), kept.data());
  EXPECT_EQ(row("id-40"), retitled.data());
  EXPECT_EQ(textOf(retitled->findChild<QWidget*>("title")), "작업 40 (고침)");
  // The row of a task that left the scan is really deleted by now, not just hidden.
  EXPECT_TRUE(dropped.isNull());
  ASSERT_NE(row("id-65"), nullptr);
  EXPECT_EQ(bar->value(), position);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(find<QWidget>("eventLines")->isVisible());
  // Drawn in the engine's order.
  int last = -1;
  for (int i = 10; i < 70; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "id-%02d", i);
    QWidget* shown = row(id);
    ASSERT_NE(shown, nullptr) << id;
    EXPECT_GT(shown->y(), last) << id;
    last = shown->y();
  }
}

TEST_F(PanelTest, TheKeyboardReachesEveryControlAndEachHasAName) {
  Preferences prefs;
  // This task is in the saved records but not in the scan. Its uncertain state gives its row a
  // release button, which the walk has to reach.
  Job unsure = task("u", "확인할 작업", false);
  prefs.pending["u"] = PendingJob{unsure, false, std::nullopt, pending_state::uncertain};
  writeState(prefs);
  apps.codex.setTasks({task("a", "<b>굵게</b> & 작업", true)});
  // Without the permission the Claude tab shows its card, whose button belongs to the second walk.
  apps.isTrusted = false;
  start();
  engine->log("기록 한 줄");
  drain();
  // Qt reports a focus widget only while one of the program's windows is active; without this the
  // walk would end at its first step.
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

  // Presses Tab from the tab bar until the focus returns there or is lost, and returns the
  // controls in the order reached. The limit of 200 ends a walk caught in a circle that leaves the
  // tab bar out.
  auto walk = [&] {
    std::vector<QWidget*> seen;
    QWidget* tabs = find<QTabBar>("providerTabs");
    tabs->setFocus();
    for (QWidget* at = tabs; seen.size() < 200;) {
      seen.push_back(at);
      // The scrolling area brings each control it holds into view as the keyboard reaches it.
      EXPECT_FALSE(at->visibleRegion().isEmpty()) << at->objectName().toStdString();
      QTest::keyClick(at, Qt::Key_Tab);
      drain();
      at = QApplication::focusWidget();
      if (!at || at == tabs) break;
    }
    return seen;
  };
  const std::vector<QWidget*> chain = walk();
  // A control that was not reached gets the chain's length as its position, which the check below
  // tells from a real one.
  auto position = [&](QWidget* widget) {
    return std::find(chain.begin(), chain.end(), widget) - chain.begin();
  };
  // Only the order of these controls is fixed. Others may lie between them, such as the second
  // tier's boundary field.
  QWidget* expected[] = {
      find<QTabBar>("providerTabs"),
      find<QWidget>("controlSwitch"),
      find<QWidget>("thresholdSlider"),
      find<QWidget>("switchModels"),
      find<QWidget>("loadCatalog"),
      ruleRow(view.get(), 0)->findChild<QLineEdit*>("boundary"),
      ruleRow(view.get(), 0)->findChild<QToolButton*>("remove"),
      ruleRow(view.get(), 0)->findChild<QComboBox*>("model"),
      ruleRow(view.get(), 0)->findChild<QComboBox*>("effort"),
      ruleRow(view.get(), 1)->findChild<QComboBox*>("effort"),
      find<QWidget>("addRule"),
      find<QWidget>("refreshButton"),
      row("a")->findChild<QCheckBox*>("resume"),
      row("u")->findChild<QPushButton*>("release"),
      find<QWidget>("eventsToggle"),
      find<QWidget>("settingsButton"),
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    ASSERT_LT(position(expected[i]), static_cast<long>(chain.size()))
        << "not reached: " << expected[i]->objectName().toStdString();
    if (i > 0) {
      EXPECT_LT(position(expected[i - 1]), position(expected[i])) << i;
    }
  }
  for (QWidget* widget : chain) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
  auto* tick = row("a")->findChild<QCheckBox*>("resume");
  // The title goes into the name letter for letter. Button text would normally treat & as a
  // shortcut mark, and rich text would read <b> as bold.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tick)->text(QAccessible::Name),
            "<b>굵게</b> & 작업 갱신 후 재개");
  EXPECT_EQ(textOf(row("a")->findChild<QWidget*>("title")), "<b>굵게</b> & 작업");

  // Space ticks the focused task; the arrow keys switch tabs.
  tick->setFocus();
  QTest::keyClick(tick, Qt::Key_Space);
  EXPECT_TRUE(engine->prefs().selected.contains("a"));
  row("u")->findChild<QPushButton*>("release")->setFocus();
  // Sent to whatever holds the focus, not to the button itself, so this also shows that the button
  // accepts the focus.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_FALSE(engine->prefs().pending.contains("u"));
  auto* tabs = find<QTabBar>("providerTabs");
  tabs->setFocus();
  QTest::keyClick(tabs, Qt::Key_Right);
  drain();
  EXPECT_TRUE(find<QWidget>("permissionCard")->isVisible());
  const std::vector<QWidget*> claudeChain = walk();
  EXPECT_NE(std::find(claudeChain.begin(), claudeChain.end(), find<QWidget>("permissionButton")),
            claudeChain.end());
}

}  // namespace
// The quota card's charts draw the engine's readings; a screen reader gets them as sentences,
// and the weekly window is shown where a reading has it.
TEST_F(PanelTest, TheChartsSpeakTheirSentencesAndTheWeeklyWindowShows) {
  // 60 percent used is 40 percent left, the number the chart's sentence speaks.
  apps.codex.setQuota(60, clock.now() + 3600);
  // Claude gets no reading at all, so its tab has to show a chart without records.
  apps.claude.quotaError = "Claude 데스크톱을 실행해주세요";
  {
    // The quota is guarded by this mutex. The inner block gives it back before start(), so that
    // the engine's own reads do not wait for this test.
    std::lock_guard lock(apps.codex.mutex);
    // Needs the quota set above, since it is reached through it. 25 percent of the week used
    // appears as 75 percent left.
    apps.codex.quota->secondary = 25;
  }
  start();
  auto* chart = find<QWidget>("usageChart");
  EXPECT_TRUE(chart->isVisible());
  EXPECT_GT(chart->height(), 0);
  // With a single reading the window begins and ends at the same value. rfind with position 0
  // tests only how the text starts, so the rest of the sentence is left open.
  EXPECT_EQ(chart->accessibleName().toStdString().rfind("최근 5시간: 40%에서 40%로", 0), 0u)
      << chart->accessibleName().toStdString();
  EXPECT_EQ(chart->accessibleDescription().toStdString().rfind("최근 7일: 5시간 구간 1개", 0), 0u)
      << chart->accessibleDescription().toStdString();
  EXPECT_TRUE(find<QWidget>("weeklyWindow")->isVisible());
  EXPECT_EQ(text("weeklyWindow"), "주간 75% 남음");
  // Drawn, light and dark, without a fault.
  QPixmap picture(chart->size());
  // Runs the chart's painting into a picture, whether or not the screen has drawn it yet.
  chart->render(&picture);
  showTab(1);
  // The same chart widget serves both tabs, so nothing of the Codex reading may remain in its
  // sentence.
  EXPECT_EQ(chart->accessibleName().toStdString().rfind("최근 5시간: 기록 없음", 0), 0u);
  EXPECT_FALSE(find<QWidget>("weeklyWindow")->isVisible());
}

}  // namespace perivane::ui::testing
