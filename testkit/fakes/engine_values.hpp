#pragma once

// Values the engine's tests build again and again: a task as an application lists it, and a
// clock time as Claude shows it.

#include <optional>
#include <string>

#include "core/date.hpp"
#include "core/job.hpp"
#include "core/provider.hpp"

namespace perivane::engine::testing {

Job task(std::string id, std::string title, bool active, std::optional<std::string> turn = "t1",
         std::optional<Provider> provider = Provider::codex);

// A clock time as Claude shows it ("7:05 PM"), in the current time zone.
std::string clockTime(Date date);

}  // namespace perivane::engine::testing
