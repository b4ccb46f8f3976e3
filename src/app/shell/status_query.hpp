#pragma once

namespace perivane::app {

// How long `perivane --status` waits for the running instance's answer.
inline constexpr int kStatusDeadlineMs = 2000;

inline constexpr const char* kStatusNoBusMessage =
    "세션 버스에 연결할 수 없어 실행 중인 Perivane에 물을 수 없습니다";
inline constexpr const char* kStatusNoInstanceMessage = "실행 중인 Perivane이 없습니다";
inline constexpr const char* kStatusNoAnswerMessage =
    "실행 중인 Perivane이 2초 안에 응답하지 않았습니다";
inline constexpr const char* kStatusFailedPrefix = "실행 중인 Perivane의 상태를 읽지 못했습니다: ";
inline constexpr const char* kStatusWriteFailedPrefix = "상태를 출력하지 못했습니다: ";
inline constexpr const char* kStatusGarbledMessage =
    "실행 중인 Perivane의 상태를 읽지 못했습니다: 응답이 JSON 객체가 아닙니다";

// `perivane --status`: asks the instance that runs in this session (over its session-bus name)
// for its state and prints it as one line of JSON on standard output, then ends the process with
// 0. Without a running instance, or when it does not answer within kStatusDeadlineMs, one Korean
// line on standard error and 1. Builds no engine, needs no display, changes nothing and never
// starts an instance. Never returns.
//
// With "--follow" it then waits on the instance's Changed signal and prints each status that
// differs from the line before, until the instance ends (0) or a line cannot be written (1).
[[noreturn]] int runStatusQuery(int argc, char** argv);

}  // namespace perivane::app
