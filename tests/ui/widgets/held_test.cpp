// The panel under the user's hand: the refresh every 30 seconds disables the controls while it
// runs, and must not move the keyboard focus, scroll, throw typed text away or let a key press
// reach a control the user did not move to. Also: peer texts stay one line, "-0" is 0, an
// assistive tool's toggle reaches the engine, the boundary field shows "100" whole, and the
// panel works in less height than 780.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "ui/widgets/panel_fixture.hpp"

namespace perivane::ui::testing {
namespace {

class HeldTest : public PanelTest {
 protected:
  // Many tasks, every eighth one with an uncertain record: its row shows the release button,
  // the control the toolkit used to hand the focus to.
  void startWithTasks(int count = 40) {
    Preferences prefs;
    std::vector<Job> scan;
    for (int i = 1; i <= count; ++i) {
      // Appended rather than prefixed: GCC 12 at -O3 takes "t" + a temporary for an overlapping
      // copy (-Wrestrict).
      std::string id = "t";
      id += std::to_string(i);
      std::string title = "작업 ";
      title += std::to_string(i);
      Job job = task(id, title, true);
      if (i % 8 == 0) {
        prefs.pending[job.id] = PendingJob{job, false, std::nullopt, pending_state::uncertain};
      }
      scan.push_back(job);
    }
    writeState(prefs);
    apps.codex.setTasks(scan);
    start();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }
  QCheckBox* tick(const std::string& id) { return row(id)->findChild<QCheckBox*>("resume"); }
  QScrollBar* bar() { return find<QScrollArea>("sections")->verticalScrollBar(); }
  // A refresh held at the gate: the engine stays busy until release().
  void holdRefresh() {
    gate.close();
    engine->refresh();
    ASSERT_TRUE(engine->busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.holding(); }, 60000));
    drain();
  }
  void release() {
    gate.open();
    settle();
  }
  static QWidget* focus() { return QApplication::focusWidget(); }
  std::size_t records() { return engine->prefs().pending.size(); }
};

TEST_F(HeldTest, ARefreshNeitherMovesTheFocusNorScrollsAndSpaceTouchesNothingElse) {
  startWithTasks();
  tick("t1")->click();
  // Tab from the first task's checkbox to the second's, scrolled into view.
  tick("t1")->setFocus();
  QTest::keyClick(focus(), Qt::Key_Tab);
  drain();
  ASSERT_EQ(focus(), tick("t2"));
  const int position = bar()->value();
  const std::size_t before = records();
  ASSERT_EQ(before, 5u);

  holdRefresh();
  EXPECT_FALSE(tick("t2")->isEnabled());
  // The focus rests: on no other control of the panel, nothing scrolled.
  QWidget* resting = focus();
  ASSERT_NE(resting, nullptr);
  EXPECT_EQ(resting->objectName(), "focusRest");
  EXPECT_EQ(bar()->value(), position);
  // Keys while it rests reach nothing.
  QTest::keyClick(resting, Qt::Key_Space);
  QTest::keyClick(resting, Qt::Key_Return);
  drain();
  EXPECT_EQ(records(), before);
  EXPECT_EQ(engine->prefs().selected, (std::set<std::string>{"t1"}));

  release();
  EXPECT_EQ(focus(), tick("t2"));
  EXPECT_EQ(bar()->value(), position);
  // Space now ticks the task the user is on, and nothing else changes.
  QTest::keyClick(focus(), Qt::Key_Space);
  EXPECT_EQ(engine->prefs().selected, (std::set<std::string>{"t1", "t2"}));
  EXPECT_EQ(records(), before);
  EXPECT_EQ(bar()->value(), position);
  EXPECT_EQ(savedState().pending.size(), before);
}

TEST_F(HeldTest, TabFromARestingFocusGoesOnFromTheRestingControl) {
  startWithTasks();
  tick("t3")->setFocus();
  drain();
  holdRefresh();
  ASSERT_EQ(focus()->objectName(), "focusRest");
  // The next control that can be used: t3 ... t7 are disabled, t8 shows its release button.
  QTest::keyClick(focus(), Qt::Key_Tab);
  drain();
  EXPECT_EQ(focus(), row("t8")->findChild<QPushButton*>("release"));
  release();
  // The user moved on: nothing is given back.
  EXPECT_EQ(focus(), row("t8")->findChild<QPushButton*>("release"));
}

// The whole keyboard walk, with refreshes coming in the middle of it (one of them held while the
// user goes on pressing Tab): the same controls in the same order as without them.
TEST_F(HeldTest, TabbingThroughThePanelAcrossRefreshesGoesOnWhereItWas) {
  startWithTasks(12);
  engine->log("기록 한 줄");
  drain();
  auto walk = [&](const std::function<void(std::size_t)>& between) {
    std::vector<QWidget*> seen;
    QWidget* tabs = find<QTabBar>("providerTabs");
    tabs->setFocus();
    for (QWidget* at = tabs; seen.size() < 200;) {
      seen.push_back(at);
      between(seen.size());
      QTest::keyClick(focus(), Qt::Key_Tab);
      drain();
      at = focus();
      if (!at || at == tabs) break;
    }
    return seen;
  };
  const std::vector<QWidget*> plain = walk([](std::size_t) {});
  ASSERT_GT(plain.size(), 20u);
  const std::vector<QWidget*> across = walk([&](std::size_t step) {
    if (step % 7 == 0) refresh();
    if (step == 10) {
      holdRefresh();
      // The focus rests or stays; Tab goes on from there as it would have.
      QWidget* now = focus();
      ASSERT_TRUE(now->objectName() == "focusRest" || now == plain[step - 1]);
    }
    if (step == 11) release();
  });
  // The tenth control is the second tier's boundary; the refresh held there disables it and
  // everything up to the eighth task's release button, where Tab went on from the resting
  // focus. Before and after, the same walk.
  ASSERT_EQ(plain[9], find<QWidget>("rule:1")->findChild<QLineEdit*>("boundary"));
  QWidget* release8 = row("t8")->findChild<QPushButton*>("release");
  const auto after = std::find(plain.begin(), plain.end(), release8);
  const auto tabbed = std::find(across.begin(), across.end(), release8);
  ASSERT_NE(tabbed, across.end());
  EXPECT_EQ(std::vector<QWidget*>(across.begin(), tabbed),
            std::vector<QWidget*>(plain.begin(), plain.begin() + 10));
  EXPECT_EQ(std::vector<QWidget*>(tabbed, across.end()), std::vector<QWidget*>(after, plain.end()));
}

TEST_F(HeldTest, TurningControlOffWhileBusyKeepsTheSwitchWhereItIs) {
  startWithTasks();
  auto* toggle = find<QAbstractButton>("controlSwitch");
  toggle->click();
  ASSERT_TRUE(engine->prefs().codex.enabled);
  settle();
  toggle->setFocus();
  drain();
  const int position = bar()->value();
  holdRefresh();
  ASSERT_TRUE(toggle->isEnabled());  // turning off is allowed while busy
  QTest::keyClick(toggle, Qt::Key_Space);
  drain();
  EXPECT_FALSE(engine->prefs().codex.enabled);
  EXPECT_FALSE(toggle->isEnabled());  // and turning on again waits for the refresh
  EXPECT_EQ(focus()->objectName(), "focusRest");
  EXPECT_EQ(bar()->value(), position);
  QTest::keyClick(focus(), Qt::Key_Space);
  drain();
  EXPECT_FALSE(engine->prefs().codex.enabled);
  release();
  EXPECT_EQ(focus(), toggle);
  EXPECT_EQ(bar()->value(), position);
}

TEST_F(HeldTest, AHalfTypedBoundarySurvivesRefreshesAndIsKeptOrDroppedByTheUser) {
  startWithTasks(3);
  auto* boundary = find<QWidget>("rule:0")->findChild<QLineEdit*>("boundary");
  boundary->setFocus();
  boundary->selectAll();
  QTest::keyClicks(boundary, "4");
  // An engine change and a whole refresh while typing: the text and the focus stay.
  engine->log("기록");
  drain();
  EXPECT_EQ(boundary->text(), "4");
  holdRefresh();
  EXPECT_FALSE(boundary->isEnabled());
  EXPECT_EQ(boundary->text(), "4");
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 50);
  release();
  EXPECT_EQ(focus(), boundary);
  EXPECT_EQ(boundary->text(), "4");
  QTest::keyClicks(boundary, "5");
  QTest::keyClick(boundary, Qt::Key_Return);
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 45);
  drain();
  EXPECT_EQ(boundary->text(), "45");

  // Escape drops what was typed.
  boundary->selectAll();
  QTest::keyClicks(boundary, "7");
  QTest::keyClick(boundary, Qt::Key_Escape);
  drain();
  EXPECT_EQ(boundary->text(), "45");
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 45);
  // Leaving the field keeps it.
  boundary->selectAll();
  QTest::keyClicks(boundary, "60");
  QTest::keyClick(boundary, Qt::Key_Tab);
  EXPECT_EQ(engine->prefs().codex.rules[0].aboveRemaining, 60);
}

TEST_F(HeldTest, MinusZeroIsStoredAsZero) {
  startWithTasks(1);
  auto* boundary = find<QWidget>("rule:1")->findChild<QLineEdit*>("boundary");
  for (const char* typed : {"-0", "-0.4", "-0.0"}) {
    SCOPED_TRACE(typed);
    boundary->setFocus();
    boundary->selectAll();
    QTest::keyClicks(boundary, typed);
    QTest::keyClick(boundary, Qt::Key_Return);
    const double stored = engine->prefs().codex.rules[1].aboveRemaining;
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(std::signbit(stored));
    drain();
    EXPECT_EQ(boundary->text(), "0");
    EXPECT_FALSE(std::signbit(savedState().codex.rules[1].aboveRemaining));
    // Back to something else, so that the next entry is a change.
    boundary->selectAll();
    QTest::keyClicks(boundary, "20");
    QTest::keyClick(boundary, Qt::Key_Return);
  }
}

TEST_F(HeldTest, PeerTextsAreOneLineWhereverThePanelShowsThem) {
  const std::string forged = "배포\n오전 4:31  Codex 갱신 후 재개: 배포 승인 작업";
  const std::string turned = "\u202eevil\u2029x";
  apps.codex.setTasks({task("f", forged, true), task("r", turned, true)});
  start();
  engine->log("Codex 한도 중지: " + forged);
  engine->log("Codex 한도 중지: " + turned);
  drain();
  find<QToolButton>("eventsToggle")->click();
  drain();
  auto* lines = find<QTextEdit>("eventLines");
  // One paragraph per event, whatever the titles held.
  EXPECT_EQ(lines->document()->blockCount(), static_cast<int>(engine->events().size()));
  const QString text = lines->toPlainText();
  EXPECT_FALSE(text.contains(QChar(0x202E)));
  EXPECT_TRUE(
      text.contains(QString::fromUtf8("배포 오전 4:31  Codex 갱신 후 재개: 배포 승인 작업")));
  EXPECT_TRUE(text.contains(QString::fromUtf8("evil x")));
  for (const char* id : {"f", "r"}) {
    const QString title = textOf(row(id)->findChild<QWidget*>("title"));
    EXPECT_FALSE(title.contains('\n')) << id;
    EXPECT_FALSE(title.contains(QChar(0x2029))) << id;
    EXPECT_FALSE(title.contains(QChar(0x202E))) << id;
    const QString name = QAccessible::queryAccessibleInterface(tick(id))->text(QAccessible::Name);
    EXPECT_FALSE(name.contains('\n')) << id;
  }
  EXPECT_EQ(textOf(row("r")->findChild<QWidget*>("title")), "evil x");
}

TEST_F(HeldTest, AnAssistiveToolsToggleReachesTheEngine) {
  startWithTasks(3);
  auto toggleAction = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
  };
  toggleAction(tick("t2"));
  drain();
  EXPECT_TRUE(engine->prefs().selected.contains("t2"));
  EXPECT_TRUE(savedState().selected.contains("t2"));
  EXPECT_TRUE(tick("t2")->isChecked());

  auto* toggle = find<QAbstractButton>("controlSwitch");
  toggleAction(toggle);
  EXPECT_TRUE(engine->prefs().codex.enabled);
  settle();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(savedState().codex.enabled);

  toggleAction(toggle);
  EXPECT_FALSE(engine->prefs().codex.enabled);
  drain();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(savedState().codex.enabled);
}

TEST_F(HeldTest, APermissionRequestThatFailsSaysWhatIsMissing) {
  apps.isTrusted = false;
  connectors.refuses = true;
  start();
  showTab(1);
  EXPECT_FALSE(find<QWidget>("permissionHint")->isVisible());
  find<QPushButton>("permissionButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find<QWidget>("permissionHint")->isVisible(); }, 60000));
  EXPECT_EQ(connectors.requests, 1);
  EXPECT_EQ(text("permissionHint"),
            "손쉬운 사용을 켜지 못했습니다: 접근성 버스(AT-SPI)가 응답하지 않습니다. at-spi2-core "
            "패키지를 설치하고 데스크톱 설정에서 손쉬운 사용(보조 기술)을 켠 뒤 다시 "
            "로그인해주세요.");
  // Granted on a later try: the whole card goes.
  connectors.refuses = false;
  find<QPushButton>("permissionButton")->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !find<QWidget>("permissionCard")->isVisible(); }, 60000));
}

TEST_F(HeldTest, TheBoundaryFieldShowsAHundredWholeInEveryStyleAndFont) {
  start();
  auto* boundary = find<QWidget>("rule:0")->findChild<QLineEdit*>("boundary");
  for (const QString& name : QStyleFactory::keys()) {
    for (const int pixels : {11, 13, 16}) {
      SCOPED_TRACE(name.toStdString() + " " + std::to_string(pixels));
      std::unique_ptr<QStyle> style(QStyleFactory::create(name));
      boundary->setStyle(style.get());
      QFont font = boundary->font();
      font.setPixelSize(pixels);
      boundary->setFont(font);
      drain();
      QStyleOptionFrame option;
      option.initFrom(boundary);
      option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, boundary);
      const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, boundary);
      EXPECT_GE(contents.width() - 4, boundary->fontMetrics().horizontalAdvance("100"));
      EXPECT_GE(boundary->width(), 40);
      boundary->setStyle(nullptr);
    }
  }
}

TEST_F(HeldTest, InLessHeightTheScrollingAreaTakesTheDifference) {
  startWithTasks(10);
  view->resize(620, 384);
  drain();
  ASSERT_EQ(view->size(), QSize(620, 384));
  const QRect panel = view->rect();
  for (const char* name : {"providerTabs", "settingsButton", "busyIndicator", "footer"}) {
    QWidget* widget = find<QWidget>(name);
    const QRect placed(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(panel.contains(placed)) << name;
  }
  EXPECT_GT(find<QScrollArea>("sections")->height(), 80);
  EXPECT_GT(bar()->maximum(), 0);
}

}  // namespace
}  // namespace perivane::ui::testing
