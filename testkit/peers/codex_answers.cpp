/*
 * Builds usage and model-list answers as JSON and wraps them in a script that gives, under "on",
 * the response for each method.
 */
#include "testkit/peers/codex_answers.hpp"

namespace perivane::testing {

using nlohmann::json;

// The second window lasts 10080 minutes, seven days, and resets one day after the first: with
// `resetsAt` 1000 it resets at 87400.
json rateLimits(double used, double resetsAt) {
  return {
      {"rateLimits",
       {{"primary", {{"usedPercent", used}, {"windowDurationMins", 300}, {"resetsAt", resetsAt}}},
        {"secondary",
         {{"usedPercent", 10}, {"windowDurationMins", 10080}, {"resetsAt", resetsAt + 86400}}}}}};
}

json codexModel(const std::string& id, const std::string& name) {
  return {{"model", id},
          {"displayName", name},
          {"supportedReasoningEfforts", {{{"reasoningEffort", "high"}}}}};
}

json solModels() {
  return json::array({codexModel("gpt-6.1-sol", "Sol")});
}

json answeringScript(double used, double resetsAt, const json& models) {
  return {{"on",
           {{"account/rateLimits/read", {{{"respond", rateLimits(used, resetsAt)}}}},
            {"model/list", {{{"respond", {{"data", models}}}}}}}}};
}

}  // namespace perivane::testing
