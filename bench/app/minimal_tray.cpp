// The smallest Qt 6 tray program of the same shape as Perivane: an SVG tray icon whose click
// shows or hides a fixed 620 x 780 window, shown at start. The baseline for bench/app/idle.sh.
#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle("Minimal tray");
  window.setFixedSize(620, 780);
  QSystemTrayIcon icon(QIcon(PERIVANE_SHIELD_SVG));
  QObject::connect(
      &icon, &QSystemTrayIcon::activated, &window,
      [&](QSystemTrayIcon::ActivationReason) { window.setVisible(!window.isVisible()); });
  icon.show();
  window.show();
  return QApplication::exec();
}
