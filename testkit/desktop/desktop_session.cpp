/*
 * Sets up the private environment first, then the optional X server, then the bus, so the bus and
 * the services it starts inherit the new runtime folder and display. The addresses the servers
 * choose are read back from them and exported.
 */
#include "testkit/desktop/desktop_session.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "testkit/base/files.hpp"
#include "testkit/desktop/bus_config.hpp"

namespace perivane::testing {

DesktopSession::DesktopSession(Options options)
    : runtimeEnv_("XDG_RUNTIME_DIR", runtime_.path().c_str()),
      gsettingsEnv_("GSETTINGS_BACKEND", "memory"),
      displayEnv_("DISPLAY", nullptr),
      busEnv_("DBUS_SESSION_BUS_ADDRESS", nullptr),
      atBusEnv_("AT_SPI_BUS_ADDRESS", nullptr) {
  ::chmod(runtime_.path().c_str(), 0700);
  if (options.display) {
    xvfb_ = std::make_unique<XServer>(options.ownGroups, options.screen);
    display_ = xvfb_->display();
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  // The daemon prints its address on descriptor 3, the report pipe read below.
  std::vector<std::string> bus{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3"};
  if (options.busActivation) {
    bus.push_back("--session");
    bus.push_back("--address=unix:path=" + runtime_.path() + "/bus");
  } else {
    const std::string config = runtime_.path() + "/bus.conf";
    writeFile(config, privateBusConfig("session", runtime_.path() + "/bus"));
    bus.push_back("--config-file=" + config);
  }
  ChildOptions busOptions;
  busOptions.report = Stream::pipe();
  busOptions.wholeGroup = options.ownGroups;
  busOptions.grace = std::chrono::seconds(3);
  bus_ = Child(bus, busOptions);
  // Waiting for this line also makes sure the bus is listening before anyone is given its address.
  address_ = bus_.readLine(std::chrono::seconds(10), nullptr, 3);
  bus_.closePipe(3);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

DesktopSession::~DesktopSession() {
  // The bus goes before the X server, so the display outlives it.
  bus_.stop();
  xvfb_.reset();
}

}  // namespace perivane::testing
