// panel_screenshots <folder>: renders the panel offscreen in its named states into
// <folder>/<state>.png, and the tray's pictures into <folder>/tray-light.png and tray-dark.png.
// Besides the panel's own 620 x 780 it renders the sizes a 1366 x 768 screen leaves it, at 100 %
// under a top bar and a title bar, and at 200 %.
// The applications are the scripted fakes of the engine tests; the clock stands still, so the
// same locale and zone give the same pictures.

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/icons.hpp"
#include "app/shell/panel_window.hpp"
#include "core/history_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/engine_values.hpp"
#include "testkit/fakes/fake_apps.hpp"
#include "testkit/fakes/qt_main_thread.hpp"
#include "ui/widgets/guard_view.hpp"

namespace perivane {
namespace {

using engine::testing::FakeConnectors;
using engine::testing::task;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "panel_screenshots: %s\n", what);
  std::exit(1);
}

constexpr Date kNow = Date::fromUnix(1'767'593'045);  // 2026-01-05T06:04:05Z

// A scan that waits until the picture of the busy panel has been taken.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

struct Scene {
  explicit Scene(const std::string& folder, bool safeMode = false) : folder(folder) {
    apps.codex.hook = [this](const std::string& call) {
      if (call == "scan") gate.pass();
    };
    setup.safeMode = safeMode;
    setup.folder = folder;
    setup.clock = &clock;
  }
  ~Scene() {
    gate.release();
    view.reset();
    engine.reset();
  }
  void start() {
    engine = std::make_unique<engine::GuardModel>(main, apps, setup);
    view = std::make_unique<ui::GuardView>(
        *engine, ui::Shell{[] { return false; }, [](bool) { return std::nullopt; }, [] {}});
    view->show();
    settle();
  }
  void settle() {
    if (!QTest::qWaitFor([&] { return !engine->busy(); }, 20000)) fail("the engine stayed busy");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  void tab(int index) {
    view->findChild<QTabBar*>("providerTabs")->setCurrentIndex(index);
    QCoreApplication::processEvents();
  }
  void scrollTo(const char* name) {
    auto* area = view->findChild<QScrollArea*>("sections");
    QWidget* target = view->findChild<QWidget*>(name);
    area->verticalScrollBar()->setValue(target->mapTo(area->widget(), QPoint(0, 0)).y());
    QCoreApplication::processEvents();
  }

  void scrollToEnd() {
    auto* bar = view->findChild<QScrollArea*>("sections")->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }

  void save(const std::string& out, const std::string& name, qreal scale = 1) {
    // Every posted redraw and layout pass first: a picture of a half-laid-out panel would lie.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    const std::string path = out + "/" + name + ".png";
    QPixmap picture(view->size() * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(view->palette().color(QPalette::Window));
    view->render(&picture);
    if (!picture.save(QString::fromStdString(path))) fail(("cannot write " + path).c_str());
    std::printf("%s\n", path.c_str());
  }

  std::string folder;
  ManualClock clock{kNow};
  ui::testing::QtMainThread main;
  FakeConnectors apps;
  Gate gate;
  engine::GuardModelSetup setup;
  std::unique_ptr<engine::GuardModel> engine;
  std::unique_ptr<ui::GuardView> view;
};

Job withModel(Job job, std::string model) {
  job.model = std::move(model);
  return job;
}

void writePrefs(const std::string& folder, const Preferences& prefs) {
  writeStateFile(posixFileSystem(), folder, prefs);
}

// Codex: two running tasks (one with its model), one waiting for the reset and ticked, one
// whose resume is uncertain; some history.
void codexTasks(const std::string& data, const std::string& out, const std::string& prefix) {
  const std::string folder = data + "/codex";
  Preferences prefs;
  Job waiting = task("t-docs", "문서 사이트 빌드 경고 정리", false);
  Job unsure = task("t-migrate", "SQLite 스키마 마이그레이션 v7 → v8", false);
  prefs.pending["t-docs"] = PendingJob{waiting, true, kNow + 3600, pending_state::waiting};
  prefs.pending["t-migrate"] = PendingJob{unsure, false, kNow + -600.0, pending_state::uncertain};
  prefs.selected = {"t-docs", "t-api"};
  writePrefs(folder, prefs);
  Scene scene(folder);
  scene.apps.codex.setQuota(57.3, kNow + 2 * 3600 + 17 * 60);
  scene.apps.codex.setTasks(
      {withModel(task("t-api", "결제 API 타임아웃 재시도 로직 추가", true), "gpt-6.1-sol"),
       task("t-tests", "통합 테스트를 병렬로 돌리고 느린 테스트 목록 만들기", true)});
  scene.start();
  scene.engine->log("Codex 한도 중지: 문서 사이트 빌드 경고 정리");
  scene.engine->log("Codex 구간 전환: 결제 API 타임아웃 재시도 로직 추가 → gpt-6.1-sol");
  scene.settle();
  scene.save(out, prefix + "codex-tasks");
  scene.view->findChild<QToolButton*>("eventsToggle")->click();
  scene.scrollTo("taskList");
  scene.scrollToEnd();
  scene.save(out, prefix + "codex-task-list");
}

void claudePermission(const std::string& data, const std::string& out) {
  Scene scene(data + "/claude");
  scene.apps.isTrusted = false;
  scene.apps.claude.connectError = "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다";
  scene.start();
  scene.tab(1);
  scene.save(out, "claude-permission");
}

void tiers(const std::string& data, const std::string& out) {
  const std::string folder = data + "/tiers";
  Preferences prefs;
  prefs.codex.rules = {ModelRule{Uuid::random(), 75, "gpt-6.1-sol", "high"},
                       ModelRule{Uuid::random(), 40, "gpt-5-codex", "medium"},
                       ModelRule{Uuid::random(), 20, "gpt-6-luna", ""}};
  writePrefs(folder, prefs);
  Scene scene(folder);
  scene.start();
  scene.scrollTo("tierCard");
  scene.save(out, "tiers-validation");
}

void busy(const std::string& data, const std::string& out) {
  Scene scene(data + "/busy");
  scene.apps.codex.setQuota(35, kNow + 3600);
  scene.apps.codex.setTasks({task("t-1", "로그 파서 리팩터링", true)});
  scene.start();
  scene.gate.close();
  scene.engine->refresh();
  if (!QTest::qWaitFor([&] { return scene.engine->busy(); }, 20000)) fail("no refresh started");
  QCoreApplication::processEvents();
  scene.save(out, "busy");
  scene.gate.release();
}

void safeMode(const std::string& data, const std::string& out) {
  const std::string folder = data + "/safe";
  Preferences prefs;
  prefs.codex.enabled = true;
  writePrefs(folder, prefs);
  Scene scene(folder, true);
  scene.apps.codex.setQuota(20, kNow + 3 * 3600);
  scene.apps.codex.setTasks({task("t-1", "README 예제 갱신", true)});
  scene.start();
  scene.save(out, "safe-mode");
}

// Codex read every 30 s, its share rising by one percent a reading: the quota card tells when the
// stop threshold comes at that pace. Then three minutes without a reading (the machine slept):
// the card marks the reading's age and gives no pace.
void paceAndStale(const std::string& data, const std::string& out) {
  Scene scene(data + "/pace");
  const Date reset = kNow + 2 * 3600 + 17 * 60;
  scene.apps.codex.setQuota(std::nullopt, std::nullopt);
  scene.apps.codex.setTasks({task("t-1", "결제 API 타임아웃 재시도 로직 추가", true)});
  scene.start();
  for (const double used : {52.0, 53.0, 54.0, 55.0}) {
    scene.clock.advance(30);
    scene.apps.codex.setQuota(used, reset);
    scene.engine->refresh();
    scene.settle();
  }
  scene.save(out, "codex-pace");
  scene.clock.advance(3 * 60 + 5);
  // What the panel's own timer does when the reading turns stale.
  scene.view->findChild<QTimer*>("clockTimer")->start(0);
  if (!QTest::qWaitFor([&] { return scene.view->findChild<QWidget*>("staleReading")->isVisible(); },
                       20000)) {
    fail("the stale marker never showed");
  }
  scene.save(out, "codex-stale");
}

// A week of Codex readings behind the quota card's charts: every window of the last seven days
// falls from full to its lowest share (some to the threshold, where tasks were stopped), and the
// current window, which began three hours ago, has fallen to 45 %. Read every 30 s, the share
// keeps falling: the dashed pace meets the threshold. Then it reaches it: the task is stopped.
void usageChart(const std::string& data, const std::string& out, const std::string& prefix) {
  const std::string folder = data + "/" + prefix + "chart";
  std::filesystem::create_directories(folder);
  const Date reset = kNow + 2 * 3600;
  {
    HistoryFile file(folder);
    const double window = 5 * 3600;
    const double lowest[] = {55, 20, 70, 35, 20, 60, 45, 80, 25, 20, 50, 65, 30, 20, 75, 40, 55,
                             20, 85, 30, 60, 45, 20, 70, 35, 50, 20, 65, 40, 90, 25, 55, 20, 45};
    int k = 0;
    for (Date start = reset + -8 * 24 * 3600.0; start + window < reset + -window;
         start = start + window, ++k) {
      const double low = lowest[k % std::size(lowest)];
      const Date windowReset = start + window;
      for (double t = 0; t < window; t += 600) {
        UsageSample sample;
        sample.from = start + t;
        sample.until = sample.from;
        sample.left = std::max(low, 100 - (100 - low) * t / (window * 0.8));
        sample.reset = windowReset;
        sample.stopped =
            low <= 20 && sample.left == low && 100 - (100 - low) * (t - 600) / (window * 0.8) > low;
        file.put(sample);
      }
    }
    for (double t = -3 * 3600; t < -300; t += 600) {
      UsageSample sample;
      sample.from = kNow + t;
      sample.until = sample.from;
      sample.left = 45 + 50 * (-t - 600) / (3 * 3600 - 600);
      sample.reset = reset;
      file.put(sample);
    }
  }
  Preferences prefs;
  prefs.codex.enabled = true;
  prefs.codex.switchModels = false;
  writePrefs(folder, prefs);
  Scene scene(folder);
  // With the weekly window, which the card shows and control leaves alone.
  const auto read = [&](double used) {
    scene.apps.codex.setQuota(used, reset);
    std::lock_guard lock(scene.apps.codex.mutex);
    scene.apps.codex.quota->secondary = 62;
    scene.apps.codex.quota->secondaryReset = kNow + 3 * 24 * 3600 + 5 * 3600;
  };
  read(55);
  scene.apps.codex.setTasks({task("t-api", "결제 API 타임아웃 재시도 로직 추가", true)});
  scene.start();
  for (const double used : {56.0, 57.0, 58.0}) {
    scene.clock.advance(30);
    read(used);
    scene.engine->refresh();
    scene.settle();
  }
  scene.save(out, prefix + "usage-chart");
  scene.clock.advance(20 * 60);
  read(80);
  scene.engine->refresh();
  scene.settle();
  scene.save(out, prefix + "usage-chart-stopped");
}

// The tray's pictures as a tray draws them, at 22 and 48 pixels: the shield with control off and
// on, and with the badges of tasks waiting for the reset and of a stale reading.
void trayPictures(const std::string& out) {
  using namespace perivane::app;
  registerIcons();
  const QIcon pictures[] = {QIcon(kShieldIcon), QIcon(kCheckmarkShieldIcon),
                            badgedIcon(kCheckmarkShieldIcon, kWaitingBadge),
                            badgedIcon(kCheckmarkShieldIcon, kStaleBadge),
                            badgedIcon(kShieldIcon, kStaleBadge)};
  constexpr int kGap = 16;
  const int width = kGap + static_cast<int>(std::size(pictures)) * (48 + kGap);
  for (const auto& [name, background] : {std::pair{"tray-light", QColor(0xEE, 0xEE, 0xEE)},
                                         std::pair{"tray-dark", QColor(0x24, 0x24, 0x24)}}) {
    QImage image(width, 22 + 48 + 3 * kGap, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    int x = kGap;
    for (const QIcon& icon : pictures) {
      painter.drawPixmap(x + 13, kGap, icon.pixmap(22, 22));
      painter.drawPixmap(x, 2 * kGap + 22, icon.pixmap(48, 48));
      x += 48 + kGap;
    }
    painter.end();
    const std::string path = out + "/" + name + ".png";
    if (!image.save(QString::fromStdString(path))) fail(("cannot write " + path).c_str());
    std::printf("%s\n", path.c_str());
  }
}

// The Codex tasks in the room a 1366 x 768 screen leaves the window: under a 32-point top bar
// and a 37-point title bar at 100 %, and the whole screen at 200 % (683 x 384 points).
void smallScreens(const std::string& data, const std::string& out) {
  const std::string folder = data + "/small";
  Scene scene(folder);
  scene.apps.codex.setQuota(57.3, kNow + 2 * 3600 + 17 * 60);
  scene.apps.codex.setTasks(
      {withModel(task("t-api", "결제 API 타임아웃 재시도 로직 추가", true), "gpt-6.1-sol"),
       task("t-tests", "통합 테스트를 병렬로 돌리고 느린 테스트 목록 만들기", true)});
  scene.start();
  const QRect framed = app::panelGeometry(QRect(0, 32, 1366, 736), QMargins(0, 37, 0, 0));
  scene.view->resize(framed.size());
  scene.save(out, "screen-1366x768");
  scene.view->resize(app::panelGeometry(QRect(0, 0, 683, 384), QMargins()).size());
  scene.save(out, "screen-1366x768-200", 2);
}

// Dark: the tier card with a boundary of 100 (too high: the validation says so) and a second
// one being typed, and the Claude tab once asking for the permission failed.
void darkEditing(const std::string& data, const std::string& out,
                 const std::string& prefix = "dark-") {
  const std::string folder = data + "/" + prefix + "editing";
  Preferences prefs;
  prefs.codex.rules = {ModelRule{Uuid::random(), 100, "gpt-6.1-sol", "high"},
                       ModelRule{Uuid::random(), 50, "gpt-6.1-sol", "low"},
                       ModelRule{Uuid::random(), 20, "gpt-6-luna", "high"}};
  writePrefs(folder, prefs);
  Scene scene(folder);
  scene.apps.isTrusted = false;
  scene.apps.claude.connectError = "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다";
  scene.start();
  scene.view->activateWindow();
  if (!QTest::qWaitForWindowActive(scene.view.get())) fail("the panel never became active");
  auto* field = scene.view->findChild<QWidget*>("rule:1")->findChild<QLineEdit*>("boundary");
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "4");
  scene.scrollTo("tierCard");
  scene.save(out, prefix + "tiers-editing");
  QTest::keyClick(field, Qt::Key_Escape);
  scene.tab(1);
  scene.view->findChild<QPushButton*>("permissionButton")->click();
  if (!QTest::qWaitFor(
          [&] { return scene.view->findChild<QWidget*>("permissionHint")->isVisible(); }, 20000)) {
    fail("the permission hint never showed");
  }
  scene.view->findChild<QScrollArea*>("sections")->verticalScrollBar()->setValue(0);
  scene.save(out, prefix + "claude-permission");
}

void dark(const std::string& data, const std::string& out) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
  palette.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF2));
  palette.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
  palette.setColor(QPalette::Text, QColor(0xF2, 0xF2, 0xF2));
  palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
  palette.setColor(QPalette::ButtonText, QColor(0xF2, 0xF2, 0xF2));
  palette.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
  const QPalette light = QApplication::palette();
  QApplication::setPalette(palette);
  codexTasks(data + "/dark", out, "dark-");
  darkEditing(data, out);
  usageChart(data, out, "dark-");
  QApplication::setPalette(light);
}

// GNOME's dark style, whose wider frames once cut the boundary field's "100" to "00".
void adwaitaDark(const std::string& data, const std::string& out) {
  QStyle* adwaita = QStyleFactory::create("Adwaita-Dark");
  if (adwaita == nullptr) fail("no Adwaita-Dark style: install adwaita-qt6");
  const QPalette light = QApplication::palette();
  QApplication::setStyle(adwaita);
  QApplication::setPalette(adwaita->standardPalette());
  darkEditing(data, out, "adwaita-dark-");
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(light);
}

}  // namespace
}  // namespace perivane

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: panel_screenshots <folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  if (QFontDatabase::families(QFontDatabase::Korean).isEmpty()) {
    std::fprintf(stderr, "no Korean font: install fonts-lexi-gulim\n");
    return 1;
  }
  const std::string out = argv[1];
  perivane::testing::TempDir data;
  std::filesystem::create_directories(out);
  perivane::codexTasks(data.path(), out, "");
  perivane::claudePermission(data.path(), out);
  perivane::tiers(data.path(), out);
  perivane::busy(data.path(), out);
  perivane::safeMode(data.path(), out);
  perivane::dark(data.path(), out);
  perivane::adwaitaDark(data.path(), out);
  perivane::paceAndStale(data.path(), out);
  perivane::usageChart(data.path(), out, "");
  perivane::smallScreens(data.path(), out);
  perivane::trayPictures(out);
  return 0;
}
