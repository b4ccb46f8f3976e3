// The smallest Qt 6 tray program of the same shape as Perivane: an SVG tray icon whose click
// shows or hides a fixed 620 x 780 window, shown at start. The baseline for bench/app/idle.sh.
// With --text the window shows a few lines of Hangul and Latin text in the default font, as the
// least a window with any text costs: fontconfig, the fonts, freetype and harfbuzz.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle("Minimal tray");
  window.setFixedSize(620, 780);
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Perivane\n5시간 한도 · 모델 구간 · 선택한 작업 재개"));
    layout->addWidget(new QLabel("자동 제어 꺼짐\n42% 남음 · 갱신 2026. 1. 5. 오후 5:21"));
    layout->addWidget(new QLabel("확인 오후 3:04:05 · 30초마다 갱신"));
    layout->addStretch();
  }
  QSystemTrayIcon icon(QIcon(PERIVANE_SHIELD_SVG));
  QObject::connect(
      &icon, &QSystemTrayIcon::activated, &window,
      [&](QSystemTrayIcon::ActivationReason) { window.setVisible(!window.isVisible()); });
  icon.show();
  window.show();
  return QApplication::exec();
}
