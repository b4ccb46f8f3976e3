#include "codex/ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "codex/codex_home.hpp"
#include "codex/conversation_state.hpp"
#include "codex/frame_reader.hpp"
#include "core/guard_error.hpp"
#include "core/uuid.hpp"

namespace perivane::codex {
namespace {

constexpr const char* kNoLocalConnection = "Codex를 실행해주세요 (로컬 연결 없음)";
constexpr const char* kConnectionBroken = "Codex 연결이 끊어졌습니다";
constexpr const char* kConnectionClosed = "Codex 연결이 종료되었습니다";
constexpr const char* kResponseTimeout = "Codex 응답 시간 초과";
constexpr const char* kRequestTimeout = "Codex 요청 시간 초과";
// The socket address holds 104 bytes on the platform this protocol comes from; keeping that
// limit makes a path accepted here accepted there too.
constexpr std::size_t kMaxPathBytes = 103;
// A frame that cannot be written within this long means the peer stopped reading; without a
// limit such a peer would block the worker for good.
constexpr double kSendTimeoutSeconds = 5;
// The handshake: connecting and the answer to "initialize".
constexpr double kHandshakeSeconds = 3;

int timeoutFor(std::string_view method) {
  return method == "initialize" || method == "thread-owner-discovery" ? 3000 : 15000;
}

// A value received from the peer, carried over unchanged into an outgoing message.
nlohmann::json echo(const simdjson::dom::element& value) {
  return nlohmann::json::parse(simdjson::to_string(value));
}

// A text with nothing to read in it: empty, or only spaces, controls and invisible marks.
bool isBlank(std::string_view text) {
  for (std::int32_t at = 0, size = static_cast<std::int32_t>(text.size()); at < size;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, size, c);
    if (c < 0) return false;  // not UTF-8: something is there
    if (!u_isUWhiteSpace(c) && u_charType(c) != U_CONTROL_CHAR &&
        !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string socketPath(const std::string& home) {
  return home + "/ipc/ipc.sock";
}

std::string defaultSocketPath() {
  return socketPath(codexHome());
}

IPC::IPC(const std::string& path, Clock& clock) : clock_(clock) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid() || !S_ISSOCK(info.st_mode)) {
    throw GuardError(kNoLocalConnection);
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw GuardError("로컬 소켓 생성 실패");
  // Writes pass MSG_NOSIGNAL, so a vanished peer gives an error instead of SIGPIPE.
  if (path.size() > kMaxPathBytes) {
    closeSocket();
    throw GuardError("소켓 경로가 너무 깁니다");
  }
  const double deadline = clock_.monotonic() + kHandshakeSeconds;
  // An application that has stopped accepting leaves a connect waiting for room in its queue,
  // without end; the send timeout bounds that wait. Sends themselves never block (MSG_DONTWAIT).
  const timeval limit{static_cast<time_t>(kHandshakeSeconds), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    closeSocket();
    throw GuardError("Codex에 연결하지 못했습니다");
  }
  // The path could have been swapped between the lookup and the connect: the process at the
  // other end must run as this user too.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid()) {
    closeSocket();
    throw GuardError(kNoLocalConnection);
  }

  try {
    const std::string id = request("initialize", {{"clientType", "cli"}}, 0, deadline);
    const Message response = waitUntil(id, deadline);
    const auto result = response.objectValue("result");
    const auto clientId = result ? result->text("clientId") : std::nullopt;
    if (!clientId) throw GuardError("Codex 연결 형식이 변경되었습니다");
    client_ = std::string(*clientId);
  } catch (...) {
    closeSocket();
    releaseParserMemory();
    throw;
  }
}

IPC::~IPC() {
  closeSocket();
  // A connection lives for one turn of the worker; what its frames made the parser grow to
  // goes with it.
  releaseParserMemory();
}

void IPC::closeSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string IPC::request(std::string_view method, nlohmann::json params, int version,
                         double deadline) {
  std::string id = Uuid::random().text();
  send({{"type", "request"},
        {"requestId", id},
        {"sourceClientId", client_},
        {"version", version},
        {"method", method},
        {"params", std::move(params)},
        {"timeoutMs", timeoutFor(method)}},
       deadline);
  return id;
}

void IPC::send(const nlohmann::json& message, double deadline) {
  const std::string body = message.dump();
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(4 + body.size(), '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  std::memcpy(frame.data() + 4, body.data(), body.size());
  // A peer that stops reading must not hold the worker: the whole frame has one deadline, its
  // own limit or the end of the wait around it, whichever comes first.
  const double own = clock_.monotonic() + kSendTimeoutSeconds;
  const double until = std::min(own, deadline);
  std::size_t written = 0;
  const auto giveUp = [&](const char* message) {
    // The peer would take whatever comes next as the rest of this frame.
    if (written > 0) ::shutdown(fd_, SHUT_RDWR);
    throw GuardError(message);
  };
  while (written < frame.size()) {
    const ssize_t sent =
        ::send(fd_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const int left = millisecondsLeft(until);
      pollfd entry{fd_, POLLOUT, 0};
      const int ready = left < 1 ? 0 : ::poll(&entry, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) giveUp(kConnectionBroken);
      // Out of time: the wait around the send ran out, or the send's own limit did.
      if (ready == 0) giveUp(until < own ? kRequestTimeout : kConnectionBroken);
      continue;
    }
    if (sent <= 0) giveUp(kConnectionBroken);
    written += static_cast<std::size_t>(sent);
  }
}

int IPC::millisecondsLeft(double deadline) {
  const double left = (deadline - clock_.monotonic()) * 1000.0;
  if (!(left > 0)) return 0;
  if (left >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(left);
}

bool IPC::pollReadable(int timeoutMs) {
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

void IPC::receiveInto(char* buffer, std::size_t count, double deadline) {
  std::size_t received = 0;
  while (received < count) {
    const int left = millisecondsLeft(deadline);
    if (left < 1) throw GuardError(kResponseTimeout);
    // Bytes already waiting are taken without a poll first; a large frame arrives in many
    // pieces and this halves the calls for it.
    ssize_t got = ::recv(fd_, buffer + received, count - received, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!pollReadable(left)) throw GuardError(kResponseTimeout);
      got = ::recv(fd_, buffer + received, count - received, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    }
    if (got <= 0) throw GuardError(kConnectionClosed);
    received += static_cast<std::size_t>(got);
  }
}

const char* IPC::exact(std::size_t count, double deadline) {
  if (received_.capacity < count) {
    received_.bytes.reset();  // the smaller buffer goes before the larger one comes
    received_.capacity = 0;
    received_.bytes = std::make_unique_for_overwrite<char[]>(count);
    received_.capacity = count;
  }
  receiveInto(received_.bytes.get(), count, deadline);
  return received_.bytes.get();
}

Message IPC::read(double deadline) {
  unsigned char header[4];
  receiveInto(reinterpret_cast<char*>(header), sizeof header, deadline);
  const std::uint32_t length =
      static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
      static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length == 0 || length > kMaxFrameBytes) throw GuardError("지원하지 않는 Codex 프레임");
  return readFrameBody(std::string_view(exact(length, deadline), length));
}

Message IPC::wait(const std::string& requestId, double seconds) {
  return waitUntil(requestId, clock_.monotonic() + seconds);
}

Message IPC::waitUntil(const std::string& requestId, double deadline) {
  if (!(deadline > clock_.monotonic())) throw GuardError(kRequestTimeout);
  for (;;) {
    Message message = read(deadline);
    handle(message, deadline);
    if (message.text("type") == "response" && message.text("requestId") == requestId) {
      if (message.text("resultType") == "success") return message;
      // An empty or blank text would leave the status line without words.
      if (const auto error = message.text("error"); error && !isBlank(*error)) {
        throw GuardError(std::string(*error));
      }
      throw GuardError("Codex 요청 실패");
    }
    if (!(clock_.monotonic() < deadline)) throw GuardError(kRequestTimeout);
  }
}

void IPC::handle(const Message& message, double deadline) {
  const auto type = message.text("type");
  if (!type) return;
  if (*type == "client-discovery-request") {
    const auto id = message.value("requestId");
    send({{"type", "client-discovery-response"},
          {"requestId", id ? echo(*id) : nlohmann::json("")},
          {"response", {{"canHandle", false}}}},
         deadline);
  } else if (*type == "response") {
    const auto id = message.text("requestId");
    if (!id) return;
    const auto entry = pending_.find(std::string(*id));
    if (entry == pending_.end()) return;
    const std::string conversation = std::move(entry->second);
    pending_.erase(entry);
    if (message.text("resultType") == "success") follow(conversation, deadline);
  } else if (*type == "broadcast") {
    const auto params = message.objectValue("params");
    if (!params) return;
    const auto conversation = params->text("conversationId");
    if (!conversation || params->text("hostId") != "local") return;
    const auto method = message.text("method");
    if (method == "thread-stream-following-changed" && params->boolean("following") == true) {
      follow(std::string(*conversation), deadline);
    } else if (method == "thread-stream-state-changed") {
      const Message change = params->object("change");
      const auto state = change.objectValue("conversationState");
      if (change.text("type") == "snapshot" && state) {
        jobs_.insert_or_assign(std::string(*conversation), parseJob(*conversation, *state));
      }
    }
  }
}

void IPC::follow(const std::string& conversationId, double deadline) {
  if (!followed_.insert(conversationId).second) return;
  send({{"type", "broadcast"},
        {"sourceClientId", client_},
        {"version", 1},
        {"method", "thread-stream-following-changed"},
        {"params", {{"conversationId", conversationId}, {"hostId", "local"}, {"following", true}}}},
       deadline);
}

}  // namespace perivane::codex
