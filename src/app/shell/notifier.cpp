#include "app/shell/notifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

#include "app/shell/single_instance.hpp"
#include "engine/guard_model.hpp"
#include "ui/texts.hpp"

namespace perivane::app {
namespace {

constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The icon the package installs (data/icons/perivane.svg).
constexpr const char* kIconName = "perivane";
constexpr std::size_t kIdsKept = 32;

}  // namespace

Notifier::Notifier(engine::GuardModel& model, QObject* parent) : QObject(parent), model_(model) {
  observer_ = model_.observeNotices([this](const engine::Notice& notice) {
    if (auto view =
            ui::notificationFor(notice, model_.prefs().notifications, formats_, model_.now())) {
      show(*view);
    }
  });
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Any daemon that owns the name now or later; clicks on notifications of other programs carry
  // ids that are not ours.
  bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "ActionInvoked",
              this, SLOT(actionInvoked(uint, QString)));
  bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "ActivationToken",
              this, SLOT(activationToken(uint, QString)));
  bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
              "NotificationClosed", this, SLOT(closed(uint, uint)));
}

Notifier::~Notifier() {
  model_.unobserveNotices(observer_);
}

void Notifier::show(const ui::NotificationView& view) {
  switch (markup_) {
    case Markup::read:
    case Markup::plain:
      send(view);
      return;
    case Markup::asking:
      waiting_.push_back(view);
      return;
    case Markup::unknown:
      waiting_.push_back(view);
      askCapabilities();
      return;
  }
}

void Notifier::askCapabilities() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    waiting_.clear();
    return;
  }
  markup_ = Markup::asking;
  const QDBusMessage call = QDBusMessage::createMethodCall(
      kNotificationsService, kNotificationsPath, kNotificationsInterface, "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNotifyTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
    self->deleteLater();
    const QDBusPendingReply<QStringList> reply = *self;
    // No daemon to ask (or one that does not answer this): plain text, and the next
    // notification asks again.
    if (reply.isError()) {
      markup_ = Markup::plain;
    } else {
      markup_ =
          reply.value().contains(QStringLiteral("body-markup")) ? Markup::read : Markup::plain;
    }
    std::vector<ui::NotificationView> waiting;
    waiting.swap(waiting_);
    for (const ui::NotificationView& view : waiting) send(view);
    if (reply.isError()) markup_ = Markup::unknown;
  });
}

void Notifier::send(const ui::NotificationView& view) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                     kNotificationsInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString(kInstanceName));
  hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(view.critical ? 2 : 1)));
  const std::string body = markup_ == Markup::read ? ui::bodyMarkup(view.body) : view.body;
  call << QString(ui::text::kNotificationApp) << 0u << QString(kIconName)
       << QString::fromStdString(view.summary) << QString::fromStdString(body)
       << QStringList{kOpenActionKey, QString::fromUtf8(ui::text::kOpenAction)} << hints
       << static_cast<int>(-1);
  ++sent_;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNotifyTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
    self->deleteLater();
    const QDBusPendingReply<uint> reply = *self;
    // No daemon, a daemon that failed or never answered: the notification is simply not shown.
    if (!reply.isError()) answered(reply.value());
  });
}

void Notifier::answered(uint id) {
  ids_.push_back(id);
  while (ids_.size() > kIdsKept) {
    tokens_.erase(ids_.front());
    ids_.pop_front();
  }
}

void Notifier::actionInvoked(uint id, const QString& key) {
  if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) return;
  if (key != QLatin1String(kOpenActionKey) && key != QLatin1String("default")) return;
  ActivationRequest request;
  if (auto it = tokens_.find(id); it != tokens_.end()) request.activationToken = it->second;
  Q_EMIT openRequested(request);
}

void Notifier::activationToken(uint id, const QString& token) {
  // Sent just before ActionInvoked by daemons that let the clicked program take the focus.
  if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) return;
  if (token.size() <= 1024) tokens_[id] = token;
}

void Notifier::closed(uint id, uint) {
  tokens_.erase(id);
}

}  // namespace perivane::app
