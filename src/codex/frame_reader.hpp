#pragma once

#include <string_view>

#include "codex/message.hpp"

namespace perivane::codex {

// Reads one frame body from the desktop application as a message that holds what this client
// reads of a frame and nothing else: the members that the message handling and the callers of a
// response read, and of a conversation state the members that make its task. Each of those reads
// as it would on the whole body; the rest is checked as JSON and passed over unstored, so a
// frame's memory stays near its own size and its time near one pass over it, whatever values it
// holds. Refuses, with the same JsonError, what the message parser refuses.
Message readFrameBody(std::string_view body);

}  // namespace perivane::codex
