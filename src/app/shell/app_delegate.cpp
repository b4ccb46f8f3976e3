#include "app/shell/app_delegate.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <cstdio>

#include "core/file_system.hpp"
#include "ui/panel_view.hpp"
#include "ui/status_report.hpp"
#include "ui/texts.hpp"
#include "ui/tray_view.hpp"
#include "ui/widgets/guard_view.hpp"

namespace perivane::app {

AppDelegate::AppDelegate(engine::Connectors& connectors, Setup setup)
    : connectors_(connectors),
      setup_(std::move(setup)),
      statusTimer_(this, [this] { statusSchedule_.expired(); }),
      statusSchedule_(statusTimer_, [this] { return drawStatus(); }) {
  if (setup_.loginItem == nullptr) {
    ownLoginItem_ =
        std::make_unique<LoginItem>(posixFileSystem(), autostartFolder(), runningProgramPath());
  }
  loginItem_ = setup_.loginItem != nullptr ? setup_.loginItem : ownLoginItem_.get();
}

AppDelegate::~AppDelegate() {
  shutDown();
}

void AppDelegate::applicationDidFinishLaunching() {
  if (model_) return;
  model_ = std::make_unique<engine::GuardModel>(main_, connectors_, setup_.model);

  item_ = std::make_unique<StatusItem>(setup_.trayHostWait);
  connect(item_.get(), &StatusItem::clicked, this, &AppDelegate::toggleWindow);
  connect(item_.get(), &StatusItem::openRequested, this, [this] { reopen({}); });
  connect(item_.get(), &StatusItem::quitRequested, this, &AppDelegate::quit);
  connect(item_.get(), &StatusItem::stillWaitingForHost, this,
          [] { std::fprintf(stderr, "%s\n", ui::text::kNoTrayNotice); });

  // The hook holds the delegate weakly: the engine never keeps it alive.
  model_->setStatusChanged([self = QPointer<AppDelegate>(this)] {
    if (self) self->updateStatus();
  });
  // The tooltip follows every reading; changes come in bursts, one update serves them.
  observer_ = model_->observe([this] { statusSchedule_.changed(); });
  updateStatus();
  item_->start();

  window_ = std::make_unique<PanelWindow>([this] { return item_ && item_->reachable(); });
  window_->setPanel(makePanel());
  window_->presentAtLaunch();

  notifier_ = std::make_unique<Notifier>(*model_);
  connect(notifier_.get(), &Notifier::openRequested, this, &AppDelegate::reopen);
  sleepWatcher_ = std::make_unique<SleepWatcher>();
  // The window may have reset while the machine slept: read again now, not at the next tick.
  connect(sleepWatcher_.get(), &SleepWatcher::woke, this, [this] {
    if (model_) model_->refreshSoon();
  });
  connect(sleepWatcher_.get(), &SleepWatcher::unavailable, this, [this](const QString& line) {
    if (model_) model_->log(line.toStdString());
  });
  sleepWatcher_->start();
}

QWidget* AppDelegate::makePanel() {
  return new ui::GuardView(
      *model_, ui::Shell{[this] { return launchAtLogin(); },
                         [this](bool on) { return setLaunchAtLogin(on); }, [this] { quit(); }});
}

void AppDelegate::updateStatus() {
  statusSchedule_.drawNow();
}

std::optional<double> AppDelegate::drawStatus() {
  if (!model_ || !item_) return std::nullopt;
  const ui::TrayView view = ui::presentTray(ui::readTray(*model_), formats_);
  item_->show(view);
  if (QString status = statusJson(); status != lastStatus_) {
    lastStatus_ = status;
    Q_EMIT statusJsonChanged(lastStatus_);
  }
  return view.redrawIn;
}

QString AppDelegate::statusJson() const {
  if (!model_) return {};
  return QString::fromStdString(ui::statusJson(*model_));
}

void AppDelegate::toggleWindow() {
  if (window_) window_->toggle();
}

void AppDelegate::reopen(const ActivationRequest& request) {
  if (window_) window_->bringToFront(request);
}

bool AppDelegate::launchAtLogin() const {
  return loginItem_->enabled();
}

std::optional<std::string> AppDelegate::setLaunchAtLogin(bool on) {
  return loginItem_->set(on);
}

void AppDelegate::quit() {
  // From the moment the user asks, nothing more is sent to a task.
  if (model_) model_->quit();
  // Not quit(): that first asks every window to close, and the window only hides.
  QCoreApplication::exit(0);
}

bool AppDelegate::shutDown(double workerSeconds) {
  statusTimer_.stop();
  if (window_) window_->hide();
  if (item_) item_->hide();
  // Neither may hear of the engine once it winds down.
  sleepWatcher_.reset();
  notifier_.reset();
  if (model_ && observer_ >= 0) model_->unobserve(observer_);
  observer_ = -1;
  // The panel observes the engine, so it goes first; the engine's destructor then cancels the
  // worker's hops and joins it, and no step of it can reach the item afterwards.
  window_.reset();
  if (model_) model_->setStatusChanged({});
  if (model_ && !model_->windDown(workerSeconds)) return false;
  model_.reset();
  item_.reset();
  return true;
}

}  // namespace perivane::app
