#pragma once

#include <stdexcept>

namespace perivane::codex {

// A peer's JSON could not be parsed; carries a Korean description of what was wrong.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The descriptions, the same whichever reader found the fault.
inline constexpr const char* kMalformedJson = "Codex 메시지가 올바른 JSON 형식이 아닙니다";
inline constexpr const char* kJsonTooDeep = "Codex 메시지의 JSON 중첩이 너무 깊습니다";
inline constexpr const char* kJsonNotAnObject = "JSON 최상위 값이 객체가 아닙니다";

[[noreturn]] inline void throwMalformedJson() {
  throw JsonError(kMalformedJson);
}

// The characters the readers test one at a time.
inline bool isJsonDigit(char c) {
  return c >= '0' && c <= '9';
}
// The value of a hexadecimal digit, or -1.
inline int hexValue(char c) {
  if (isJsonDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace perivane::codex
