#pragma once

#include <optional>
#include <string>

#include "core/date.hpp"
#include "core/job.hpp"

namespace perivane {

// The states a pending record moves through. "switching" is only ever read.
namespace pending_state {
inline constexpr const char* waiting = "waiting";
inline constexpr const char* attempting = "attempting";
inline constexpr const char* resumed = "resumed";
inline constexpr const char* skipped = "skipped";
inline constexpr const char* uncertain = "uncertain";
inline constexpr const char* switching = "switching";
}  // namespace pending_state

// The persisted record of a task that the guard stopped or is acting on.
struct PendingJob {
  Job job;
  bool selected = false;
  std::optional<Date> resumeAfter;
  std::string state;

  bool operator==(const PendingJob&) const = default;
};

}  // namespace perivane
