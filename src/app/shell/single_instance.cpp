#include "app/shell/single_instance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaType>

namespace perivane::app {
namespace {

constexpr const char* kTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";
// How long a second launch waits for the running instance to answer its activation, and for the
// bus to answer a request for the name.
constexpr int kActivateTimeoutMs = 10'000;
constexpr int kBusTimeoutMs = 5'000;
constexpr const char* kNoAnswerPrefix = "실행 중인 Perivane이 응답하지 않습니다: ";
constexpr const char* kTenSecondsText = "10초 안에 답이 없습니다";
constexpr const char* kBusFailedPrefix = "세션 버스에 Perivane을 등록하지 못했습니다: ";
constexpr const char* kBusSilentText = "세션 버스가 5초 안에 답하지 않습니다";

bool timedOut(const QDBusError& error) {
  return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
         error.type() == QDBusError::TimedOut;
}

// Qt's and the bus's descriptions are English: the user reads the error's name instead.
QString describe(const QDBusError& error, const char* timeoutText) {
  if (timedOut(error)) return QString::fromUtf8(timeoutText);
  return error.name().isEmpty() ? QStringLiteral("?") : error.name();
}
// A running instance that ends between our request for the name and our activation leaves the
// name free again: a few rounds settle any such race.
constexpr int kClaimRounds = 5;

QString textValue(const QVariantMap& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || it->metaType().id() != QMetaType::QString) return {};
  const QString value = it->toString();
  return value.size() <= kActivationTokenLimit ? value : QString();
}

}  // namespace

ActivationRequest activationFrom(const QVariantMap& platformData) {
  return {textValue(platformData, kTokenKey), textValue(platformData, kStartupIdKey).toUtf8()};
}

QVariantMap platformDataOfThisLaunch() {
  QVariantMap data;
  if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty()) {
    data.insert(kTokenKey, token);
  }
  if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty()) {
    data.insert(kStartupIdKey, id);
  }
  return data;
}

ApplicationAdaptor::ApplicationAdaptor(SingleInstance* owner)
    : QDBusAbstractAdaptor(owner), owner_(owner) {}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) {
  Q_EMIT owner_->activated(activationFrom(platformData));
}

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap& platformData) {
  Q_EMIT owner_->activated(activationFrom(platformData));
}

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&,
                                        const QVariantMap& platformData) {
  Q_EMIT owner_->activated(activationFrom(platformData));
}

StatusAdaptor::StatusAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

QString StatusAdaptor::Status() {
  if (!owner_->status()) {
    sendErrorReply(QStringLiteral("io.perivane.Perivane.Error.Starting"),
                   QStringLiteral("Perivane이 아직 시작 중입니다"));
    return {};
  }
  return owner_->status()();
}

SingleInstance::SingleInstance() : statusAdaptor_(new StatusAdaptor(this)) {
  new ApplicationAdaptor(this);
}

void SingleInstance::publishStatus(const QString& status) {
  if (registered_) Q_EMIT statusAdaptor_->Changed(status);
}

SingleInstance::~SingleInstance() {
  if (registered_) QDBusConnection::sessionBus().unregisterObject(kInstancePath);
}

SingleInstance::Outcome SingleInstance::claim(const QVariantMap& platformData, QString& failure) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Outcome::noBus;
  registered_ = bus.registerObject(kInstancePath, this, QDBusConnection::ExportAdaptors);
  bus.interface()->setTimeout(kBusTimeoutMs);
  for (int round = 0; round < kClaimRounds; ++round) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(kInstanceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
      failure = QString::fromUtf8(kBusFailedPrefix) + describe(reply.error(), kBusSilentText);
      return Outcome::failed;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) return Outcome::owner;

    QDBusMessage call = QDBusMessage::createMethodCall(kInstanceName, kInstancePath,
                                                       kApplicationInterface, "Activate");
    call << platformData;
    const QDBusMessage answer = bus.call(call, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) return Outcome::handedOver;
    const QString error = answer.errorName();
    if (error == QDBusError::errorString(QDBusError::ServiceUnknown) ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
      continue;  // the owner is gone; ask for the name again
    }
    failure = QString::fromUtf8(kNoAnswerPrefix) + describe(QDBusError(answer), kTenSecondsText);
    return Outcome::failed;
  }
  failure =
      QString::fromUtf8(kNoAnswerPrefix) + QDBusError::errorString(QDBusError::ServiceUnknown);
  return Outcome::failed;
}

}  // namespace perivane::app
