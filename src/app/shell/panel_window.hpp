#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>

namespace perivane::app {

inline constexpr int kWindowWidth = 620;
inline constexpr int kWindowHeight = 780;
inline constexpr const char* kWindowTitle = "Perivane";
// Launchers' tokens are a few dozen characters; anything far longer is not one.
inline constexpr qsizetype kActivationTokenLimit = 1024;

// What a launcher passed along so that the window may take the focus when another launch of
// the program brings it to the front.
struct ActivationRequest {
  QString activationToken;  // Wayland (xdg-activation)
  QByteArray startupId;     // X11 startup notification
};

// The one window of the program: fixed at 620 x 780, titled "Perivane", holding the panel.
// Closing it hides it while a tray shows the item (the way back), and minimises it otherwise, so
// that the window never becomes unreachable.
class PanelWindow final : public QWidget {
 public:
  explicit PanelWindow(std::function<bool()> trayReachable);

  // The panel it shows; the window takes ownership.
  void setPanel(QWidget* panel);
  // At launch: centred on the screen, shown, raised and activated.
  void presentAtLaunch();
  // Shows the window (from hidden or minimised), raises and activates it.
  void bringToFront(const ActivationRequest& request = {});
  // Hides the window when it is shown (covered or not), else brings it to the front.
  void toggle();
  bool shown() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<bool()> trayReachable_;
  QWidget* panel_ = nullptr;
};

}  // namespace perivane::app
