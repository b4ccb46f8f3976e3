#pragma once

#include <vector>

#include "codex/json_error.hpp"

namespace perivane::codex {

// Finds where a JSON text ends: from where its contents start (past the opening quote), the
// place past its closing quote. Checks on the way what the message parser checks of a text, no
// control characters and only JSON's escapes, but for UTF-8, which is checked for a whole body
// at once; throws JsonError when it finds a fault or no end before `end`.
using JsonTextSkipper = const char* (*)(const char* contents, const char* end);

// With the fastest one this processor runs, chosen once.
const char* skipJsonText(const char* contents, const char* end);

// Every one this processor runs, named; for tests to hold them against each other.
struct NamedJsonTextSkipper {
  const char* name;
  JsonTextSkipper skip;
};
std::vector<NamedJsonTextSkipper> jsonTextSkippers();

}  // namespace perivane::codex
