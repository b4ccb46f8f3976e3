#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/message.hpp"
#include "core/clock.hpp"
#include "core/job.hpp"
#include "core/model_rule.hpp"

namespace perivane::codex {

// Largest frame body the desktop application may announce.
inline constexpr std::uint32_t kMaxFrameBytes = 67'108'864;
// The continuation prompt sent as the user's message when a stopped task is resumed.
inline constexpr const char* kContinuationPrompt =
    "한도 관리 또는 모델 전환으로 일시정지했던 작업을 이어서 진행해줘. 기존 요청과 진행 상황을 "
    "확인하고, 이미 끝난 작업을 반복하지 말고 남은 작업을 계속해줘.";

// The desktop application's socket inside a Codex home, and inside this process's Codex home.
std::string socketPath(const std::string& home);
std::string defaultSocketPath();

// Stands for "no deadline around this one": a send is then bounded by its own limit alone.
inline constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

// Timings of a task scan; tests shorten them, the system uses the defaults.
struct ScanTiming {
  // Seconds for sending the discovery requests, and again for the replies after the last one.
  double window = 4.0;
  int quietMs = 350;  // a quiet spell this long ends the scan once every request is answered
};

// Where frame bodies are received, and read where they lie. A connection keeps it for its next
// frames, so that a run of large frames is received into pages already faulted in, not into
// fresh ones each time.
struct FrameBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

// One connection to the Codex desktop application's local socket: it introduces itself, exchanges
// length-prefixed JSON messages, answers discovery probes, follows conversations and keeps the
// task built from each followed conversation's latest full snapshot. Single-threaded and
// synchronous; every wait ends by an absolute deadline, and every send within its own limit and
// within the deadline of the wait around it.
class IPC {
 public:
  // Connects and performs the handshake, both within the handshake's time; on failure no socket
  // stays open.
  explicit IPC(const std::string& path = defaultSocketPath(), Clock& clock = systemClock());
  ~IPC();
  IPC(const IPC&) = delete;
  IPC& operator=(const IPC&) = delete;

  // Sends one request, by `deadline` at the latest, and returns its identifier without waiting.
  std::string request(std::string_view method, nlohmann::json params, int version = 0,
                      double deadline = kNoDeadline);
  // Reads and handles messages until the awaited response arrives; returns it when it reports
  // success.
  Message wait(const std::string& requestId, double seconds);
  // The same by an absolute deadline (monotonic seconds of the clock).
  Message waitUntil(const std::string& requestId, double deadline);

  // Task operations.
  std::vector<Job> scan(const std::vector<std::string>& ids, ScanTiming timing = {});
  bool stop(const Job& job);
  void setModel(const Job& job, const ModelRule& rule);
  void resume(const Job& job);

  // Frames and writes one message within its own limit and by `deadline`. A frame cut off
  // part-way leaves the connection shut, since the stream can no longer be told apart.
  void send(const nlohmann::json& message, double deadline = kNoDeadline);
  // Reads one frame by the deadline (monotonic seconds of the clock) and its body as
  // readFrameBody() does.
  Message read(double deadline);
  // Exactly `count` received bytes; valid until the next call.
  const char* exact(std::size_t count, double deadline);
  // Reacts to one incoming message: probes, discovery responses, following and state broadcasts.
  // What it sends in answer is sent by `deadline`, the end of the wait that read the message. A
  // frame holds only the members that readFrameBody() keeps: one read here must be named there.
  void handle(const Message& message, double deadline = kNoDeadline);
  // Announces, once per conversation, that this connection follows it.
  void follow(const std::string& conversationId, double deadline = kNoDeadline);

  const std::map<std::string, Job>& jobs() const { return jobs_; }
  const std::string& client() const { return client_; }
  int fd() const { return fd_; }

 private:
  // Waits until the socket is readable or the deadline passes; false on timeout.
  bool pollReadable(int timeoutMs);
  int millisecondsLeft(double deadline);
  void receiveInto(char* buffer, std::size_t count, double deadline);
  void closeSocket();

  Clock& clock_;
  int fd_ = -1;
  std::string client_ = "initializing-client";
  std::map<std::string, std::string> pending_;
  std::map<std::string, Job> jobs_;
  std::set<std::string> followed_;
  FrameBuffer received_;
};

}  // namespace perivane::codex
