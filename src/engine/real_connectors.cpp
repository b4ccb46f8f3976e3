#include "engine/real_connectors.hpp"

#include "claude/claude_desktop.hpp"
#include "codex/codex_connection.hpp"
#include "codex/codex_home.hpp"
#include "codex/model_catalog.hpp"
#include "codex/usage.hpp"

namespace perivane::engine {

RealConnectors::RealConnectors(claude::Accessibility& accessibility, Clock& clock, Options options)
    : accessibility_(accessibility), clock_(clock), options_(std::move(options)) {
  readTrust();
}

RealConnectors::RealConnectors(claude::Accessibility& accessibility, Clock& clock)
    : RealConnectors(accessibility, clock, Options{}) {}

void RealConnectors::readTrust() {
  trusted_ = claude::ClaudeDesktop::trusted(accessibility_);
}

ProviderTurn RealConnectors::open(Provider provider, std::optional<Date> cachedReset) {
  // Read on the worker at every turn, so that the policy check that follows sees it fresh.
  readTrust();
  if (provider == Provider::codex) {
    // The usage comes from the tool before the application's socket is opened.
    Quota quota = codex::readQuota(options_.exchange);
    auto connection = std::make_unique<codex::CodexConnection>(
        options_.codexHome.value_or(codex::codexHome()), options_.scan);
    return {quota, std::move(connection)};
  }
  auto desktop = std::make_unique<claude::ClaudeDesktop>(accessibility_, clock_);
  Quota quota = desktop->quota(cachedReset);
  return {quota, std::move(desktop)};
}

std::vector<ModelChoice> RealConnectors::catalog(Provider provider) {
  if (provider == Provider::codex) return codex::codexCatalog(options_.exchange);
  readTrust();
  claude::ClaudeDesktop desktop(accessibility_, clock_);
  return desktop.catalog();
}

bool RealConnectors::trusted() {
  return trusted_;
}

}  // namespace perivane::engine
