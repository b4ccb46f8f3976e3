#include "notifications.hpp"

#include <QJsonObject>

uint Notifications::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                           const QString& summary, const QString& body, const QStringList& actions,
                           const QVariantMap& hints, int expireTimeout) {
  const uint id = replacesId != 0 ? replacesId : next_++;
  QJsonObject hintValues;
  for (auto it = hints.begin(); it != hints.end(); ++it) {
    // A byte (the urgency) as its number, not as a character.
    const QVariant& value = it.value();
    hintValues.insert(it.key(), value.metaType().id() == QMetaType::UChar
                                    ? QJsonValue(value.toInt())
                                    : QJsonValue::fromVariant(value));
  }
  recorded_.append(QJsonObject{{"id", static_cast<qint64>(id)},
                               {"appName", appName},
                               {"replacesId", static_cast<qint64>(replacesId)},
                               {"appIcon", appIcon},
                               {"summary", summary},
                               {"body", body},
                               {"actions", QJsonArray::fromStringList(actions)},
                               {"hints", hintValues},
                               {"expireTimeout", expireTimeout}});
  // The caller's reply is never sent: its call waits until its own time-out.
  if (hanging_ && calledFromDBus()) setDelayedReply(true);
  return id;
}

void Notifications::CloseNotification(uint id) {
  // 3: closed by a call to CloseNotification.
  Q_EMIT NotificationClosed(id, 3);
}

QStringList Notifications::GetCapabilities() {
  ++capabilityCalls_;
  return capabilities_;
}

QString Notifications::GetServerInformation(QString& vendor, QString& version,
                                            QString& specVersion) {
  vendor = "Perivane tests";
  version = "1";
  specVersion = "1.2";
  return "fake-desktop";
}
