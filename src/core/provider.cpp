#include "core/provider.hpp"

namespace perivane {

std::string_view rawValue(Provider provider) {
  return provider == Provider::codex ? "codex" : "claude";
}

std::string_view title(Provider provider) {
  return provider == Provider::codex ? "Codex" : "Claude Code";
}

std::optional<Provider> providerFromRaw(std::string_view raw) {
  if (raw == "codex") return Provider::codex;
  if (raw == "claude") return Provider::claude;
  return std::nullopt;
}

}  // namespace perivane
