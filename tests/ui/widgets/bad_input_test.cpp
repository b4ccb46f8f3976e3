// Texts and sizes no one plans for: a title of 10,000 characters, emoji, combining marks,
// right-to-left text, line breaks and markup; 1,000 tasks, a catalog of 500 models, 50 tiers,
// an event log of long, nearly identical lines and a status line of 10,000 characters. The panel
// shows each text as it is, keeps it inside its row (two lines for a title, one for a status),
// never grows wider than its window, and goes on answering.

#include <QComboBox>
#include <QFontMetrics>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <string>
#include <vector>

#include "core/one_line.hpp"
#include "ui/widgets/panel_fixture.hpp"

namespace perivane::ui::testing {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each title and what the row shows of it: the text itself, but one line and in its own order
// (line breaks become spaces, direction controls go).
const std::vector<std::pair<std::string, std::string>> kOddTitles{
    {"long", std::string(10000, 'a')},
    {"long-words", repeat("가나다라 ", 2000)},
    {"emoji", "🚀🔥 배포 파이프라인 👍🏽👨‍👩‍👧‍👦"},
    {"combining", "e\u0301\u0301\u0301\u0301 Z\u0336\u0335\u0334a\u0337\u0338l\u0321\u0322go " +
                      repeat("\u0300", 300)},
    {"rtl", "مرحبا بالعالم — שלום עולם — 작업"},
    {"lines", "첫 줄\n둘째 줄\r\n셋째 줄\n\n다섯째 줄"},
    {"turned", "\u202e\u2066evil\u2069\u2028x"},
    {"markup", "<img src=x>"},
    {"entity", "<b>a</b> & b &amp; <br/>"},
};

TEST_F(PanelTest, OddTextsAndLargeListsStayReadableAndInsideTheWindow) {
  std::vector<Job> scan;
  for (const auto& [id, title] : kOddTitles) scan.push_back(task(id, title, true));
  scan.front().model = std::string(10000, 'm');
  for (int i = 0; scan.size() < 1000; ++i) {
    scan.push_back(task("filler-" + std::to_string(i), "작업 " + std::to_string(i), i % 3 == 0));
  }
  apps.codex.setTasks(scan);
  std::vector<ModelChoice> catalog;
  for (int i = 0; i < 500; ++i) {
    catalog.push_back({"model-" + std::to_string(i),
                       "모델 " + std::to_string(i) + " " + std::string(i % 7 * 20, 'x'),
                       {"low", "medium", "high"}});
  }
  apps.catalogs[Provider::codex] = catalog;
  Preferences prefs;
  prefs.codex.rules.clear();
  for (int i = 0; i < 50; ++i) {
    prefs.codex.rules.push_back(
        ModelRule{Uuid::random(), 20.0 + i, "model-" + std::to_string(i * 10), "high"});
  }
  writeState(prefs);
  apps.claude.connectError = repeat("연결 실패 ", 1000) + std::string(5000, 'x');
  start();
  // A full log of long lines that differ only at their very end (identical lines are merged by
  // the engine into one line with a count).
  const std::string stem = repeat("거의 같은 줄이 반복됩니다 ", 100);
  for (int i = 0; i < 30; ++i) engine->log(stem + std::to_string(i));
  const std::string line = stem + "29";
  drain();
  find<QToolButton>("eventsToggle")->click();
  drain();

  auto* area = find<QScrollArea>("sections");
  QWidget* content = area->widget();
  EXPECT_EQ(view->size(), QSize(620, 780));
  EXPECT_LE(content->width(), area->viewport()->width());
  EXPECT_EQ(text("runningCount"), QString::number(9 + 331) + "개 진행 중");

  for (const auto& [id, title] : kOddTitles) {
    SCOPED_TRACE(id);
    QWidget* shown = row(id);
    ASSERT_NE(shown, nullptr);
    auto* label = shown->findChild<QWidget*>("title");
    EXPECT_EQ(textOf(label), QString::fromStdString(oneLine(title)));
    const int lineHeight = QFontMetrics(label->font()).lineSpacing();
    EXPECT_LE(label->height(), 2 * lineHeight + 2);
    EXPECT_LE(shown->geometry().right(), content->width());
    auto* status = shown->findChild<QWidget*>("status");
    EXPECT_LE(status->height(), QFontMetrics(status->font()).lineSpacing() + 2);
    EXPECT_LE(status->geometry().right(), shown->width());
    // The checkbox stays in the row, beside the title.
    auto* tick = shown->findChild<QCheckBox*>("resume");
    EXPECT_LE(tick->geometry().right(), shown->width());
    EXPECT_GT(tick->x(), label->x());
  }

  auto* lines = find<QTextEdit>("eventLines");
  EXPECT_EQ(lines->document()->blockCount(), 25);
  EXPECT_LE(lines->geometry().right(), content->width());
  EXPECT_TRUE(lines->document()->firstBlock().text().endsWith("  " + QString::fromStdString(line)));

  QWidget* lastRule = view->findChild<QWidget*>("rule:49");
  ASSERT_NE(lastRule, nullptr);
  EXPECT_EQ(lastRule->findChild<QComboBox*>("model")->count(), 500);
  EXPECT_LE(lastRule->geometry().right(), content->width());

  // The whole panel draws, scrolled to the end and back.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  EXPECT_FALSE(view->grab().isNull());
  showTab(1);
  auto* message = find<QWidget>("connectionMessage");
  EXPECT_TRUE(textOf(message).startsWith("연결 실패"));
  EXPECT_GT(message->height(), 3 * QFontMetrics(message->font()).lineSpacing());
  EXPECT_LE(message->geometry().right(), content->width());
  EXPECT_FALSE(view->grab().isNull());

  // Still answering: a tick on the last row reaches the engine.
  showTab(0);
  row("markup")->findChild<QCheckBox*>("resume")->click();
  EXPECT_TRUE(engine->prefs().selected.contains("markup"));
}

}  // namespace
}  // namespace perivane::ui::testing
