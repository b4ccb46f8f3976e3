#pragma once

// A private system bus for a test: a second dbus-daemon of type "system" in a folder of its own,
// announced through DBUS_SYSTEM_BUS_ADDRESS for the scope (to this process and the programs it
// starts). Nothing answers on it but what the test starts; the daemon is stopped by process id.

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "testkit/base/test_support.hpp"
#include "testkit/desktop/bus_config.hpp"
#include "testkit/process/child.hpp"

namespace perivane::testing {

class SystemBus {
 public:
  SystemBus() : addressEnv_("DBUS_SYSTEM_BUS_ADDRESS", nullptr) {
    const std::string config = folder_ / "system.conf";
    writeFile(config, privateBusConfig("system", folder_ / "system_bus_socket"));
    ChildOptions options;
    options.report = Stream::pipe();
    options.grace = std::chrono::seconds(3);
    daemon_ = Child(
        {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3", "--config-file=" + config},
        options);
    address_ = daemon_.readLine(std::chrono::seconds(10), nullptr, 3);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  const std::string& address() const { return address_; }

 private:
  TempDir folder_;
  ScopedEnv addressEnv_;  // restores the variable after the daemon is gone
  Child daemon_;
  std::string address_;
};

// A system bus address where nothing listens.
inline std::string missingSystemBus(const TempDir& folder) {
  return "unix:path=" + (folder / "no-system-bus");
}

}  // namespace perivane::testing
