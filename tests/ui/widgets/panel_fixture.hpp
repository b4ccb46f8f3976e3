#pragma once

// A panel on a real engine: the scripted applications of the engine tests, a data folder of its
// own, a clock that stands still, and the engine's main thread on the Qt event loop. Fails at
// once when no Korean font is installed: every Hangul glyph would be a box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_support.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/qt_main_thread.hpp"
#include "ui/widgets/guard_view.hpp"

namespace perivane::ui::testing {

using engine::testing::FakeConnectors;
using engine::testing::task;

// The one application object of the test program: made before the first test, destroyed after
// the last one (before static destruction, while Qt's own state is whole).
class QtEnvironment final : public ::testing::Environment {
 public:
  static QApplication& application() {
    if (!app_) {
      if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "ui_widgets_tests";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);
      QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    return *app_;
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  static inline QApplication* app_ = nullptr;
};

inline ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

inline QApplication& application() {
  return QtEnvironment::application();
}

// The scripted applications, with a permission that the permission button grants (unless the
// desktop has no accessibility bus: `refuses`).
class Applications final : public engine::Connectors {
 public:
  explicit Applications(FakeConnectors& fakes) : fakes_(fakes) {}
  engine::ProviderTurn open(Provider provider, std::optional<Date> cachedReset) override {
    return fakes_.open(provider, cachedReset);
  }
  std::vector<ModelChoice> catalog(Provider provider) override { return fakes_.catalog(provider); }
  bool trusted() override { return granted || fakes_.isTrusted; }
  void requestPermission() override {
    ++requests;
    if (!refuses) granted = true;
  }

  std::atomic<int> requests{0};
  std::atomic<bool> granted{false};
  std::atomic<bool> refuses{false};

 private:
  FakeConnectors& fakes_;
};

// What the panel asked of the tray application.
struct ShellLog {
  bool launchAtLogin = false;
  std::optional<std::string> failure;
  std::vector<bool> requests;
  int quits = 0;

  Shell shell() {
    return Shell{[this] { return launchAtLogin; },
                 [this](bool on) -> std::optional<std::string> {
                   requests.push_back(on);
                   if (failure) return failure;
                   launchAtLogin = on;
                   return std::nullopt;
                 },
                 [this] { ++quits; }};
  }
};

// Holds the applications' scans (and so the engine's refresh, busy) until it is opened again.
class ScanGate {
 public:
  explicit ScanGate(engine::testing::FakeApp& app) {
    app.hook = [this](const std::string& call) {
      if (call != "scan") return;
      std::unique_lock lock(mutex_);
      waiting_ = true;
      opened_.wait(lock, [&] { return open_; });
      waiting_ = false;
    };
  }
  ~ScanGate() { open(); }
  // Whether a scan waits at the gate now.
  bool holding() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  bool waiting_ = false;
};

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty())
        << "no Korean font: install fonts-lexi-gulim (scripts/packages/qt.txt)";
  }
  ~PanelTest() override {
    view.reset();
    engine.reset();
  }

  void writeState(const Preferences& prefs) { writeStateFile(posixFileSystem(), folder, prefs); }
  // What is on disk once the engine's writer has caught up.
  Preferences savedState() {
    EXPECT_TRUE(engine->flush(60));
    return readStateFile(posixFileSystem(), folder, clock.now()).value_or(Preferences{});
  }

  void start(bool safeMode = false) {
    engine::GuardModelSetup setup;
    setup.safeMode = safeMode;
    setup.folder = folder;
    setup.clock = &clock;
    setup.hopDeadline = 60;
    engine = std::make_unique<engine::GuardModel>(main, connectors, setup);
    view = std::make_unique<GuardView>(*engine, shellLog.shell());
    view->show();
    settle();
  }

  // Runs the event loop until the engine is idle and the panel has drawn what it holds.
  void settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->busy(); }, 60000));
    drain();
  }
  static void drain() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  void refresh() {
    engine->refresh();
    settle();
  }

  template <class T>
  T* find(const char* name) const {
    T* found = view->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QWidget* row(const std::string& id) const {
    return view->findChild<QWidget*>(QString::fromStdString("task:" + id));
  }
  // A label's text as a screen reader gets it.
  static QString textOf(QWidget* widget) {
    QAccessibleInterface* accessible =
        widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
  }
  QString text(const char* name) const { return textOf(find<QWidget>(name)); }
  void showTab(int index) {
    find<QTabBar>("providerTabs")->setCurrentIndex(index);
    drain();
  }

  perivane::testing::TempDir home;
  std::string folder = home.path() + "/Perivane";
  ManualClock clock{Date::fromUnix(1'767'593'045)};
  QtMainThread main;
  FakeConnectors apps;
  ScanGate gate{apps.codex};
  Applications connectors{apps};
  ShellLog shellLog;
  std::unique_ptr<engine::GuardModel> engine;
  std::unique_ptr<GuardView> view;
};

}  // namespace perivane::ui::testing
