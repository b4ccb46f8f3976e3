#pragma once

#include <QByteArray>
#include <QMargins>
#include <QMetaObject>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QScreen;

namespace perivane::app {

inline constexpr const char* kWindowTitle = "Perivane";
// Launchers' tokens are a few dozen characters; anything far longer is not one.
inline constexpr qsizetype kActivationTokenLimit = 1024;

// What a launcher passed along so that the window may take the focus when another launch of
// the program brings it to the front.
struct ActivationRequest {
  QString activationToken;  // Wayland (xdg-activation)
  QByteArray startupId;     // X11 startup notification
};

// Where the window goes on a screen whose available area is `available` when its frame adds
// `frame` around it: the panel's 620 x 780 where that fits, otherwise the width and height the
// area leaves (the panel's scrolling area takes the difference); centred, frame and all wholly
// inside the area. The rectangle is the window's own, without the frame.
QRect panelGeometry(const QRect& available, const QMargins& frame);

// The one window of the program: titled "Perivane", holding the panel, of a fixed size that is
// 620 x 780 where the screen has room and otherwise what the screen's available area allows, so
// that no part of it (the header, the footer's settings menu) is ever out of reach. Closing it
// hides it while a tray shows the item (the way back), and minimises it otherwise, so that the
// window never becomes unreachable.
class PanelWindow final : public QWidget {
 public:
  explicit PanelWindow(std::function<bool()> trayReachable);

  // The panel it shows; the window takes ownership.
  void setPanel(QWidget* panel);
  // At launch: fitted and centred on the primary screen, shown, raised and activated.
  void presentAtLaunch();
  // Shows the window (from hidden or minimised), raises and activates it; a window that no
  // longer fits its screen (another screen, another scale) is fitted again first.
  void bringToFront(const ActivationRequest& request = {});
  // Hides the window when it is shown (covered or not), else brings it to the front.
  void toggle();
  bool shown() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Sizes and places the window on `screen` (see panelGeometry).
  void fit(QScreen* screen);
  // Fits again when the window no longer lies inside its screen's available area.
  void keepOnScreen();
  void watch(QScreen* screen);
  QMargins frameMargins() const;

  std::function<bool()> trayReachable_;
  QWidget* panel_ = nullptr;
  QScreen* watched_ = nullptr;
  QMetaObject::Connection screenChange_;
  bool framed_ = false;
};

}  // namespace perivane::app
