#include "app/shell/status_item.hpp"

#include <QCoreApplication>

#include "app/shell/icons.hpp"

namespace perivane::app {

StatusItem::StatusItem(std::chrono::milliseconds hostWait, QObject* parent)
    : QObject(parent), host_(hostWait) {
  registerIcons();
  off_ = QIcon(kShieldIcon);
  on_ = QIcon(kCheckmarkShieldIcon);
  connect(&host_, &TrayHost::found, this, [this] { create(); });
  connect(&host_, &TrayHost::presenceChanged, this, &StatusItem::reachableChanged);
  connect(&host_, &TrayHost::stillWaiting, this, &StatusItem::stillWaitingForHost);
}

StatusItem::~StatusItem() = default;

void StatusItem::start() {
  host_.start();
}

void StatusItem::show(const ui::TrayView& view) {
  const bool pictureChanged = view.controlOn != controlOn_ || view.badge != badge_;
  controlOn_ = view.controlOn;
  badge_ = view.badge;
  const QString toolTip = QString::fromStdString(view.toolTip);
  const bool toolTipChanged = toolTip != toolTip_;
  toolTip_ = toolTip;
  if (!icon_) return;
  if (pictureChanged) icon_->setIcon(picture());
  if (toolTipChanged) icon_->setToolTip(toolTip_);
}

const QIcon& StatusItem::picture() const {
  if (badge_ == ui::Badge::none) return controlOn_ ? on_ : off_;
  QIcon& badged = badged_[controlOn_ ? 1 : 0][static_cast<int>(badge_)];
  if (badged.isNull()) {
    badged = badgedIcon(controlOn_ ? kCheckmarkShieldIcon : kShieldIcon,
                        badge_ == ui::Badge::waiting ? kWaitingBadge : kStaleBadge);
  }
  return badged;
}

bool StatusItem::reachable() const {
  return icon_ != nullptr && host_.present();
}

void StatusItem::hide() {
  if (icon_) icon_->hide();
}

void StatusItem::create() {
  if (icon_) return;
  // The secondary click of a tray item opens its menu on Linux desktops; it offers the window
  // and the way out.
  menu_ = std::make_unique<QMenu>();
  connect(menu_->addAction(QCoreApplication::applicationName()), &QAction::triggered, this,
          &StatusItem::openRequested);
  connect(menu_->addAction(QString::fromUtf8(ui::text::kQuit)), &QAction::triggered, this,
          &StatusItem::quitRequested);
  icon_ = std::make_unique<QSystemTrayIcon>(picture());
  icon_->setToolTip(toolTip_);
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) Q_EMIT clicked();
          });
  icon_->show();
  Q_EMIT reachableChanged(reachable());
}

}  // namespace perivane::app
