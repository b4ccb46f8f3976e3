#include "app/shell/status_query.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/mode.hpp"
#include "app/shell/single_instance.hpp"

namespace perivane::app {
namespace {

// A session bus that accepts the connection but never answers would hold the call longer than
// its own deadline: past this, the process says so and ends, whatever it is waiting for.
constexpr unsigned kBackstopSeconds = 4;
constexpr unsigned kBackstopMarginSeconds = 2;

void backstop(int) {
  static const char line[] = "세션 버스가 응답하지 않아 실행 중인 Perivane에 물을 수 없습니다\n";
  const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
  (void)written;
  ::_exit(1);
}

int fail(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  return 1;
}

// Whatever answers under the name must give one JSON object; it is printed as one line, as it
// came unless it spreads over several lines.
std::optional<QByteArray> statusLine(const QString& status) {
  const QByteArray text = status.toUtf8();
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
  if (parsed.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  QByteArray line =
      text.contains('\n') || text.contains('\r') ? document.toJson(QJsonDocument::Compact) : text;
  line += '\n';
  return line;
}

// Writes one line; the exit status. A bar that reads nothing, or a full disk, must not take the
// silence for a status.
int print(const QByteArray& line) {
  const std::size_t size = static_cast<std::size_t>(line.size());
  errno = 0;
  if (std::fwrite(line.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s%s\n", kStatusWriteFailedPrefix, std::strerror(error));
    return 1;
  }
  return 0;
}

// Asks and prints; the exit status. `printed` receives the line.
int ask(QDBusConnection& bus, QByteArray* printed = nullptr) {
  // Connected, however long that took on a loaded machine: the call has its whole deadline, and
  // the backstop comes well after it.
  ::alarm(kStatusDeadlineMs / 1000 + kBackstopMarginSeconds);

  QDBusMessage call =
      QDBusMessage::createMethodCall(kInstanceName, kInstancePath, kStatusInterface, "Status");
  // Only a running instance answers: the bus must not start one to ask.
  call.setAutoStartService(false);
  const QDBusMessage answer = bus.call(call, QDBus::Block, kStatusDeadlineMs);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    const QString error = answer.errorName();
    if (error == QDBusError::errorString(QDBusError::ServiceUnknown) ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
      return fail(kStatusNoInstanceMessage);
    }
    if (error == QDBusError::errorString(QDBusError::NoReply) ||
        error == QDBusError::errorString(QDBusError::Timeout)) {
      return fail(kStatusNoAnswerMessage);
    }
    return fail(QString::fromUtf8(kStatusFailedPrefix) +
                (answer.errorMessage().isEmpty() ? error : answer.errorMessage()));
  }
  const QVariantList arguments = answer.arguments();
  if (answer.type() != QDBusMessage::ReplyMessage || arguments.size() != 1 ||
      arguments[0].metaType().id() != QMetaType::QString) {
    return fail(kStatusGarbledMessage);
  }
  const auto line = statusLine(arguments[0].toString());
  if (!line) return fail(kStatusGarbledMessage);
  if (printed != nullptr) *printed = *line;
  return print(*line);
}

}  // namespace

// Prints every status the instance publishes that differs from the line before it.
class StatusFollower final : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void changed(const QString& status) {
    const auto line = statusLine(status);
    if (!line || *line == last_) return;
    last_ = *line;
    if (print(*line) != 0) QCoreApplication::exit(1);
  }

 public:
  void printed(QByteArray line) { last_ = std::move(line); }

 private:
  QByteArray last_;
};

namespace {

// The first answer, then every change, until the instance ends (0) or the output fails (1).
int follow(QDBusConnection& bus) {
  // A bar that went away ends this process through a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  StatusFollower follower;
  // Subscribed before the first answer, so that no change falls between the two; only the
  // instance that owns the name is heard.
  bus.connect(kInstanceName, kInstancePath, kStatusInterface, "Changed", &follower,
              SLOT(changed(QString)));
  QDBusServiceWatcher watcher(kInstanceName, bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [] {
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  QByteArray first;
  if (const int code = ask(bus, &first); code != 0) return code;
  // A change that equals the first answer is not repeated.
  follower.printed(std::move(first));
  ::alarm(0);
  return QCoreApplication::exec();
}

}  // namespace

int runStatusQuery(int argc, char** argv) {
  // Without an output the bus connection would take its place, and the answer would go to it.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    std::fprintf(stderr, "%s%s\n", kStatusWriteFailedPrefix, std::strerror(EBADF));
    std::fflush(stderr);
    ::_exit(1);
  }
  struct sigaction action {};
  action.sa_handler = backstop;
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(kBackstopSeconds);

  const std::vector<std::string> arguments(argv, argv + argc);
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  const int code = !bus.isConnected()           ? fail(kStatusNoBusMessage)
                   : followRequested(arguments) ? follow(bus)
                                                : ask(bus);
  // The query holds nothing that needs an orderly end. Qt's own teardown would race with the bus
  // thread, which may still be taking a late answer or a signal of the bus, and write warnings
  // after our one line; ending here keeps the output to that line.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace perivane::app

#include "status_query.moc"
