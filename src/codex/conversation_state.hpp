#pragma once

#include <optional>
#include <string_view>

#include "codex/message.hpp"
#include "core/job.hpp"

namespace perivane::codex {

inline constexpr const char* kUntitledTask = "제목 없는 작업";

// The key under which the turn history's "entitiesByKey" holds the current turn: the "value" of
// the last entry of the last island. Absent when any step is missing.
std::optional<std::string_view> currentTurnKey(const Message& history);

// Builds the task from a conversation's full state snapshot. Pure and total: missing or
// mistyped members fall back as described for each field. A state received in a frame holds only
// the members that readFrameBody() keeps: a member read here must be named there too.
Job parseJob(std::string_view id, const Message& state);

}  // namespace perivane::codex
