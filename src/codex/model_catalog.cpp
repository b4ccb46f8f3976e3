#include "codex/model_catalog.hpp"

#include <optional>
#include <set>
#include <string>

#include "core/guard_error.hpp"

namespace perivane::codex {
namespace {

std::optional<ModelChoice> choice(const Message& model) {
  auto id = model.text("model");
  if (!id) id = model.text("id");
  if (!id) return std::nullopt;
  ModelChoice entry;
  entry.id = std::string(*id);
  entry.name = std::string(model.text("displayName").value_or(*id));
  for (const Message& effort :
       model.objects("supportedReasoningEfforts").value_or(std::vector<Message>{})) {
    if (const auto name = effort.text("reasoningEffort")) entry.efforts.emplace_back(*name);
  }
  return entry;
}

}  // namespace

std::vector<ModelChoice> codexCatalog(const ExchangeLimits& limits, std::size_t maxPages) {
  std::vector<ModelChoice> models;
  std::optional<std::string> cursor;
  std::set<std::string> seen;
  for (std::size_t page = 0;; ++page) {
    if (page == maxPages) throw GuardError(kCatalogEndless);
    nlohmann::json params = {{"includeHidden", false}, {"limit", 100}};
    if (cursor) params["cursor"] = *cursor;
    const Message result = codexRPC("model/list", params, limits);
    for (const Message& model : result.objects("data").value_or(std::vector<Message>{})) {
      if (auto entry = choice(model)) models.push_back(std::move(*entry));
    }
    const auto next = result.text("nextCursor");
    if (!next) break;
    if (!seen.emplace(*next).second) throw GuardError(kCatalogEndless);
    cursor = std::string(*next);
  }
  if (models.empty()) throw GuardError(kCatalogEmpty);
  return models;
}

}  // namespace perivane::codex
