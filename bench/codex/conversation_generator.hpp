#pragma once

#include <cstddef>
#include <string>

namespace perivane::bench {

// A conversation state shaped like the ones the Codex desktop application broadcasts: a long
// turn history of turn entities, each with user and agent messages, command output and
// reasoning, the texts long and mixed (ASCII, Korean, escapes). Deterministic for a given size.
std::string generateConversationState(std::size_t targetBytes);

}  // namespace perivane::bench
