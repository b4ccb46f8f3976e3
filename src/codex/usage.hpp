#pragma once

#include "codex/app_server.hpp"
#include "codex/message.hpp"
#include "core/date.hpp"
#include "core/quota.hpp"

namespace perivane::codex {

inline constexpr const char* kUsageUnreadable = "사용량 응답을 읽을 수 없습니다";
inline constexpr const char* kNoFiveHourWindow = "5시간 한도 응답이 없습니다";
inline constexpr const char* kFiveHourWindowInvalid = "5시간 한도 정보가 없거나 만료되었습니다";

// The quota in a result of "account/rateLimits/read". The 5-hour and weekly windows are told
// apart by their length, whichever of "primary" and "secondary" carries them; a window whose
// reset is not after `now` has expired. Throws GuardError.
Quota parseQuota(const Message& result, Date now);

// Reads the usage from the tool now.
Quota readQuota(const ExchangeLimits& limits = {});

}  // namespace perivane::codex
