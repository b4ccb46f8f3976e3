#include "app/bus_pump.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace perivane::app {
namespace {

std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

BusConnection::BusConnection(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return;
  }
  bus_ = bus;
}

BusConnection::~BusConnection() {
  // Closed without flushing: a bus that does not read must not hold the end up.
  if (bus_ != nullptr) sd_bus_close_unref(bus_);
}

BusConnection::Pumped BusConnection::pump(
    const std::function<bool()>& done,
    std::optional<std::chrono::steady_clock::time_point> deadline, int stopFd) {
  if (bus_ == nullptr) return Pumped::failed;
  for (;;) {
    for (;;) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return Pumped::failed;
      if (done()) return Pumped::done;
      if (processed == 0) break;
    }
    long long wait = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Pumped::deadline;
      wait = left.count();
    }
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(bus_, &due) >= 0 && due != UINT64_MAX) {
      const std::uint64_t now = monotonicMicroseconds();
      const long long busWait = due > now ? static_cast<long long>((due - now + 999) / 1000) : 0;
      wait = wait < 0 ? busWait : std::min(wait, busWait);
    }
    const int fd = sd_bus_get_fd(bus_);
    const int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) return Pumped::failed;
    pollfd ready[] = {{fd, static_cast<short>(events), 0}, {stopFd, POLLIN, 0}};
    const int count = stopFd >= 0 ? 2 : 1;
    if (::poll(ready, count, static_cast<int>(std::min<long long>(wait, 60'000))) < 0 &&
        errno != EINTR) {
      return Pumped::failed;
    }
    if (count == 2 && ready[1].revents != 0) return Pumped::stopped;
  }
}

BusAnswer probeBus(const std::string& address, std::chrono::milliseconds within) {
  BusConnection connection(address);
  if (!connection.connected()) return BusAnswer::absent;
  // Any answer, an error included, shows a daemon that reads and writes.
  bool came = false;
  const auto answered = [](sd_bus_message*, void* data, sd_bus_error*) {
    *static_cast<bool*>(data) = true;
    return 0;
  };
  if (sd_bus_call_method_async(connection.get(), nullptr, "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", answered,
                               &came, "") < 0) {
    return BusAnswer::absent;
  }
  const auto pumped =
      connection.pump([&] { return came; }, std::chrono::steady_clock::now() + within, -1);
  if (pumped == BusConnection::Pumped::done) return BusAnswer::answers;
  // A socket whose listener is gone refuses the connection, which shows as a failed connection
  // once the connect has been tried.
  return pumped == BusConnection::Pumped::failed ? BusAnswer::absent : BusAnswer::silent;
}

}  // namespace perivane::app
