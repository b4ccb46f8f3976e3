#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct sd_bus;

namespace perivane::app {

// A bus connection of the program's own (sd-bus), driven by the one thread that pumps it, so that
// a bus that accepts and then never answers holds up that thread alone, and only until its
// deadline. Qt's D-Bus thread, which the tray and the single instance share, never meets it.
class BusConnection {
 public:
  // Starts connecting (and saying Hello) to `address` without waiting. `connected()` tells
  // whether that could start at all: a missing socket ends it at once.
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool connected() const { return bus_ != nullptr; }
  sd_bus* get() const { return bus_; }

  enum class Pumped { done, deadline, stopped, failed };
  // Handles what the bus sends until `done()` holds, the deadline passes, `stopFd` (when not
  // negative) becomes readable or the connection fails.
  Pumped pump(const std::function<bool()>& done,
              std::optional<std::chrono::steady_clock::time_point> deadline, int stopFd);

 private:
  sd_bus* bus_ = nullptr;
};

// Whether a bus answers at `address` within `within`: a call of its own to the bus daemon
// (GetId) comes back. `absent` when there is nothing to connect to there.
enum class BusAnswer { answers, absent, silent };
BusAnswer probeBus(const std::string& address, std::chrono::milliseconds within);

}  // namespace perivane::app
