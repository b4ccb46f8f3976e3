#pragma once

#include <cstddef>
#include <string>

namespace perivane::bench {

// A conversation state shaped like the ones the Codex desktop application broadcasts: a long
// turn history of turn entities, each with user and agent messages, command output and
// reasoning, the texts long and mixed (ASCII, Korean, escapes). Deterministic for a given size.
std::string generateConversationState(std::size_t targetBytes);

// What fills a large conversation state.
enum class StateShape {
  textHeavy,      // the turn history above: long texts, few values per byte
  valueDense,     // a short history beside a list of small numbers: a value every two bytes
  deeplyNested,   // a short history beside lists nested as deep as the parser allows
  oneHugeString,  // a short history beside one text of almost the whole size
};

// The body of a snapshot broadcast of conversation "conv-bench" whose state has the given
// shape, at most `maxBytes` long and within 1 MiB of it. Its current turn is running.
std::string generateSnapshotFrame(StateShape shape, std::size_t maxBytes);

}  // namespace perivane::bench
