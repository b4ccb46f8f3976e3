// A desktop's tray and notification daemon, standing in on a private session bus for tests:
// it owns org.kde.StatusNotifierWatcher and org.freedesktop.Notifications and acts on one JSON
// command per line of standard input, answering each with one JSON line on standard output.
// With --logind it also owns org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS,
// a private one in tests); --notifications-hang makes the daemon take calls and never answer.
//
//   fake-desktop [--no-watcher] [--no-host] [--no-notifications] [--notifications-hang]
//                [--logind]
//
// Commands ({"cmd": ...}):
//   items                          {"items": [...], "registrations": n}
//   properties {item}              the item's properties; each IconPixmap as size and a hash
//   activate {item, x?, y?}        calls the item's Activate
//   menu {item}                    {"entries": [{"id", "label"}, ...]} of the item's menu
//   click {item, label}            sends "clicked" to the menu entry with that label
//   vanish / appear                the watcher leaves the bus / comes (back)
//   host {registered}              a tray host registers or leaves
//   notifications                  {"notifications": [...]} every Notify call so far
//   invoke {id, action}            emits ActionInvoked     close {id, reason}  NotificationClosed
//   token {id, token}              emits ActivationToken
//   vanish-notifications / appear-notifications
//                                  the notification daemon leaves the bus / comes (back)
//   capabilities {list}            what the daemon's GetCapabilities answers from now on
//                                  {"calls": n} how often it was asked so far
//   sleep {start}                  emits logind's PrepareForSleep(start) (with --logind)
//   quit
// Every answer has "ok"; a failure has "error" too. The first line, {"ready": true, ...}, is
// written once the names are owned.
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>

#include "logind.hpp"
#include "notifications.hpp"
#include "watcher.hpp"

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr int kCallTimeoutMs = 10'000;

QJsonArray pixmaps(const QDBusArgument& argument) {
  QJsonArray list;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> data;
    argument.endStructure();
    list.append(QJsonObject{
        {"width", width},
        {"height", height},
        {"bytes", data.size()},
        {"sha256", QString(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())}});
  }
  argument.endArray();
  return list;
}

QJsonObject toolTip(const QDBusArgument& argument) {
  QString iconName;
  QString title;
  QString text;
  argument.beginStructure();
  argument >> iconName;
  const QJsonArray icons = pixmaps(argument);
  argument >> title >> text;
  argument.endStructure();
  return {{"iconName", iconName}, {"icons", icons}, {"title", title}, {"text", text}};
}

void menuEntries(const QDBusArgument& argument, QJsonArray& entries) {
  int id = 0;
  QVariantMap properties;
  QVariantList children;
  argument.beginStructure();
  argument >> id >> properties >> children;
  argument.endStructure();
  if (properties.contains("label")) {
    entries.append(QJsonObject{{"id", id},
                               {"label", properties.value("label").toString()},
                               {"visible", properties.value("visible", true).toBool()},
                               {"enabled", properties.value("enabled", true).toBool()}});
  }
  for (const QVariant& child : children) {
    const QDBusVariant wrapped = child.value<QDBusVariant>();
    const QVariant inner = wrapped.variant().isValid() ? wrapped.variant() : child;
    menuEntries(inner.value<QDBusArgument>(), entries);
  }
}

class Desktop final : public QObject {
 public:
  Desktop(bool watcherUp, bool hostUp, bool notificationsUp, bool notificationsHang, bool logind)
      : bus_(QDBusConnection::sessionBus()), watcher_(hostUp) {
    if (watcherUp) appear();
    notifications_.setHanging(notificationsHang);
    if (notificationsUp) appearNotifications();
    bool logindUp = false;
    if (logind) {
      QDBusConnection system = QDBusConnection::systemBus();
      logindUp = system.isConnected() &&
                 system.registerObject(kLogindPath, &logind_, QDBusConnection::ExportAllSignals) &&
                 system.registerService(kLogindName);
    }
    reply(QJsonObject{{"ready", true},
                      {"watcher", watcherUp},
                      {"notifications", notificationsUp},
                      {"logind", logindUp},
                      {"bus", bus_.baseService()}});
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input_, &QSocketNotifier::activated, this, [this] { readInput(); });
  }

 private:
  void appear() {
    bus_.registerObject(kWatcherPath, &watcher_,
                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                            QDBusConnection::ExportAllProperties);
    bus_.registerService(kWatcherName);
  }

  void appearNotifications() {
    bus_.registerObject(kNotificationsPath, &notifications_,
                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    bus_.registerService(kNotificationsName);
  }

  void vanishNotifications() {
    bus_.unregisterService(kNotificationsName);
    bus_.unregisterObject(kNotificationsPath);
  }

  void vanish() {
    bus_.unregisterService(kWatcherName);
    bus_.unregisterObject(kWatcherPath);
    watcher_.clear();
  }

  void readInput() {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      // The test is gone.
      QCoreApplication::quit();
      return;
    }
    pending_.append(chunk, got);
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
      const QByteArray line = pending_.left(end);
      pending_.remove(0, end + 1);
      if (!line.trimmed().isEmpty()) handle(line);
    }
  }

  static void reply(const QJsonObject& answer) {
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
  }

  static QJsonObject failure(const QString& error) { return {{"ok", false}, {"error", error}}; }

  QDBusMessage call(const QString& item, const QString& interface, const QString& method,
                    const QVariantList& arguments) {
    const qsizetype slash = item.indexOf('/');
    if (slash <= 0) {
      return QDBusMessage::createError("fake.desktop.BadItem", "no such item: " + item);
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), interface, method);
    message.setArguments(arguments);
    return bus_.call(message, QDBus::Block, kCallTimeoutMs);
  }

  QJsonObject properties(const QString& item) {
    const QDBusMessage answer = call(item, "org.freedesktop.DBus.Properties", "GetAll",
                                     {QString("org.kde.StatusNotifierItem")});
    if (answer.type() != QDBusMessage::ReplyMessage) return failure(answer.errorMessage());
    const QVariantMap values =
        qdbus_cast<QVariantMap>(answer.arguments().value(0).value<QDBusArgument>());
    QJsonObject result{{"ok", true}};
    for (auto it = values.begin(); it != values.end(); ++it) {
      const QVariant& value = it.value();
      if (it.key() == "IconPixmap" || it.key() == "AttentionIconPixmap" ||
          it.key() == "OverlayIconPixmap") {
        result.insert(it.key(), pixmaps(value.value<QDBusArgument>()));
      } else if (it.key() == "ToolTip") {
        result.insert(it.key(), toolTip(value.value<QDBusArgument>()));
      } else if (value.canConvert<QDBusObjectPath>() &&
                 value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        result.insert(it.key(), value.value<QDBusObjectPath>().path());
      } else {
        result.insert(it.key(), QJsonValue::fromVariant(value));
      }
    }
    return result;
  }

  QJsonObject menu(const QString& item, QJsonArray& entries) {
    const QJsonObject props = properties(item);
    if (!props.value("ok").toBool()) return props;
    const QString path = props.value("Menu").toString();
    const qsizetype slash = item.indexOf('/');
    QDBusMessage message = QDBusMessage::createMethodCall(item.left(slash), path,
                                                          "com.canonical.dbusmenu", "GetLayout");
    message << 0 << -1 << QStringList();
    const QDBusMessage answer = bus_.call(message, QDBus::Block, kCallTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) return failure(answer.errorMessage());
    menuEntries(answer.arguments().value(1).value<QDBusArgument>(), entries);
    return {{"ok", true}, {"entries", entries}, {"path", path}};
  }

  void handle(const QByteArray& line) {
    const QJsonObject command = QJsonDocument::fromJson(line).object();
    const QString name = command.value("cmd").toString();
    const QString item = command.value("item").toString();
    if (name == "items") {
      reply({{"ok", true},
             {"items", QJsonArray::fromStringList(watcher_.items())},
             {"registrations", watcher_.registrations()}});
    } else if (name == "properties") {
      reply(properties(item));
    } else if (name == "activate") {
      const QDBusMessage answer = call(item, "org.kde.StatusNotifierItem", "Activate",
                                       {command.value("x").toInt(), command.value("y").toInt()});
      reply(answer.type() == QDBusMessage::ReplyMessage ? QJsonObject{{"ok", true}}
                                                        : failure(answer.errorMessage()));
    } else if (name == "menu") {
      QJsonArray entries;
      reply(menu(item, entries));
    } else if (name == "click") {
      QJsonArray entries;
      const QJsonObject listed = menu(item, entries);
      if (!listed.value("ok").toBool()) return reply(listed);
      for (const QJsonValue& entry : entries) {
        if (entry.toObject().value("label").toString() != command.value("label").toString()) {
          continue;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(item.left(item.indexOf('/')),
                                                              listed.value("path").toString(),
                                                              "com.canonical.dbusmenu", "Event");
        message << entry.toObject().value("id").toInt() << QString("clicked")
                << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        const QDBusMessage answer = bus_.call(message, QDBus::Block, kCallTimeoutMs);
        return reply(answer.type() == QDBusMessage::ReplyMessage ? QJsonObject{{"ok", true}}
                                                                 : failure(answer.errorMessage()));
      }
      reply(failure("no such menu entry"));
    } else if (name == "vanish") {
      vanish();
      reply({{"ok", true}});
    } else if (name == "appear") {
      appear();
      reply({{"ok", true}});
    } else if (name == "host") {
      watcher_.setHostRegistered(command.value("registered").toBool());
      reply({{"ok", true}});
    } else if (name == "notifications") {
      reply({{"ok", true}, {"notifications", notifications_.recorded()}});
    } else if (name == "invoke") {
      notifications_.invoke(static_cast<uint>(command.value("id").toInteger()),
                            command.value("action").toString());
      reply({{"ok", true}});
    } else if (name == "close") {
      notifications_.close(static_cast<uint>(command.value("id").toInteger()),
                           static_cast<uint>(command.value("reason").toInt(2)));
      reply({{"ok", true}});
    } else if (name == "token") {
      notifications_.token(static_cast<uint>(command.value("id").toInteger()),
                           command.value("token").toString());
      reply({{"ok", true}});
    } else if (name == "vanish-notifications") {
      vanishNotifications();
      reply({{"ok", true}});
    } else if (name == "appear-notifications") {
      appearNotifications();
      reply({{"ok", true}});
    } else if (name == "capabilities") {
      const int calls = notifications_.capabilityCalls();
      if (command.contains("list")) {
        notifications_.setCapabilities(command.value("list").toVariant().toStringList());
      }
      reply({{"ok", true}, {"calls", calls}});
    } else if (name == "sleep") {
      logind_.prepareForSleep(command.value("start").toBool());
      reply({{"ok", true}});
    } else if (name == "quit") {
      reply({{"ok", true}});
      QCoreApplication::quit();
    } else {
      reply(failure("unknown command: " + name));
    }
  }

  QDBusConnection bus_;
  Watcher watcher_;
  Notifications notifications_;
  Logind logind_;
  QSocketNotifier* input_ = nullptr;
  QByteArray pending_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (!QDBusConnection::sessionBus().isConnected()) {
    std::fprintf(stderr, "fake-desktop: no session bus\n");
    return 1;
  }
  Desktop desktop(!arguments.contains("--no-watcher"), !arguments.contains("--no-host"),
                  !arguments.contains("--no-notifications"),
                  arguments.contains("--notifications-hang"), arguments.contains("--logind"));
  return QCoreApplication::exec();
}
