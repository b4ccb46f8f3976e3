#include "app/shell/application.hpp"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/bus_pump.hpp"
#include "app/shell/app_delegate.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/single_instance.hpp"
#include "app/termination.hpp"
#include "claude/atspi/atspi_accessibility.hpp"
#include "core/child_registry.hpp"
#include "core/clock.hpp"
#include "core/data_lock.hpp"
#include "engine/real_connectors.hpp"
#include "engine/state_writer.hpp"

namespace perivane::app {
namespace {

constexpr const char* kNoDisplayMessage =
    "화면에 연결할 수 없어 Perivane을 시작하지 못했습니다 (DISPLAY 또는 WAYLAND_DISPLAY 없음)";
constexpr const char* kSilentSessionBusMessage =
    "세션 버스가 응답하지 않아 Perivane을 시작하지 못했습니다";
// How long the session bus has to answer at start.
constexpr std::chrono::milliseconds kSessionBusAnswer{5000};
// From a request to end (a signal, "종료") to the end of the process, whatever holds the main
// thread; the state writer may take longer to finish a save already handed to it.
constexpr std::chrono::milliseconds kEndDeadline{4000};
// How long the orderly end waits for the worker to leave a connector call.
constexpr double kWorkerGrace = 2.0;

// The end without the main thread, or without waiting for a worker stuck in a peer: the saves
// handed over are written, the children end with the program, and the program ends.
[[noreturn]] void endNow() {
  engine::StateWriter::drainAll(engine::kFlushDeadline);
  killChildGroups(2.0);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

// The session bus as libdbus finds it: the variable, else the runtime folder's socket.
std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::string("unix:path=") + runtime + "/bus";
  }
  return {};
}

bool displayReachable() {
  // Qt ends the process with an abort when it cannot open the display; say why instead.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int runApplication(int argc, char** argv, bool safeMode) {
  return runApplication(argc, argv, safeMode, ApplicationOptions{});
}

int runApplication(int argc, char** argv, bool safeMode, ApplicationOptions options) {
  if (!displayReachable()) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return 1;
  }
  // Installed first, so that a request to end is served in every state from here on.
  Termination termination(kEndDeadline, endNow);
  // A session bus that accepts and never answers would hold QtDBus, and so the whole start, for
  // ever: it is asked once first, on a connection of our own, with a deadline.
  if (const std::string bus = sessionBusAddress();
      !bus.empty() && probeBus(bus, kSessionBusAnswer) == BusAnswer::silent) {
    std::fprintf(stderr, "%s\n", kSilentSessionBusMessage);
    return 1;
  }
  // Qt removes the launch's startup id from the environment when it connects to the display.
  const QVariantMap platformData = platformDataOfThisLaunch();
  // The tray item's title and id come from the application's name.
  QApplication::setApplicationName(kWindowTitle);
  QApplication::setDesktopFileName(kInstanceName);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  registerIcons();
  QApplication::setWindowIcon(QIcon(kApplicationIcon));

  SingleInstance instance;
  QString failure;
  switch (instance.claim(platformData, failure)) {
    case SingleInstance::Outcome::handedOver:
      return 0;
    case SingleInstance::Outcome::failed:
      std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
      return 1;
    case SingleInstance::Outcome::owner:
    case SingleInstance::Outcome::noBus:
      break;
  }

  // One instance per session is not one per user: the data folder's lock decides which instance
  // acts. Held until the process ends, after the engine's last save.
  FolderLock lock(options.model.folder);
  claude::AtspiAccessibility accessibility;
  engine::RealConnectors connectors(accessibility, systemClock());
  AppDelegate::Setup setup;
  setup.model = std::move(options.model);
  setup.model.safeMode = safeMode;
  setup.model.lock = &lock;
  AppDelegate delegate(connectors, std::move(setup));
  QObject::connect(&instance, &SingleInstance::activated, &delegate, &AppDelegate::reopen);
  QObject::connect(&delegate, &AppDelegate::statusJsonChanged, &instance,
                   &SingleInstance::publishStatus);
  // A signal ends the program exactly as "종료" does.
  termination.setAsk([&delegate](int) {
    QMetaObject::invokeMethod(&delegate, &AppDelegate::quit, Qt::QueuedConnection);
  });
  delegate.applicationDidFinishLaunching();
  // `perivane --status` is answered from here on; calls that came earlier wait in the queue.
  instance.setStatus([&delegate] { return delegate.statusJson(); });
  if (options.launched) options.launched(delegate);
  QApplication::exec();
  // However the loop ended, the rest of the end is bounded too.
  termination.request();
  instance.setStatus({});
  if (!delegate.shutDown(kWorkerGrace)) endNow();
  termination.setAsk({});
  return 0;
}

}  // namespace perivane::app
