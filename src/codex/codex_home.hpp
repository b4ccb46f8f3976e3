#pragma once

#include <string>

namespace perivane::codex {

// Where Codex keeps its state: $CODEX_HOME when set (used as it stands, even when empty), else
// ~/.codex. Worked out on first use and kept for the life of the process.
const std::string& codexHome();

// The same rule, applied afresh on every call; codexHome() keeps its first answer.
std::string computeCodexHome();

}  // namespace perivane::codex
