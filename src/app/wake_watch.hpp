#pragma once

#include <functional>
#include <string>
#include <thread>

namespace perivane::app {

// Where the system bus is when DBUS_SYSTEM_BUS_ADDRESS does not say.
inline constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
// How long the system bus has to answer before the wake refresh is given up.
inline constexpr int kSystemBusAnswerMs = 5000;

inline constexpr const char* kNoSystemBusLine =
    "절전 해제 후 즉시 갱신 안 함: 시스템 버스에 연결할 수 없습니다";
inline constexpr const char* kNoLogindLine =
    "절전 해제 후 즉시 갱신 안 함: 시스템 버스에 logind가 없습니다";

// Tells when the machine has woken from sleep: logind's PrepareForSleep(false) on the system
// bus, watched on a thread and a connection of its own. A system bus that is missing, or does not
// answer within kSystemBusAnswerMs, or has no logind, is told once (`unavailable`, with the line
// for the event log) and nothing more. Both callbacks run on the watching thread.
class WakeWatch {
 public:
  struct Callbacks {
    std::function<void()> woke;
    std::function<void(const std::string& line)> unavailable;
  };

  WakeWatch(std::string address, Callbacks callbacks);
  // Stops the thread; never waits on the bus.
  ~WakeWatch();
  WakeWatch(const WakeWatch&) = delete;
  WakeWatch& operator=(const WakeWatch&) = delete;

 private:
  void watch(const std::string& address);

  Callbacks callbacks_;
  int stopEvent_ = -1;
  std::thread thread_;
};

// DBUS_SYSTEM_BUS_ADDRESS, else the default place.
std::string systemBusAddress();

}  // namespace perivane::app
