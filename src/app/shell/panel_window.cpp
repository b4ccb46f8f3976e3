#include "app/shell/panel_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/shell/x11_desktop.hpp"
#include "ui/widgets/guard_view.hpp"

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

QRect panelGeometry(const QRect& available, const QMargins& frame) {
  const int width =
      std::max(1, std::min(ui::kPanelWidth, available.width() - frame.left() - frame.right()));
  const int height =
      std::max(1, std::min(ui::kPanelHeight, available.height() - frame.top() - frame.bottom()));
  const int outerWidth = width + frame.left() + frame.right();
  const int outerHeight = height + frame.top() + frame.bottom();
  const int x = available.x() + std::max(0, (available.width() - outerWidth) / 2);
  const int y = available.y() + std::max(0, (available.height() - outerHeight) / 2);
  return QRect(x + frame.left(), y + frame.top(), width, height);
}

PanelWindow::PanelWindow(std::function<bool()> trayReachable)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint),
      trayReachable_(std::move(trayReachable)) {
  setWindowTitle(kWindowTitle);
  setFixedSize(ui::kPanelWidth, ui::kPanelHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void PanelWindow::setPanel(QWidget* panel) {
  delete panel_;
  panel_ = panel;
  layout()->addWidget(panel_);
}

QMargins PanelWindow::frameMargins() const {
  // Known once a window manager has framed the window; before, none is assumed, and
  // showEvent() looks again.
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                  frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

void PanelWindow::fit(QScreen* screen) {
  if (screen == nullptr) return;
  const QMargins margins = frameMargins();
  const QRect placed = panelGeometry(screen->availableGeometry(), margins);
  setFixedSize(placed.size());
  move(placed.topLeft() - QPoint(margins.left(), margins.top()));
  watch(screen);
}

void PanelWindow::keepOnScreen() {
  QScreen* current = screen();
  if (current == nullptr) return;
  // Where the user put it stays, as long as it is whole and of the size the screen allows.
  const QRect wanted = panelGeometry(current->availableGeometry(), frameMargins());
  if (!current->availableGeometry().contains(frameGeometry()) || size() != wanted.size()) {
    fit(current);
  }
}

void PanelWindow::watch(QScreen* screen) {
  if (screen == watched_) return;
  QObject::disconnect(screenChange_);
  watched_ = screen;
  // A panel appearing or the scale changing: the window follows its screen's available area.
  screenChange_ =
      connect(screen, &QScreen::availableGeometryChanged, this, [this] { keepOnScreen(); });
}

void PanelWindow::presentAtLaunch() {
  fit(QGuiApplication::primaryScreen());
  bringToFront();
}

void PanelWindow::bringToFront(const ActivationRequest& request) {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  if (!isVisible()) keepOnScreen();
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

void PanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (framed_) return;
  framed_ = true;
  // Moved to another screen, or the screen's scale changed.
  if (windowHandle() != nullptr) {
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { keepOnScreen(); });
  }
  // A window manager adds its frame after the window is shown: once it is known, a window that
  // the frame pushes past the screen's edge is fitted again.
  QTimer::singleShot(0, this, [this] {
    if (screen() != nullptr && !screen()->availableGeometry().contains(frameGeometry())) {
      fit(screen());
    }
  });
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
