#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/autostart.hpp"
#include "app/shell/notifier.hpp"
#include "app/shell/panel_window.hpp"
#include "app/shell/qt_main_thread.hpp"
#include "app/shell/sleep_watcher.hpp"
#include "app/shell/status_item.hpp"
#include "engine/connectors.hpp"
#include "engine/guard_model.hpp"
#include "ui/local_formats.hpp"
#include "ui/redraw_schedule.hpp"
#include "ui/widgets/redraw_timer.hpp"

namespace perivane::app {

// How long the status item waits for a StatusNotifierWatcher before it settles for an XEmbed
// tray: at login the program may start before the desktop's panel.
inline constexpr std::chrono::milliseconds kTrayHostWait{10'000};

// Owns the three long-lived objects of the application: the engine, the status item and the
// window; and what serves them: the desktop notifications, the watch for the machine waking from
// sleep and the status that `perivane --status` asks for. Everything runs on the main thread.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  struct Setup {
    engine::GuardModelSetup model;
    std::chrono::milliseconds trayHostWait = kTrayHostWait;
    LoginItem* loginItem = nullptr;  // the program's own when null
  };

  // `connectors` outlive the delegate.
  AppDelegate(engine::Connectors& connectors, Setup setup);
  ~AppDelegate() override;

  // The launch sequence: engine, status item, its hook, the first picture, the window, shown;
  // then the notifications and the watch for waking from sleep.
  void applicationDidFinishLaunching();
  // The status item's picture, badge and tooltip from the engine, now. The item also follows
  // every change of the engine (one update per burst), and the tray's view changing with time
  // alone (a reading turning stale).
  void updateStatus();
  void toggleWindow();
  // Another launch of the program: the window in front, whatever its state.
  void reopen(const ActivationRequest& request);

  // What the panel asks of the shell.
  bool launchAtLogin() const;
  std::optional<std::string> setLaunchAtLogin(bool on);
  void quit();

  // The engine's state for a desktop bar, as one line of JSON (empty before launch).
  QString statusJson() const;

 Q_SIGNALS:
  // The state for a desktop bar is no longer what it was; with the new one.
  void statusJsonChanged(const QString& status);

 public:
  // Takes the item and the window away at once, then winds the engine down, so that nothing of
  // it outlives the event loop. False when its worker is still inside a connector call after
  // `workerSeconds`: the engine is then left standing and the program must end without it.
  bool shutDown(double workerSeconds = 3600);

  engine::GuardModel* model() { return model_.get(); }
  StatusItem* item() { return item_.get(); }
  PanelWindow* window() { return window_.get(); }
  Notifier* notifier() { return notifier_.get(); }

 private:
  QWidget* makePanel();
  std::optional<double> drawStatus();

  engine::Connectors& connectors_;
  Setup setup_;
  std::unique_ptr<LoginItem> ownLoginItem_;
  LoginItem* loginItem_;
  QtMainThread main_;
  std::unique_ptr<engine::GuardModel> model_;
  std::unique_ptr<StatusItem> item_;
  std::unique_ptr<PanelWindow> window_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<SleepWatcher> sleepWatcher_;
  ui::LocalFormats formats_;
  int observer_ = -1;
  QString lastStatus_;
  ui::QtRedrawTimer statusTimer_;
  ui::RedrawSchedule statusSchedule_;
};

}  // namespace perivane::app
