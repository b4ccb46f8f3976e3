#include "app/shell/panel_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "app/shell/x11_desktop.hpp"

namespace perivane::app {
namespace {

// The Wayland platform takes the token for the focus from the environment only (and removes it
// once used). Other platforms have no use for it. Each launcher's token is new, and the C library
// keeps every value ever set: the entry is one buffer of ours, rewritten in place.
void passActivationToken(const QString& token) {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
  static constexpr char kName[] = "XDG_ACTIVATION_TOKEN=";
  static char entry[sizeof kName + kActivationTokenLimit];
  const QByteArray bytes = token.toUtf8();
  if (bytes.size() > kActivationTokenLimit || bytes.contains('\0')) return;
  std::memcpy(entry, kName, sizeof kName - 1);
  std::memcpy(entry + sizeof kName - 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  entry[sizeof kName - 1 + static_cast<std::size_t>(bytes.size())] = '\0';
  ::putenv(entry);
}

}  // namespace

PanelWindow::PanelWindow(std::function<bool()> trayReachable)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint),
      trayReachable_(std::move(trayReachable)) {
  setWindowTitle(kWindowTitle);
  setFixedSize(kWindowWidth, kWindowHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void PanelWindow::setPanel(QWidget* panel) {
  delete panel_;
  panel_ = panel;
  layout()->addWidget(panel_);
}

void PanelWindow::presentAtLaunch() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - kWindowWidth) / 2,
         area.y() + (area.height() - kWindowHeight) / 2);
  }
  bringToFront();
}

void PanelWindow::bringToFront(const ActivationRequest& request) {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  if (!request.activationToken.isEmpty()) passActivationToken(request.activationToken);
  if (!request.startupId.isEmpty()) adoptStartupId(windowHandle(), request.startupId);
  raise();
  activateWindow();
}

void PanelWindow::toggle() {
  if (shown()) {
    hide();
  } else {
    bringToFront();
  }
}

bool PanelWindow::shown() const {
  return isVisible() && !isMinimized();
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  // The window is kept for the life of the program; closing only puts it away.
  event->ignore();
  if (trayReachable_ && trayReachable_()) {
    hide();
  } else {
    showMinimized();
  }
}

}  // namespace perivane::app
