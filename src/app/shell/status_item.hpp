#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <chrono>
#include <memory>

#include "app/shell/tray_host.hpp"
#include "ui/texts.hpp"
#include "ui/tray_view.hpp"

namespace perivane::app {

inline constexpr const char* kStatusToolTip = ui::text::kTrayTitle;

// The tray item: the shield picture that follows automatic control, with a badge while stopped
// tasks wait for a reset or a reading is stale; the tooltip with the readings; and the click
// that shows or hides the window. The item itself is created only once its tray host is
// known (see TrayHost); until then the picture is remembered and the item is unreachable.
class StatusItem final : public QObject {
  Q_OBJECT

 public:
  explicit StatusItem(std::chrono::milliseconds hostWait, QObject* parent = nullptr);
  ~StatusItem() override;

  void start();
  bool controlOn() const { return controlOn_; }
  // The picture, its badge and the tooltip. Only what changed goes to the tray.
  void show(const ui::TrayView& view);
  ui::Badge badge() const { return badge_; }
  const QString& toolTip() const { return toolTip_; }
  // Whether a tray shows the item now, so that the window can be found again after hiding it.
  bool reachable() const;
  // Takes the item off the tray (at quit, before the engine winds down).
  void hide();

 Q_SIGNALS:
  void clicked();
  void openRequested();
  void quitRequested();
  void reachableChanged(bool reachable);
  void stillWaitingForHost();

 private:
  void create();
  const QIcon& picture() const;

  TrayHost host_;
  QIcon off_;
  QIcon on_;
  // [control on][badge]: the badged pictures, drawn when first needed.
  mutable QIcon badged_[2][3];
  bool controlOn_ = false;
  ui::Badge badge_ = ui::Badge::none;
  QString toolTip_ = QString::fromUtf8(kStatusToolTip);
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace perivane::app
