#pragma once

#include <string_view>

#include "codex/message.hpp"
#include "core/job.hpp"

namespace perivane::codex {

inline constexpr const char* kUntitledTask = "제목 없는 작업";

// Builds the task from a conversation's full state snapshot. Pure and total: missing or
// mistyped members fall back as described for each field.
Job parseJob(std::string_view id, const Message& state);

}  // namespace perivane::codex
