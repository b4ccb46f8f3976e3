#include "app/wake_watch.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "app/bus_pump.hpp"

namespace perivane::app {
namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

}  // namespace

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address : kDefaultSystemBus;
}

WakeWatch::WakeWatch(std::string address, Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this, address = std::move(address)] { watch(address); });
  ::pthread_setname_np(thread_.native_handle(), "perivane.wake");
}

WakeWatch::~WakeWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  thread_.join();
  ::close(stopEvent_);
}

void WakeWatch::watch(const std::string& address) {
  BusConnection bus(address);
  const auto unavailable = [&](const char* line) {
    if (callbacks_.unavailable) callbacks_.unavailable(line);
  };
  if (!bus.connected()) return unavailable(kNoSystemBusLine);

  const auto onSignal = [](sd_bus_message* message, void* data, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read_basic(message, 'b', &sleeping) >= 0 && sleeping == 0) {
      const auto& woke = static_cast<WakeWatch*>(data)->callbacks_.woke;
      if (woke) woke();
    }
    return 0;
  };
  // NameHasOwner's answer, once it has come: whether logind is there.
  std::optional<bool> logind;
  const auto onOwner = [](sd_bus_message* message, void* data, sd_bus_error*) {
    int present = 0;
    auto* answer = static_cast<std::optional<bool>*>(data);
    *answer = !sd_bus_message_is_method_error(message, nullptr) &&
              sd_bus_message_read_basic(message, 'b', &present) >= 0 && present != 0;
    return 0;
  };
  if (sd_bus_match_signal_async(bus.get(), nullptr, kLogindService, kLogindPath, kLogindInterface,
                                "PrepareForSleep", onSignal, nullptr, this) < 0 ||
      sd_bus_call_method_async(bus.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", onOwner, &logind, "s",
                               kLogindService) < 0) {
    return unavailable(kNoSystemBusLine);
  }
  const auto answered = bus.pump(
      [&] { return logind.has_value(); },
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSystemBusAnswerMs), stopEvent_);
  if (answered == BusConnection::Pumped::stopped) return;
  if (answered != BusConnection::Pumped::done) return unavailable(kNoSystemBusLine);
  if (!*logind) unavailable(kNoLogindLine);
  // Watches on (logind may come later) until stopped or the bus goes away.
  bus.pump([] { return false; }, std::nullopt, stopEvent_);
}

}  // namespace perivane::app
