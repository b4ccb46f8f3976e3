#include "testkit/desktop/atspi_session.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "testkit/base/locations.hpp"
#include "testkit/base/wait.hpp"

namespace perivane::testing {

AtspiSession::AtspiSession(Options options)
    : DesktopSession(Options{options.display, /*busActivation=*/true, options.ownGroups}) {
  link_ = claude::BusLink::connect(address(), true, std::chrono::seconds(5));
  if (!link_) throw std::runtime_error("session bus did not answer");
  // The bus launcher and registry are started by the bus; give them this session's display.
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND"}) {
    if (const char* value = std::getenv(name)) g_variant_builder_add(&env, "{ss}", name, value);
  }
  // The "a{ss}" in the format consumes the builder, so it needs no clearing afterwards. Variables
  // that are unset were skipped above instead of being sent as empty strings.
  link_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr, 5000);
}

void AtspiSession::enableAccessibility() {
  link_->call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
              g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
              nullptr, 10000);
  auto reply = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           "(s)", 10000);
  if (!reply) throw std::runtime_error("accessibility bus did not start");
  const auto a11y = accessibilityLink();
  // An address only shows that the second bus exists. The registry is a service on that bus, so
  // its root is read until a property comes back; a null result means try again.
  const bool registryAnswers = waitUntil(
      [&] {
        return a11y->property("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                              "org.a11y.atspi.Accessible", "ChildCount", 10000) != nullptr;
      },
      std::chrono::seconds(120));
  if (!registryAnswers) throw std::runtime_error("accessibility registry did not start");
}

std::unique_ptr<claude::BusLink> AtspiSession::accessibilityLink() {
  auto reply = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           "(s)", 10000);
  if (!reply) throw std::runtime_error("accessibility bus did not answer");
  // "&s" lends a pointer into the reply without copying, so the address is valid only while reply
  // lives.
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  auto a11y = claude::BusLink::connect(address, true, std::chrono::seconds(5));
  if (!a11y) throw std::runtime_error("accessibility bus did not answer");
  return a11y;
}

pid_t AtspiSession::startStandin(const std::string& stateJson) {
  const std::string launcher = sourceDir() + "/tools/claude_standin/claude-standin";
  ChildOptions options;
  options.wholeGroup = true;
  options.grace = std::chrono::seconds(3);
  standin_ = Child({launcher, runtime() + "/standin", stateJson}, options);
  return standin_.pid();
}

AtspiSession::~AtspiSession() {
  standin_.stop();
  // The bus-activated services are not our children: find them through the buses and stop them
  // by process id before the bus itself.
  std::vector<pid_t> services;
  if (link_) {
    // The limits are short here, 300 against 10000 in enableAccessibility, so a bus that no longer
    // answers holds up teardown only briefly. A lookup that fails just leaves its service out of
    // the list.
    auto addr = link_->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                            "(s)", 300);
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
  // Both services are signalled before either is waited for, so they shut down side by side.
  for (pid_t pid : services) ::kill(pid, SIGTERM);
  stopBus();
  for (pid_t pid : services) {
    // Signal 0 delivers nothing and only tests whether the process exists, which also works for
    // processes that are not children. Whatever outlasts the two seconds is killed.
    waitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(2));
    ::kill(pid, SIGKILL);
  }
}

// Asks the bus daemon which process owns the name. The question does not start the service; a name
// without an owner gives an error and so nullopt.
std::optional<pid_t> AtspiSession::pidOf(claude::BusLink& link, const char* name) {
  auto reply = link.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", 300);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

}  // namespace perivane::testing
