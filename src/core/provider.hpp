#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace perivane {

// The watched application. The order of the cases is the order in which a refresh visits them.
enum class Provider { codex, claude };

inline constexpr std::array<Provider, 2> allProviders{Provider::codex, Provider::claude};

std::string_view rawValue(Provider provider);
std::string_view title(Provider provider);
std::optional<Provider> providerFromRaw(std::string_view raw);

}  // namespace perivane
