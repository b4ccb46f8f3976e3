#pragma once

// A private desktop session for tests over the real accessibility bus: the desktop session of
// desktop_session.hpp with the accessibility bus switched on, and the Claude stand-in shown by
// Chromium. Everything started here is stopped by process id on destruction.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "claude/atspi/bus_link.hpp"
#include "support/desktop_session.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace perivane::testing {

class AtspiSession : public DesktopSession {
 public:
  // withDisplay: start Xvfb (needed for synthesised keys); otherwise Chromium runs headless.
  explicit AtspiSession(bool withDisplay = true)
      : AtspiSession(Options{withDisplay, /*busActivation=*/true}) {}
  // The bus always activates services here: the accessibility bus is one of them.
  explicit AtspiSession(Options options)
      : DesktopSession(Options{options.display, /*busActivation=*/true, options.ownGroups}) {
    link_ = claude::BusLink::connect(address(), true, std::chrono::seconds(5));
    if (!link_) throw std::runtime_error("session bus did not answer");
    // The bus launcher and registry are started by the bus; give them this session's display.
    GVariantBuilder env;
    g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
    for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND"}) {
      if (const char* value = std::getenv(name)) g_variant_builder_add(&env, "{ss}", name, value);
    }
    link_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr, 5000);
  }

  // Switches accessibility on and starts the accessibility bus and, through it, the registry;
  // returns once the registry answers, as on a desktop where both run long before any program
  // asks (the program gives the registry well under a second, and a loaded machine can take
  // longer than that to start it).
  void enableAccessibility() {
    link_->call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                nullptr, 10000);
    auto reply = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                             "(s)", 10000);
    if (!reply) throw std::runtime_error("accessibility bus did not start");
    const auto a11y = accessibilityLink();
    const bool registryAnswers = waitUntil(
        [&] {
          return a11y->property("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                "org.a11y.atspi.Accessible", "ChildCount", 10000) != nullptr;
        },
        std::chrono::seconds(120));
    if (!registryAnswers) throw std::runtime_error("accessibility registry did not start");
  }

  // A link of the test's own to the accessibility bus (after enableAccessibility).
  std::unique_ptr<claude::BusLink> accessibilityLink() {
    auto reply = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                             "(s)", 10000);
    if (!reply) throw std::runtime_error("accessibility bus did not answer");
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    auto a11y = claude::BusLink::connect(address, true, std::chrono::seconds(5));
    if (!a11y) throw std::runtime_error("accessibility bus did not answer");
    return a11y;
  }

  // Starts the stand-in with the given initial state (JSON). Returns its process id.
  pid_t startStandin(const std::string& stateJson = "{}") {
    const std::string launcher =
        std::string(PERIVANE_SOURCE_DIR) + "/tools/claude_standin/claude-standin";
    standin_ = ChildProcess({launcher, runtime() + "/standin", stateJson}, -1, true);
    return standin_.pid();
  }
  const ChildProcess& standin() const { return standin_; }
  void stopStandin() { standin_.stop(); }
  // Ends the browser and its helpers at once, as a crash would, and reaps it.
  void killStandin() {
    standin_.signal(SIGKILL);
    standin_.stop();
  }

  ~AtspiSession() override {
    standin_.stop();
    // The bus-activated services are not our children: find them through the buses and stop
    // them by process id before the bus itself.
    std::vector<pid_t> services;
    if (link_) {
      auto addr = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              nullptr, "(s)", 300);
      if (auto pid = pidOf(*link_, "org.a11y.Bus")) services.push_back(*pid);
      if (addr) {
        const gchar* a = nullptr;
        g_variant_get(addr.get(), "(&s)", &a);
        if (auto a11y = claude::BusLink::connect(a, true, std::chrono::milliseconds(500))) {
          if (auto pid = pidOf(*a11y, "org.a11y.atspi.Registry")) services.push_back(*pid);
        }
      }
      link_.reset();
    }
    for (pid_t pid : services) ::kill(pid, SIGTERM);
    stopBus();
    for (pid_t pid : services) {
      waitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(2));
      ::kill(pid, SIGKILL);
    }
  }

 private:
  static std::optional<pid_t> pidOf(claude::BusLink& link, const char* name) {
    auto reply = link.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", 300);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
  }

  ChildProcess standin_;
  std::unique_ptr<claude::BusLink> link_;
};

}  // namespace perivane::testing
