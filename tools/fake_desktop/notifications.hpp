#pragma once

#include <QDBusContext>
#include <QJsonArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// org.freedesktop.Notifications that records every Notify call and lets the test act as the
// user: invoke an action or close a notification. A hanging one records the calls and never
// answers them, as a stuck daemon would.
class Notifications final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QJsonArray recorded() const { return recorded_; }
  void setHanging(bool hanging) { hanging_ = hanging; }
  void setCapabilities(const QStringList& capabilities) { capabilities_ = capabilities; }
  int capabilityCalls() const { return capabilityCalls_; }
  void invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }
  void close(uint id, uint reason) { Q_EMIT NotificationClosed(id, reason); }
  void token(uint id, const QString& token) { Q_EMIT ActivationToken(id, token); }

 public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);
  QStringList GetCapabilities();
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 Q_SIGNALS:
  void NotificationClosed(uint id, uint reason);
  void ActionInvoked(uint id, const QString& actionKey);
  void ActivationToken(uint id, const QString& activationToken);

 private:
  QJsonArray recorded_;
  uint next_ = 1;
  bool hanging_ = false;
  QStringList capabilities_{"actions", "body"};
  int capabilityCalls_ = 0;
};
