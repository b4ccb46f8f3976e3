#pragma once

#include <string>

#include "core/guard_error.hpp"

namespace perivane::testing {

// The message of the GuardError an action throws, or "(no error)" when it throws none; any other
// exception passes through.
template <typename Action>
std::string guardMessage(Action&& action) {
  try {
    action();
  } catch (const GuardError& error) {
    return error.message();
  }
  return "(no error)";
}

}  // namespace perivane::testing
