#pragma once

#include <string>

namespace perivane::testing {

// The configuration of a private dbus-daemon of `type` ("session" or "system") listening on
// `socketPath`, where anything may own any name and send anywhere.
std::string privateBusConfig(const std::string& type, const std::string& socketPath);

}  // namespace perivane::testing
