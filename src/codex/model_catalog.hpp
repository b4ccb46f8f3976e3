#pragma once

#include <cstddef>
#include <vector>

#include "codex/app_server.hpp"
#include "core/model_choice.hpp"

namespace perivane::codex {

inline constexpr const char* kCatalogEmpty = "Codex 모델 목록이 비어 있습니다";
inline constexpr const char* kCatalogEndless = "Codex 모델 목록이 끝나지 않습니다";

// A tool that keeps answering with a further page never ends the list: a cursor seen before,
// or more pages than any real list needs, stops it.
inline constexpr std::size_t kMaxCatalogPages = 100;

// The tool's model list, page after page (one exchange each), in the order the pages give it.
// Throws GuardError (kCatalogEmpty, kCatalogEndless or an exchange's failure).
std::vector<ModelChoice> codexCatalog(const ExchangeLimits& limits = {},
                                      std::size_t maxPages = kMaxCatalogPages);

}  // namespace perivane::codex
