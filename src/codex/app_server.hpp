#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/message.hpp"

namespace perivane::codex {

inline constexpr const char* kCodexNotFound = "Codex CLI를 찾지 못했습니다";
inline constexpr const char* kExchangeClosed = "사용량 조회 연결 종료";
inline constexpr const char* kResponseTooLarge = "사용량 응답 크기 초과";
inline constexpr const char* kInitializeFailed = "Codex 초기화 실패";
inline constexpr const char* kRequestFailed = "사용량 조회 실패 — Codex 로그인을 확인해주세요";
inline constexpr const char* kExchangeTimedOut = "사용량 조회 시간 초과";

// The bounds of one exchange with the tool. The defaults are the real ones; tests shrink them
// so that a stalled tool need not be waited for in full.
struct ExchangeLimits {
  // From the moment the initialize request has been written until the answer to the request.
  std::chrono::milliseconds deadline{15'000};
  std::chrono::milliseconds poll{500};
  std::size_t readChunk = 16'384;
  // Output waiting without a line feed; bounds a single response line.
  std::size_t bufferLimit = 4'194'304;
  // How long a tool asked to leave gets before it is killed.
  std::chrono::milliseconds terminateGrace{1'000};
};

// The tool's five fixed places, in order: the two desktop applications' own copies, then
// ~/.local/bin, /opt/homebrew/bin and /usr/local/bin.
std::vector<std::string> codexLocations();

// Every place the tool is looked for, in order: the five fixed places first, then "codex" in
// each folder of `path` (a PATH value; nothing when null) that is absolute, once each. A user's
// npm prefix or version manager puts the tool on PATH; an empty or relative entry would make the
// tool depend on the folder the program was started from, and is passed over.
std::vector<std::string> codexSearchPlaces(const char* path);
// The same for the process's own PATH.
std::vector<std::string> codexSearchPlaces();

// The first place that names an executable file; throws GuardError(kCodexNotFound).
std::string codexBinary();
std::string codexBinary(const std::vector<std::string>& locations);

// One complete exchange: starts `codex app-server`, initializes, sends one request and returns
// the "result" of its response as an object (empty when it is not one). Fails with the
// GuardErrors above, or with the platform's error when the tool cannot be started or written
// to. The tool is ended and reaped before this returns, whatever the outcome.
Message codexRPC(std::string_view method, const nlohmann::json& params = nlohmann::json::object(),
                 const ExchangeLimits& limits = {});

}  // namespace perivane::codex
