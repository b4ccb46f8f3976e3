#pragma once

// What the `codex` tool answers, as the fake tool's scripts give it.

#include <string>

#include <nlohmann/json.hpp>

namespace perivane::testing {

// The answer to account/rateLimits/read: `used` percent of the 5-hour window, which resets at
// `resetsAt` (seconds since 1970); the weekly window is far from its limit.
nlohmann::json rateLimits(double used, double resetsAt);

// One entry of model/list's "data", with the high reasoning effort.
nlohmann::json codexModel(const std::string& id, const std::string& name);
// Sol alone, the model most tests need.
nlohmann::json solModels();

// A script that answers usage and model-list requests at once, with these values.
nlohmann::json answeringScript(double used, double resetsAt,
                               const nlohmann::json& models = solModels());

}  // namespace perivane::testing
