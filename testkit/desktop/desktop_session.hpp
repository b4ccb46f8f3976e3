#pragma once

// A private desktop for tests: its own runtime folder, an X server (Xvfb, on a display it picks
// itself) and a session bus, announced to this process and its children through the usual
// variables. Everything started here is stopped by process id on destruction.

#include <memory>
#include <string>

#include "testkit/base/scoped_env.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/desktop/x_server.hpp"
#include "testkit/process/child.hpp"

namespace perivane::testing {

class DesktopSession {
 public:
  struct Options {
    // Start Xvfb; without it there is no display at all.
    bool display = true;
    // Let the bus start the services installed on the machine when they are called (the
    // accessibility bus needs this). Without it only the programs a test starts are on the bus.
    bool busActivation = true;
    // Start the X server and the bus in process groups of their own: a Ctrl+C typed at the
    // terminal then reaches only the program that started them, which stops them in order
    // (services the bus started are found through the bus, which must still be there).
    bool ownGroups = false;
    // The X screen, as Xvfb takes it: width x height x depth.
    std::string screen = "1280x1024x24";
  };

  DesktopSession() : DesktopSession(Options{}) {}
  explicit DesktopSession(Options options);
  virtual ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& runtime() const { return runtime_.path(); }
  const std::string& address() const { return address_; }
  const std::string& display() const { return display_; }

 protected:
  void stopBus() { bus_.stop(); }

 private:
  TempDir runtime_;
  ScopedEnv runtimeEnv_, gsettingsEnv_, displayEnv_, busEnv_, atBusEnv_;
  std::unique_ptr<XServer> xvfb_;
  Child bus_;
  std::string address_;
  std::string display_;
};

}  // namespace perivane::testing
