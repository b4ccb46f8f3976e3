#pragma once

#include <string>
#include <string_view>

namespace perivane {

// A text from elsewhere (a task title, a model name, a peer's error) as one line of the
// program's own output: every line or paragraph separator and every other control character
// (C0, DEL, C1, U+2028, U+2029) becomes a space, so that it can never start a line of its own
// in the event log, a notification, a tooltip or a status; and the bidirectional embeddings,
// overrides, isolates and marks are dropped, so that it cannot reorder the text around it.
// Bytes that are not UTF-8 pass as they are.
std::string oneLine(std::string_view text);

}  // namespace perivane
