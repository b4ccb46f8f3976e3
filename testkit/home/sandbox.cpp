#include "testkit/home/sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace perivane::testing {

Sandbox::Sandbox() {
  // Reaching the user's display needs its authority file, which is looked for in the home
  // folder when the variable is not set; the file is only read.
  if (const char* home = std::getenv("HOME"); home != nullptr && !std::getenv("XAUTHORITY")) {
    const std::string authority = std::string(home) + "/.Xauthority";
    if (::access(authority.c_str(), R_OK) == 0) set("XAUTHORITY", authority.c_str());
  }
  for (const auto& [name, value] : environment()) {
    set(name.c_str(), value == kUnset ? nullptr : value.c_str());
  }
}

Sandbox::~Sandbox() {
  endLeftovers(std::chrono::seconds(5));
}

void Sandbox::set(const char* name, const char* value) {
  variables_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace perivane::testing
