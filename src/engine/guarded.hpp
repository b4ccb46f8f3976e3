#pragma once

#include <exception>

#include "core/guard_error.hpp"
#include "engine/hops.hpp"

namespace perivane::engine {

inline constexpr const char* kUnknownFailureMessage = "알 수 없는 오류가 발생했습니다";

// Runs a connector call. A connector may throw anything; what is not a std::exception becomes a
// GuardError, so that every failure reaches the user as a description and none ends the worker.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception&) {
    throw;
  } catch (const HopCancelled&) {
    throw;
  } catch (...) {
    throw GuardError(kUnknownFailureMessage);
  }
}

}  // namespace perivane::engine
