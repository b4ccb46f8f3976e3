/*
 * Starts the simulator program, waits for its "ready" line, then connects to its control socket
 * and exchanges one line of JSON for each command and reply. The query methods go through
 * `command` and pick what they need from its reply. `control_` and `pending_` have no lock, so
 * commands must be sent one at a time. A `control_` of -1 means there is no connection.
 */
#include "testkit/peers/codex_desktop_sim.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "testkit/base/locations.hpp"

namespace perivane::testing {

CodexDesktopSim::CodexDesktopSim(std::string home, std::string socketPath, bool ownGroup)
    : home_(std::move(home)),
      socketPath_(socketPath.empty() ? home_ + "/ipc/ipc.sock" : std::move(socketPath)) {
  const std::string program = toolsDir() + "/codex-desktop-sim";
  const std::string control = home_ + "/sim-control.sock";
  ChildOptions options;
  options.in = Stream::inherit();
  options.out = Stream::pipe();
  options.err = Stream::inherit();
  options.ownGroup = ownGroup;
  process_ =
      Child({program, "--home", home_, "--socket", socketPath_, "--control", control}, options);
  bool ready = false;
  try {
    // An exception here leaves `ready` false, so it ends in the same cleanup as a wrong first
    // line.
    ready = process_.readLine(std::chrono::seconds(10)) == "ready";
  } catch (const std::runtime_error&) {
  }
  process_.closePipe(1);
  if (!ready) {
    // The destructor does not run when the constructor throws, so the child has to be ended here.
    stop();
    throw std::runtime_error("the simulator did not start");
  }
  control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit in 107 bytes on Linux: the last byte of the zeroed field stays as the
  // terminator.
  std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
  if (::connect(control_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    stop();
    throw std::runtime_error("cannot reach the simulator's control socket");
  }
}

CodexDesktopSim::~CodexDesktopSim() {
  // After `kill` there is no connection and "quit" is skipped. A failed "quit" is ignored, because
  // a destructor must not throw and `stop` ends the child either way.
  if (control_ >= 0) {
    try {
      command({{"cmd", "quit"}});
    } catch (...) {
    }
  }
  stop();
}

void CodexDesktopSim::stop() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  process_.waitOrKill(std::chrono::seconds(2));
}

void CodexDesktopSim::kill() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  process_.kill();
}

nlohmann::json CodexDesktopSim::command(const nlohmann::json& request) {
  const std::string line = request.dump() + "\n";
  // `MSG_NOSIGNAL` turns a write to an ended simulator into an error instead of a SIGPIPE, which
  // by default would end this process. A partial write counts as a failure too.
  if (::send(control_, line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("control write failed");
  }
  std::string reply;
  if (!readReply(reply)) throw std::runtime_error("control reply missing");
  nlohmann::json parsed = nlohmann::json::parse(reply);
  if (!parsed.value("ok", false)) throw std::runtime_error(parsed.value("error", "refused"));
  return parsed;
}

void CodexDesktopSim::add(const nlohmann::json& conversation) {
  command({{"cmd", "add"}, {"conversations", nlohmann::json::array({conversation})}});
}

bool CodexDesktopSim::conversationRunning(const std::string& id) {
  return command({{"cmd", "state"}, {"id", id}})["conversation"].value("running", false);
}

std::vector<nlohmann::json> CodexDesktopSim::received(const std::string& methodOrType) {
  std::vector<nlohmann::json> result;
  const nlohmann::json reply = command({{"cmd", "received"}});
  for (const auto& entry : reply["received"]) {
    if (!entry.contains("message")) continue;
    const auto& message = entry["message"];
    // A message passes when either its method or its type equals the text; an empty text lets all
    // of them through.
    if (!methodOrType.empty() && message.value("method", "") != methodOrType &&
        message.value("type", "") != methodOrType) {
      continue;
    }
    result.push_back(message);
  }
  return result;
}

std::map<std::string, int> CodexDesktopSim::requestsPerConversation(const std::string& method) {
  std::map<std::string, int> counts;
  for (const nlohmann::json& message : received(method)) {
    // A message without a string `conversationId` in its params makes this throw.
    ++counts[message["params"]["conversationId"].get<std::string>()];
  }
  return counts;
}

bool CodexDesktopSim::readReply(std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The buffer is searched before reading, because one read may bring more than a line; the rest
    // stays in `pending_` for the next call. The ten seconds cover the whole reply: if a first
    // part took 4 s, the next `poll` waits at most 6.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{control_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(control_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace perivane::testing
