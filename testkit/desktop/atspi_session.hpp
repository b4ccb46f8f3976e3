#pragma once

// A private desktop session over the real accessibility bus: the desktop session with the
// accessibility bus switched on, and the Claude stand-in shown by Chromium. Everything started
// here is stopped by process id on destruction.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "claude/atspi/bus_link.hpp"
#include "testkit/desktop/desktop_session.hpp"
#include "testkit/process/child.hpp"

namespace perivane::testing {

class AtspiSession : public DesktopSession {
 public:
  // withDisplay: start Xvfb (needed for synthesised keys); otherwise Chromium runs headless.
  explicit AtspiSession(bool withDisplay = true)
      : AtspiSession(Options{withDisplay, /*busActivation=*/true}) {}
  // The bus always activates services here: the accessibility bus is one of them.
  explicit AtspiSession(Options options);
  ~AtspiSession() override;

  // Switches accessibility on and starts the accessibility bus and, through it, the registry;
  // returns once the registry answers, as on a desktop where both run long before any program
  // asks (the program gives the registry well under a second, and a loaded machine can take
  // longer than that to start it).
  void enableAccessibility();
  // A link of the harness's own to the accessibility bus (after enableAccessibility).
  std::unique_ptr<claude::BusLink> accessibilityLink();

  // Starts the stand-in with the given initial state (JSON). Returns its process id.
  pid_t startStandin(const std::string& stateJson = "{}");
  const Child& standin() const { return standin_; }
  void stopStandin() { standin_.stop(); }
  // Ends the browser and its helpers at once, as a crash would, and reaps it.
  void killStandin() { standin_.kill(); }

 private:
  static std::optional<pid_t> pidOf(claude::BusLink& link, const char* name);

  Child standin_;
  std::unique_ptr<claude::BusLink> link_;
};

}  // namespace perivane::testing
