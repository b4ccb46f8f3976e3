#pragma once

#include <string>
#include <vector>

namespace perivane::codex {

inline constexpr const char* kNoThreadDatabase = "Codex 작업 데이터베이스를 찾지 못했습니다";
inline constexpr const char* kThreadDatabaseUnreadable = "Codex 작업 목록을 읽을 수 없습니다";
inline constexpr const char* kUnsupportedThreadFormat = "지원하지 않는 작업 목록 형식입니다";

// The ids of every unarchived conversation in the newest state database of the Codex home, in
// the order the database yields them. Throws GuardError, or std::filesystem::filesystem_error
// when the home cannot be listed. A database still locked after a second gives what was read.
std::vector<std::string> candidates();
std::vector<std::string> candidates(const std::string& home);

}  // namespace perivane::codex
