#pragma once

#include <optional>
#include <string>

#include "core/provider.hpp"

namespace perivane {

// One task (a Codex thread, a Claude Code task) as a connector saw it at one moment.
struct Job {
  std::string id;
  std::string title;
  std::optional<std::string> turnID;  // last turn (Codex) or conversation address (Claude)
  std::string status;
  bool active = false;
  std::optional<Provider> provider;  // absent counts as Codex wherever the engine filters
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> revision;  // Claude: fingerprint of the visible conversation

  Provider effectiveProvider() const { return provider.value_or(Provider::codex); }

  bool operator==(const Job&) const = default;
};

}  // namespace perivane
