// codex-desktop-sim: plays the Codex desktop application for tests and demos.
//
//   codex-desktop-sim --home DIR [--socket PATH] [--control PATH] [--state-version N]
//
// Serves the desktop application's framed protocol (4-byte little-endian length, JSON body) on
// PATH (default DIR/ipc/ipc.sock) and keeps DIR/state_N.sqlite (default N = 5) holding the table
// `threads` (id, title, archived, updated_at) in step with its conversations. Prints "ready" on
// standard output once both sockets listen. Ends on SIGTERM/SIGINT, on the "quit" command, or
// when the process that started it ends.
//
// Control: a Unix socket at --control (default DIR/sim-control.sock). Each request is one JSON
// object on one line; each reply is one line, {"ok":true,...} or {"ok":false,"error":"..."}.
//   {"cmd":"add","conversations":[C...]}   add or replace conversations (also "add" with C's
//                                          fields at top level). C: "id" (required), "title",
//                                          "model", "effort", "turns" (finished turns before,
//                                          default 1), "running" (last turn in progress),
//                                          "ownerFails" (owner discovery answers failure),
//                                          "archived", "shape" ("islands" default, or "turns"),
//                                          "turnSeconds" (a started turn finishes after this
//                                          long; 0 = only by "finish"), "padBytes" (filler
//                                          text in the snapshot), "padValues" (a filler list
//                                          of that many zeros in the snapshot, a value every
//                                          two bytes), "goalPauseError" (text sent
//                                          with every interrupt), "rejectSettings" (settings
//                                          answer "applied": false)
//   {"cmd":"start","id":I} / {"cmd":"finish","id":I}  start a turn / finish the running turn
//   {"cmd":"archive","id":I,"archived":B}
//   {"cmd":"state","id":I}                 the conversation as the simulator holds it
//   {"cmd":"fault","kind":K,"method":M,"text":T}  from now on, the reply to every request whose
//                                          method is M (any request when M is absent) suffers K:
//       "no-answer" (no reply), "fail-text" (failure with error T), "fail-bare" (failure without
//       error text), "array-body" (body is a JSON array), "invalid-json", "zero-length" (header
//       announces 0 bytes), "oversize" (announces 67,108,865 bytes), "close-mid-frame" (half the
//       frame, then the connection closes), "short-body" (announces more bytes than it sends),
//       "stall" (nothing more is written to that client), "flood" (no reply; the client is
//       flooded with broadcasts from then on)
//   {"cmd":"clear-faults"}
//   {"cmd":"set","split":N,"probeBeforeReply":B}  N > 0: write every frame in pieces of N bytes
//                                          with a short pause between; B: send a discovery probe
//                                          before every reply
//   {"cmd":"script","method":M,"reply":R}  answer the next request of method M with R, an object
//                                          of "resultType", "result", "error" (state unchanged)
//   {"cmd":"probe","requestId":V}          send a client-discovery request to every client
//                                          ("requestId" left out when V is absent)
//   {"cmd":"broadcast","message":O}        send O as it stands to every client
//   {"cmd":"received"} / {"cmd":"clear-received"}  the messages the clients sent (the newest
//                                          100,000), in order, as
//                                          {"client":ID,"message":O} ({"invalid":TEXT} when not
//                                          JSON)
//   {"cmd":"clients"}                      how many clients are connected
//   {"cmd":"quit"}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxFrame = 67'108'864;
constexpr std::size_t kMaxReceived = 100'000;

volatile sig_atomic_t quitSignal = 0;
void onSignal(int) {
  quitSignal = 1;
}

struct Turn {
  std::string id;
  std::string status;  // "inProgress", "completed", "interrupted"
};

struct Conversation {
  std::string id;
  std::string title;
  std::string model = "gpt-5.1-codex";
  std::string effort = "medium";
  std::vector<Turn> turns;
  bool ownerFails = false;
  bool archived = false;
  bool rejectSettings = false;
  std::string shape = "islands";
  double turnSeconds = 0;
  std::size_t padBytes = 0;
  std::string padValues;  // the filler list as text, written when the conversation is added
  // The last snapshot frame and the state it holds (the filler aside).
  mutable std::shared_ptr<const std::string> snapshot;
  mutable std::string snapshotState;
  std::optional<std::string> goalPauseError;
  std::optional<SteadyClock::time_point> finishAt;

  bool running() const { return !turns.empty() && turns.back().status == "inProgress"; }
};

struct Fault {
  std::string kind;
  std::string method;  // empty: every request
  std::string text;
};

struct Peer {
  int fd = -1;
  bool control = false;
  std::string id;  // client id once assigned
  std::string in;
  // What is still to be written, piece by piece: a large frame is queued and written where it
  // lies, never copied onto the end of what waits before it.
  std::deque<std::shared_ptr<const std::string>> out;
  std::size_t sent = 0;    // bytes of the first piece already written
  std::size_t queued = 0;  // bytes in all pieces
  bool stalled = false;
  bool flooding = false;
  bool closeWhenFlushed = false;
  bool dead = false;

  void put(std::shared_ptr<const std::string> bytes) {
    queued += bytes->size();
    out.push_back(std::move(bytes));
  }
  void put(std::string bytes) { put(std::make_shared<const std::string>(std::move(bytes))); }
  void drop() {
    out.clear();
    sent = 0;
    queued = 0;
  }
};

std::string frame(const std::string& body, std::uint32_t announced) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((announced >> (8 * i)) & 0xff);
  return out + body;
}

std::string frame(const std::string& body) {
  return frame(body, static_cast<std::uint32_t>(body.size()));
}

int listenOn(const std::string& path) {
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
  }
  return fd;
}

class Simulator {
 public:
  Simulator(std::string home, std::string socketPath, std::string controlPath, int stateVersion)
      : home_(std::move(home)),
        socketPath_(std::move(socketPath)),
        controlPath_(std::move(controlPath)),
        dbPath_(home_ + "/state_" + std::to_string(stateVersion) + ".sqlite") {
    std::filesystem::create_directories(std::filesystem::path(socketPath_).parent_path());
    ipcListener_ = listenOn(socketPath_);
    controlListener_ = listenOn(controlPath_);
    writeDatabase();
  }

  ~Simulator() {
    for (Peer& peer : peers_) ::close(peer.fd);
    ::close(ipcListener_);
    ::close(controlListener_);
    ::unlink(socketPath_.c_str());
    ::unlink(controlPath_.c_str());
  }

  void run() {
    while (!quit_ && !quitSignal) {
      std::vector<pollfd> fds{{ipcListener_, POLLIN, 0}, {controlListener_, POLLIN, 0}};
      for (const Peer& peer : peers_) {
        short events = POLLIN;
        if (!peer.out.empty() || peer.flooding) events |= POLLOUT;
        fds.push_back({peer.fd, events, 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), pollTimeout());
      if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
      finishDueTurns();
      if (ready <= 0) continue;
      if (fds[0].revents & POLLIN) accept(ipcListener_, false);
      if (fds[1].revents & POLLIN) accept(controlListener_, true);
      for (std::size_t i = 2; i < fds.size(); ++i) {
        Peer& peer = peers_[i - 2];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) receive(peer);
        if (!peer.dead && (fds[i].revents & POLLOUT)) flush(peer);
      }
      std::erase_if(peers_, [this](const Peer& peer) {
        if (!peer.dead) return false;
        for (auto& [id, followers] : followers_) followers.erase(peer.fd);
        ::close(peer.fd);
        return true;
      });
    }
  }

 private:
  int pollTimeout() const {
    int timeout = split_ > 0 ? 1 : 1000;
    const auto now = SteadyClock::now();
    for (const auto& [id, conversation] : conversations_) {
      if (!conversation.finishAt) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*conversation.finishAt - now);
      timeout = std::min<int>(timeout, std::max<int>(0, static_cast<int>(left.count()) + 1));
    }
    return timeout;
  }

  void accept(int listener, bool control) {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      Peer peer;
      peer.fd = fd;
      peer.control = control;
      peers_.push_back(std::move(peer));
    }
  }

  void receive(Peer& peer) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        peer.in.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peer.dead = true;
      break;
    }
    if (peer.control) {
      std::size_t end;
      while (!peer.dead && (end = peer.in.find('\n')) != std::string::npos) {
        const std::string line = peer.in.substr(0, end);
        peer.in.erase(0, end + 1);
        peer.put(controlCommand(line).dump() + "\n");
      }
    } else {
      while (peer.in.size() >= 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(peer.in.data());
        const std::uint32_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        if (length == 0 || length > kMaxFrame) {
          peer.dead = true;
          return;
        }
        if (peer.in.size() < 4 + length) break;
        const std::string body = peer.in.substr(4, length);
        peer.in.erase(0, 4 + length);
        clientMessage(peer, body);
      }
    }
    if (!peer.dead) flush(peer);
  }

  void flush(Peer& peer) {
    if (peer.stalled) {
      peer.drop();
      return;
    }
    if (peer.flooding && peer.queued - peer.sent < 65536) {
      for (int i = 0; i < 64; ++i) {
        peer.put(frame(json{{"type", "broadcast"},
                            {"method", "thread-stream-state-changed"},
                            {"sourceClientId", "desktop"},
                            {"version", 1},
                            {"params",
                             {{"conversationId", "flood-" + std::to_string(floodCount_++)},
                              {"hostId", "local"},
                              {"change", {{"type", "patches"}, {"patches", json::array()}}}}}}
                           .dump()));
      }
    }
    while (!peer.out.empty()) {
      const std::string& first = *peer.out.front();
      const std::size_t left = first.size() - peer.sent;
      const std::size_t piece = split_ > 0 ? std::min(split_, left) : left;
      const ssize_t sent = ::send(peer.fd, first.data() + peer.sent, piece, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) peer.dead = true;
        return;
      }
      peer.sent += static_cast<std::size_t>(sent);
      if (peer.sent == first.size()) {
        peer.queued -= first.size();
        peer.sent = 0;
        peer.out.pop_front();
      }
      if (split_ > 0) {
        ::usleep(1000);  // let the client see the pieces one by one
      }
    }
    if (peer.closeWhenFlushed) peer.dead = true;
  }

  void queue(Peer& peer, const json& message) {
    queueFrame(peer, std::make_shared<const std::string>(frame(message.dump())));
  }

  void queueFrame(Peer& peer, std::shared_ptr<const std::string> framed) {
    if (!peer.stalled) peer.put(std::move(framed));
  }

  void record(const Peer& peer, json entry) {
    entry["client"] = peer.id;
    // A long demo must not grow without end: the oldest entries go first.
    if (received_.size() >= kMaxReceived) received_.pop_front();
    received_.push_back(std::move(entry));
  }

  void clientMessage(Peer& peer, const std::string& body) {
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
      record(peer, {{"invalid", body}});
      return;
    }
    record(peer, {{"message", message}});
    if (!message.is_object()) return;
    const std::string type = message.value("type", "");
    if (type == "request") {
      request(peer, message);
    } else if (type == "broadcast" &&
               message.value("method", "") == "thread-stream-following-changed") {
      const json params = message.value("params", json::object());
      const std::string id = params.value("conversationId", "");
      const auto found = conversations_.find(id);
      if (params.value("following", false) && found != conversations_.end()) {
        followers_[id].insert(peer.fd);
        queueFrame(peer, snapshot(found->second));
      }
    }
  }

  static json response(const json& request, const json& result) {
    return {{"type", "response"},
            {"requestId", request.value("requestId", json())},
            {"resultType", "success"},
            {"result", result}};
  }

  static json failure(const json& request, const std::string& error) {
    json reply = {{"type", "response"},
                  {"requestId", request.value("requestId", json())},
                  {"resultType", "error"}};
    if (!error.empty()) reply["error"] = error;
    return reply;
  }

  void request(Peer& peer, const json& message) {
    const std::string method = message.value("method", "");
    const json params = message.value("params", json::object());
    if (method == "initialize") peer.id = "sim-client-" + std::to_string(++clientCount_);
    if (probeBeforeReply_) {
      queue(peer, {{"type", "client-discovery-request"},
                   {"requestId", "probe-" + std::to_string(++probeCount_)},
                   {"request", {{"method", method}}}});
    }
    const Fault* fault = nullptr;
    for (const Fault& candidate : faults_) {
      if (candidate.method.empty() || candidate.method == method) fault = &candidate;
    }
    if (fault && fault->kind == "no-answer") return;
    if (fault && fault->kind == "flood") {
      peer.flooding = true;
      return;
    }
    json reply;
    if (auto scripted = scripts_.find(method);
        scripted != scripts_.end() && !scripted->second.empty()) {
      json script = std::move(scripted->second.front());
      scripted->second.pop_front();
      reply = {{"type", "response"}, {"requestId", message.value("requestId", json())}};
      for (const char* key : {"resultType", "result", "error"}) {
        if (script.contains(key)) reply[key] = script[key];
      }
    } else {
      reply = answer(peer, method, message, params);
    }
    if (fault && fault->kind == "fail-text") reply = failure(message, fault->text);
    if (fault && fault->kind == "fail-bare") reply = failure(message, "");
    std::string body = reply.dump();
    if (!fault) {
      peer.put(frame(body));
      return;
    }
    if (fault->kind == "array-body") {
      peer.put(frame("[1,2,3]"));
    } else if (fault->kind == "invalid-json") {
      peer.put(frame("{\"type\":\"response\","));
    } else if (fault->kind == "zero-length") {
      peer.put(frame("", 0));
    } else if (fault->kind == "oversize") {
      peer.put(frame("{}", kMaxFrame + 1));
    } else if (fault->kind == "close-mid-frame") {
      peer.put(frame(body).substr(0, 4 + body.size() / 2));
      peer.closeWhenFlushed = true;
    } else if (fault->kind == "short-body") {
      peer.put(frame(body, static_cast<std::uint32_t>(body.size() + 1000)));
    } else if (fault->kind == "stall") {
      peer.stalled = true;
      peer.drop();
    } else {
      peer.put(frame(body));
    }
  }

  json answer(Peer& peer, const std::string& method, const json& message, const json& params) {
    if (method == "initialize") return response(message, {{"clientId", peer.id}});
    const std::string id = params.value("conversationId", "");
    const auto found = conversations_.find(id);
    if (method == "thread-owner-discovery") {
      if (found == conversations_.end() || found->second.ownerFails) {
        return failure(message, "no-client-found");
      }
      return response(message, {{"ownerClientId", "desktop"}});
    }
    if (found == conversations_.end()) return failure(message, "conversation not found");
    Conversation& conversation = found->second;
    if (method == "thread-follower-interrupt-turn") {
      json result = {{"ok", false}};
      const std::string expected = params.value("expectedTurnId", "");
      if (conversation.running() && conversation.turns.back().id == expected) {
        conversation.turns.back().status = "interrupted";
        conversation.finishAt.reset();
        result = {{"ok", true}, {"interruptedTurnId", expected}};
        changed(conversation);
      }
      if (conversation.goalPauseError) result["goalPauseError"] = *conversation.goalPauseError;
      return response(message, result);
    }
    if (method == "thread-follower-update-thread-settings") {
      if (conversation.rejectSettings) return response(message, {{"applied", false}});
      const json settings = params.value("threadSettings", json::object());
      conversation.model = settings.value("model", conversation.model);
      const json effort = settings.value("effort", json());
      conversation.effort = effort.is_string() ? effort.get<std::string>() : "";
      changed(conversation);
      return response(message, {{"applied", true}});
    }
    if (method == "thread-follower-start-turn") {
      if (conversation.running()) return failure(message, "a turn is already running");
      startTurn(conversation);
      return response(message, {{"turnId", conversation.turns.back().id}});
    }
    return failure(message, "unknown method " + method);
  }

  void startTurn(Conversation& conversation) {
    conversation.turns.push_back({"turn-" + std::to_string(++turnCount_), "inProgress"});
    if (conversation.turnSeconds > 0) {
      conversation.finishAt =
          SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(conversation.turnSeconds));
    }
    changed(conversation);
  }

  void finishDueTurns() {
    const auto now = SteadyClock::now();
    for (auto& [id, conversation] : conversations_) {
      if (conversation.finishAt && *conversation.finishAt <= now) finishTurn(conversation);
    }
  }

  void finishTurn(Conversation& conversation) {
    conversation.finishAt.reset();
    if (!conversation.running()) return;
    conversation.turns.back().status = "completed";
    changed(conversation);
  }

  // Every follower of a conversation hears its new full state.
  void changed(const Conversation& conversation) {
    const auto followers = followers_.find(conversation.id);
    if (followers == followers_.end()) return;
    const auto message = snapshot(conversation);
    for (Peer& peer : peers_) {
      if (followers->second.contains(peer.fd)) queueFrame(peer, message);
    }
  }

  // The frame of a snapshot broadcast: a filler of many values is written as text, not built as
  // JSON values first. The last one is kept while the state stays the same, as an application
  // that answers at once keeps its state ready.
  static std::shared_ptr<const std::string> snapshot(const Conversation& conversation) {
    json turns = json::array();
    for (const Turn& turn : conversation.turns) {
      turns.push_back({{"turnId", turn.id},
                       {"status", turn.status},
                       {"items", json::array({{{"type", "userMessage"}, {"text", "작업 요청"}}})}});
    }
    json state = {{"title", conversation.title},
                  {"latestModel", conversation.model},
                  {"threadRuntimeStatus", {{"type", conversation.running() ? "active" : "idle"}}}};
    if (!conversation.effort.empty()) state["latestReasoningEffort"] = conversation.effort;
    if (conversation.padBytes > 0) state["notes"] = std::string(conversation.padBytes, 'x');
    if (conversation.shape == "turns") {
      state["turns"] = turns;
    } else {
      json entries = json::array();
      json entities = json::object();
      for (const json& turn : turns) {
        const std::string key = "turn:" + turn["turnId"].get<std::string>();
        entries.push_back({{"kind", "turn"}, {"value", key}});
        entities[key] = turn;
      }
      state["turnHistory"] = {
          {"history",
           {{"islands", json::array({{{"entries", entries}}})}, {"entitiesByKey", entities}}}};
    }
    std::string stateText = state.dump();
    if (conversation.snapshot && conversation.snapshotState == stateText) {
      return conversation.snapshot;
    }
    std::string envelope =
        json{{"type", "broadcast"},
             {"method", "thread-stream-state-changed"},
             {"sourceClientId", "desktop"},
             {"version", 5},
             {"params",
              {{"conversationId", conversation.id},
               {"hostId", "local"},
               {"change", {{"type", "snapshot"}, {"conversationState", nullptr}}}}}}
            .dump();
    // The state goes where the placeholder stands, the filler at the state's end; the frame is
    // written once into a buffer of its size, since fresh pages are dear where a filler is large.
    const std::string placeholder = "\"conversationState\":null";
    const std::size_t at = envelope.find(placeholder) + placeholder.size() - 4;
    const std::string_view pad = conversation.padValues;
    const std::string_view padKey = pad.empty() ? "" : ",\"pad\":";
    const std::size_t size = envelope.size() - 4 + stateText.size() + padKey.size() + pad.size();
    std::string out = frame("", static_cast<std::uint32_t>(size));
    out.reserve(4 + size);
    out.append(envelope, 0, at);
    out.append(stateText, 0, stateText.size() - 1);
    out.append(padKey).append(pad).append("}");
    out.append(envelope, at + 4);
    conversation.snapshotState = std::move(stateText);
    conversation.snapshot = std::make_shared<const std::string>(std::move(out));
    return conversation.snapshot;
  }

  void addConversation(const json& request) {
    Conversation conversation;
    conversation.id = request.at("id").get<std::string>();
    conversation.title = request.value("title", "작업 " + conversation.id);
    conversation.model = request.value("model", conversation.model);
    conversation.effort = request.value("effort", conversation.effort);
    conversation.ownerFails = request.value("ownerFails", false);
    conversation.archived = request.value("archived", false);
    conversation.rejectSettings = request.value("rejectSettings", false);
    conversation.shape = request.value("shape", conversation.shape);
    conversation.turnSeconds = request.value("turnSeconds", 0.0);
    conversation.padBytes = request.value("padBytes", std::size_t{0});
    // Ready before anyone follows, so that the snapshot goes out as soon as it is asked for.
    if (const auto zeros = request.value("padValues", std::size_t{0}); zeros > 0) {
      conversation.padValues.assign(2 * zeros + 1, ',');
      conversation.padValues.front() = '[';
      conversation.padValues.back() = ']';
      for (std::size_t i = 1; i < conversation.padValues.size(); i += 2) {
        conversation.padValues[i] = '0';
      }
    }
    if (request.contains("goalPauseError")) {
      conversation.goalPauseError = request["goalPauseError"].get<std::string>();
    }
    const int finished = request.value("turns", 1);
    for (int i = 0; i < finished; ++i) {
      conversation.turns.push_back({"turn-" + std::to_string(++turnCount_), "completed"});
    }
    const std::string id = conversation.id;
    Conversation& added =
        conversations_.insert_or_assign(id, std::move(conversation)).first->second;
    if (request.value("running", false)) startTurn(added);
    if (!added.padValues.empty()) snapshot(added);  // a large one is ready before it is asked for
  }

  Conversation& conversation(const json& command) {
    const auto found = conversations_.find(command.at("id").get<std::string>());
    if (found == conversations_.end()) throw std::runtime_error("unknown conversation");
    return found->second;
  }

  json controlCommand(const std::string& line) {
    try {
      const json command = json::parse(line);
      const std::string cmd = command.at("cmd").get<std::string>();
      json reply = {{"ok", true}};
      if (cmd == "add") {
        if (command.contains("conversations")) {
          for (const json& request : command["conversations"]) addConversation(request);
        } else {
          addConversation(command);
        }
        writeDatabase();
      } else if (cmd == "start") {
        Conversation& target = conversation(command);
        if (target.running()) throw std::runtime_error("a turn is already running");
        startTurn(target);
      } else if (cmd == "finish") {
        finishTurn(conversation(command));
      } else if (cmd == "archive") {
        conversation(command).archived = command.value("archived", true);
        writeDatabase();
      } else if (cmd == "state") {
        const Conversation& target = conversation(command);
        json turns = json::array();
        for (const Turn& turn : target.turns) {
          turns.push_back({{"id", turn.id}, {"status", turn.status}});
        }
        reply["conversation"] = {
            {"id", target.id},         {"title", target.title},       {"model", target.model},
            {"effort", target.effort}, {"running", target.running()}, {"turns", turns}};
      } else if (cmd == "fault") {
        faults_.push_back({command.at("kind").get<std::string>(), command.value("method", ""),
                           command.value("text", "")});
      } else if (cmd == "clear-faults") {
        faults_.clear();
        for (Peer& peer : peers_) peer.flooding = false;
      } else if (cmd == "set") {
        split_ = command.value("split", split_);
        probeBeforeReply_ = command.value("probeBeforeReply", probeBeforeReply_);
      } else if (cmd == "script") {
        scripts_[command.at("method").get<std::string>()].push_back(command.at("reply"));
      } else if (cmd == "probe") {
        json probe = {{"type", "client-discovery-request"}, {"request", {{"method", "probe"}}}};
        if (command.contains("requestId")) probe["requestId"] = command["requestId"];
        sendToClients(probe);
      } else if (cmd == "broadcast") {
        sendToClients(command.at("message"));
      } else if (cmd == "received") {
        reply["received"] = json(received_);
      } else if (cmd == "clear-received") {
        received_.clear();
      } else if (cmd == "clients") {
        reply["clients"] = std::count_if(peers_.begin(), peers_.end(),
                                         [](const Peer& peer) { return !peer.control; });
      } else if (cmd == "quit") {
        quit_ = true;
      } else {
        throw std::runtime_error("unknown command " + cmd);
      }
      return reply;
    } catch (const std::exception& error) {
      return {{"ok", false}, {"error", error.what()}};
    }
  }

  void sendToClients(const json& message) {
    for (Peer& peer : peers_) {
      if (!peer.control && !peer.id.empty()) {
        queue(peer, message);
        flush(peer);
      }
    }
  }

  void writeDatabase() {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath_.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + dbPath_);
    }
    sqlite3_busy_timeout(db, 2000);
    std::string sql =
        "CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, title TEXT, archived INTEGER "
        "NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);"
        "BEGIN; DELETE FROM threads;";
    char* error = nullptr;
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO threads (id, title, archived) VALUES (?, ?, ?)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    for (const auto& [id, conversation] : conversations_) {
      if (!ok) break;
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, conversation.title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, conversation.archived ? 1 : 0);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, &error) == SQLITE_OK;
    sqlite3_free(error);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot write " + dbPath_);
  }

  std::string home_;
  std::string socketPath_;
  std::string controlPath_;
  std::string dbPath_;
  int ipcListener_ = -1;
  int controlListener_ = -1;
  std::vector<Peer> peers_;
  std::map<std::string, Conversation> conversations_;
  std::map<std::string, std::set<int>> followers_;
  std::vector<Fault> faults_;
  std::map<std::string, std::deque<json>> scripts_;
  std::deque<json> received_;
  std::size_t split_ = 0;
  bool probeBeforeReply_ = false;
  bool quit_ = false;
  int clientCount_ = 0;
  int probeCount_ = 0;
  int turnCount_ = 0;
  std::uint64_t floodCount_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string home, socketPath, controlPath;
  int stateVersion = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--home") {
      home = argv[i + 1];
    } else if (flag == "--socket") {
      socketPath = argv[i + 1];
    } else if (flag == "--control") {
      controlPath = argv[i + 1];
    } else if (flag == "--state-version") {
      stateVersion = std::stoi(argv[i + 1]);
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  if (home.empty()) {
    std::cerr << "usage: codex-desktop-sim --home DIR [--socket PATH] [--control PATH] "
                 "[--state-version N]\n";
    return 2;
  }
  if (socketPath.empty()) socketPath = home + "/ipc/ipc.sock";
  if (controlPath.empty()) controlPath = home + "/sim-control.sock";
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  try {
    Simulator simulator(home, socketPath, controlPath, stateVersion);
    std::cout << "ready" << std::endl;
    simulator.run();
  } catch (const std::exception& error) {
    std::cerr << "codex-desktop-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
