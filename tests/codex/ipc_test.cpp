// The IPC transport against a raw peer written here: path checks, framing, deadlines, message
// handling. The peer frames by hand so that a fault in the client's framing is not mirrored.

#include "codex/ipc.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::codex {
namespace {

using nlohmann::json;
using perivane::testing::openDescriptorCount;
using perivane::testing::TempDir;

// A path that fails the checks and a peer process of another user are both reported with this
// text.
constexpr const char* kNoLocal = "Codex를 실행해주세요 (로컬 연결 없음)";

// The length goes in front as four bytes, lowest first: 1000 is 0x3e8 and becomes e8 03 00 00. It
// is given apart from the body so that a test can announce a length the body does not have.
std::string frameOf(const std::string& body, std::uint32_t announced) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((announced >> (8 * i)) & 0xff);
  return out + body;
}
std::string frameOf(const std::string& body) {
  return frameOf(body, static_cast<std::uint32_t>(body.size()));
}

// send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test program. The failure is
// swallowed, as a client that hangs up is a normal end for a script.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// The 5 seconds are allowed for each piece, not for the whole count, so bytes that keep trickling
// in can take longer. A timeout, a hang-up and an error all give false, and what arrived by then
// stays in the buffer.
bool readAll(int fd, char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) return false;
    const ssize_t got = ::recv(fd, out + done, count - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// One frame from the client, or null when none came.
json readFrame(int fd) {
  unsigned char header[4];
  if (!readAll(fd, reinterpret_cast<char*>(header), 4)) return nullptr;
  const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24;
  std::string body(length, '\0');
  if (!readAll(fd, body.data(), length)) return nullptr;
  return json::parse(body);
}

// The request id is copied from the request because the client finds its answer by it. The result
// is a bare body; callers put the length in front with frameOf, or alter the body first.
std::string response(const json& request, json result) {
  return json{{"type", "response"},
              {"requestId", request["requestId"]},
              {"resultType", "success"},
              {"result", std::move(result)}}
      .dump();
}

// Gives -1 when binding or listening fails, for instance when a file already exists at the path.
int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating zero. The path has to fit sun_path together with it, which
  // on Linux means 107 bytes at most.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A peer that accepts one client, answers its handshake (unless told otherwise) and then runs the
// test's script on the connection.
class RawPeer {
 public:
  using Script = std::function<void(int fd)>;

  // The socket is listening before the thread starts, so a client made right after the peer can
  // connect at once and waits in the kernel's queue until it is accepted. When listening fails the
  // constructor throws with no thread started yet.
  explicit RawPeer(std::string path, Script script = {}, Script handshake = {})
      : path_(std::move(path)), listener_(listenAt(path_)) {
    if (listener_ < 0) throw std::runtime_error("cannot listen at " + path_);
    if (!handshake) {
      handshake = [](int fd) {
        const json hello = readFrame(fd);
        if (!hello.is_null()) writeAll(fd, frameOf(response(hello, {{"clientId", "raw-7"}})));
      };
    }
    // The functions are captured by value, but this is captured as a pointer, so the peer has to
    // stay where it was made until the thread has ended. The thread serves one connection and no
    // more.
    thread_ = std::thread([this, script, handshake] {
      pollfd entry{listener_, POLLIN, 0};
      // A client refused by its own path checks never connects. The limit lets the thread end in
      // that case, so that the join in finish() does not hang.
      if (::poll(&entry, 1, 5000) <= 0) return;
      connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection_ < 0) return;
      handshake(connection_);
      if (script) script(connection_);
    });
  }
  // The listener stays open until the script has ended. Removing the socket file lets the next
  // peer bind the same path, which the tests that loop over cases depend on.
  ~RawPeer() {
    finish();
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  // Waits for the script to end, then hangs up.
  void finish() {
    // The join has to come first: the thread writes connection_, so it may be read or closed here
    // only once the thread has ended. Resetting it to -1 makes a second call, such as the
    // destructor's, do nothing.
    if (thread_.joinable()) thread_.join();
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }
  int connection() const { return connection_; }

 private:
  // Members are initialised in the order of declaration, and listener_ is opened from path_, so
  // path_ has to stay above it.
  std::string path_;
  int listener_;
  // Stays -1 when no client came within the limit.
  int connection_ = -1;
  std::thread thread_;
};

using perivane::testing::guardMessage;
using perivane::testing::secondsSince;

class IpcTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::string path = dir / "ipc.sock";
  // Taken before a test opens anything. Tests compare against it to show that a failed or finished
  // client left no descriptor behind.
  int descriptorsBefore = openDescriptorCount();
};

TEST_F(IpcTest, RefusesPathsThatAreNotThisUsersSocketBeforeCreatingOne) {
  const std::string file = dir / "file";
  perivane::testing::writeFile(file, "x");
  const std::string live = dir / "live.sock";
  // A working listener stands behind the link, so following the link would succeed; the refusal
  // has to come from its being a link.
  const int listener = listenAt(live);
  const std::string link = dir / "link.sock";
  ASSERT_EQ(::symlink(live.c_str(), link.c_str()), 0);
  const std::string foreign = dir / "foreign.sock";
  const int foreignListener = listenAt(foreign);
  // Giving a file to another owner takes root. For other users the foreign socket is left out of
  // the list below.
  const bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  }

  std::vector<std::string> paths{dir / "missing.sock", file, link, dir.path()};
  if (root) paths.push_back(foreign);
  // Counted after the two listeners were opened, so every refusal has to leave the number just as
  // it is here.
  const int before = openDescriptorCount();
  for (const std::string& candidate : paths) {
    EXPECT_EQ(guardMessage([&] { IPC ipc(candidate); }), kNoLocal) << candidate;
    EXPECT_EQ(openDescriptorCount(), before) << candidate;
  }
  ::close(listener);
  ::close(foreignListener);
}

TEST_F(IpcTest, PathOf103BytesConnectsAnd104BytesIsTooLong) {
  // Pads the directory's path with "p" up to the wanted length. The subtraction is unsigned, so
  // the directory itself has to be shorter than that length.
  const auto pathOfLength = [&](std::size_t length) {
    std::string result = dir.path() + "/";
    result += std::string(length - result.size(), 'p');
    return result;
  };
  const std::string fits = pathOfLength(103);
  {
    RawPeer peer(fits);
    IPC ipc(fits);
    EXPECT_EQ(ipc.client(), "raw-7");
  }
  const std::string tooLong = pathOfLength(104);
  // Linux accepts socket paths of up to 107 bytes, so this peer can listen at 104. The refusal
  // below is therefore the client's own limit and not the system's.
  const int listener = listenAt(tooLong);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(guardMessage([&] { IPC ipc(tooLong); }), "소켓 경로가 너무 깁니다");
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1);  // the listener
  ::close(listener);
}

TEST_F(IpcTest, ASocketNobodyListensOnFailsToConnect) {
  ::close(listenAt(path));  // the file stays, the listener is gone
  // The path itself passes the checks, being a socket file of this user, so the failure is
  // reported as one of connecting and not as a missing local application.
  EXPECT_EQ(guardMessage([&] { IPC ipc(path); }), "Codex에 연결하지 못했습니다");
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// An application that has stopped accepting, with its queue of connections full, would hold a
// blocking connect for good.
TEST_F(IpcTest, AnApplicationThatStoppedAcceptingFailsTheConnect) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // With a backlog of 0 Linux still queues one connection. The socket below takes that place, and
  // a blocking connect after it would wait.
  ASSERT_EQ(::listen(listener, 0), 0);
  const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const int before = openDescriptorCount();
  // Runs on its own thread so that a connect that blocks shows up as a timeout here instead of
  // hanging the whole test program.
  auto attempt =
      std::async(std::launch::async, [&] { return guardMessage([&] { IPC ipc(path); }); });
  if (attempt.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    ADD_FAILURE() << "the connect blocked";
    // Let it through so that the test ends: its handshake then runs out.
    while (attempt.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
      const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted >= 0) ::close(accepted);
    }
  }
  EXPECT_EQ(attempt.get(), "Codex에 연결하지 못했습니다");
  EXPECT_EQ(openDescriptorCount(), before);
  ::close(queued);
  ::close(listener);
}

TEST_F(IpcTest, RefusesAPeerRunningAsAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // The socket file belongs to this user, but the process listening on it does not.
  int ready[2];
  // The pipe tells the parent when the child is listening. If the child exits early, both write
  // ends are closed, so the read below returns 0 and the assertion fails instead of waiting.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Bound while still root, so that the file gets this user as its owner and passes the path
    // checks.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Listening comes after both because Linux records the credentials that a connecting
    // client sees at the time of listen.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(1);
    if (::listen(fd, 1) != 0) _exit(1);
    (void)!::write(ready[1], "r", 1);
    const int connection = ::accept(fd, nullptr, nullptr);
    char byte;
    // Holds the connection until the client closes it. The child then leaves with _exit, so that
    // the test framework's exit work runs in the parent alone.
    while (::read(connection, &byte, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const int before = openDescriptorCount();
  EXPECT_EQ(guardMessage([&] { IPC ipc(path); }), kNoLocal);
  EXPECT_EQ(openDescriptorCount(), before);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(IpcTest, HandshakeFailures) {
  struct Case {
    // Built from the client's own request, so each reply carries the right request id and fails
    // for its content, not for lack of a match.
    std::function<std::string(const json&)> reply;
    std::string message;
  };
  // The first two are successes whose clientId is missing or is no text. The third has an unknown
  // resultType and no error text, so the general message is used; the fourth has a text, which is
  // passed on.
  const std::vector<Case> cases{
      {[](const json& hello) {
         return response(hello, {{"other", 1}});
       },
       "Codex 연결 형식이 변경되었습니다"},
      {[](const json& hello) {
         return response(hello, {{"clientId", 5}});
       },
       "Codex 연결 형식이 변경되었습니다"},
      {[](const json& hello) {
         return json{{"type", "response"}, {"requestId", hello["requestId"]}, {"resultType", "ok"}}
             .dump();
       },
       "Codex 요청 실패"},
      {[](const json& hello) {
         return json{{"type", "response"},
                     {"requestId", hello["requestId"]},
                     {"resultType", "error"},
                     {"error", "not now"}}
             .dump();
       },
       "not now"},
  };
  for (const Case& c : cases) {
    json hello;
    {
      // The script writes to hello from the peer's thread. The inner block ends the peer, and with
      // it joins that thread, before hello is looked at.
      RawPeer peer(path, {}, [&](int fd) {
        hello = readFrame(fd);
        writeAll(fd, frameOf(c.reply(hello)));
      });
      EXPECT_EQ(guardMessage([&] { IPC ipc(path); }), c.message);
    }
    EXPECT_EQ(hello["type"], "request");
    EXPECT_EQ(hello["method"], "initialize");
    EXPECT_EQ(hello["sourceClientId"], "initializing-client");
    EXPECT_EQ(hello["version"], 0);
    EXPECT_EQ(hello["timeoutMs"], 3000);
    EXPECT_EQ(hello["params"], (json{{"clientType", "cli"}}));
    // The six members checked above and requestId, so a member added to the request has to be
    // added here too.
    EXPECT_EQ(hello.size(), 7u);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  }
}

TEST_F(IpcTest, AHandshakeThatNeverComesEndsAfterThreeSeconds) {
  {
    RawPeer peer(path, {}, [](int fd) {
      readFrame(fd);
      readFrame(fd);  // until the client hangs up
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(guardMessage([&] { IPC ipc(path); }), "Codex 응답 시간 초과");
    // The lower bound shows that the client really waited, rather than failing early with the same
    // text. The upper one leaves room for a busy machine.
    EXPECT_GE(secondsSince(start), 2.9);
    EXPECT_LT(secondsSince(start), 8.0);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// A peer whose script answers the first request after the handshake with `bytes`.
RawPeer::Script answerWith(std::function<std::string(const json&)> bytes) {
  // Captured by value, because the returned script runs long after this function and its argument
  // are gone.
  return [bytes](int fd) {
    const json request = readFrame(fd);
    if (!request.is_null()) writeAll(fd, bytes(request));
    readFrame(fd);  // hold the connection until the client goes
  };
}

TEST_F(IpcTest, AssemblesSplitFramesAndSeparatesMergedOnes) {
  RawPeer peer(path, [](int fd) {
    const json request = readFrame(fd);
    json state = {{"title", "분할"}};
    state["turns"] = json::array({{{"id", "t1"}}});
    json params = {{"conversationId", "c1"}, {"hostId", "local"}};
    params["change"] = {{"type", "snapshot"}, {"conversationState", state}};
    const json snapshot = {
        {"type", "broadcast"}, {"method", "thread-stream-state-changed"}, {"params", params}};
    // The snapshot arrives a byte at a time, then the array body and the response merged.
    for (const char byte : frameOf(snapshot.dump())) {
      // Each byte is a send of its own, so the client has to put together even the four bytes of
      // the length from several reads.
      writeAll(fd, std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Both frames can arrive in a single read, so the bytes after the first have to be kept for
    // the next. The array is no message the client waits for and has to be passed over without
    // ending the wait.
    writeAll(fd, frameOf("[1,2]") + frameOf(response(request, {{"done", true}})));
    readFrame(fd);
  });
  IPC ipc(path);
  const std::string id = ipc.request("thread-follower-update-thread-settings", json::object(), 2);
  // Frames are handled in the order they arrive while waiting, so the snapshot sent ahead of the
  // response is already among the jobs when this returns.
  const Message reply = ipc.wait(id, 5);
  EXPECT_EQ(reply.object("result").boolean("done"), true);
  ASSERT_EQ(ipc.jobs().count("c1"), 1u);
  EXPECT_EQ(ipc.jobs().at("c1").title, "분할");
  EXPECT_EQ(ipc.jobs().at("c1").turnID, "t1");
}

TEST_F(IpcTest, FrameSizeBounds) {
  struct Case {
    std::uint32_t announced;
    std::string message;
  };
  // Just two body bytes follow each of these lengths. A client that tried to read the announced
  // body would run into the timeout, so this message shows that the length alone was refused.
  for (const Case& c : {Case{0, "지원하지 않는 Codex 프레임"},
                        Case{kMaxFrameBytes + 1, "지원하지 않는 Codex 프레임"},
                        Case{0xffffffffu, "지원하지 않는 Codex 프레임"}}) {
    RawPeer peer(path, answerWith([&](const json&) { return frameOf("{}", c.announced); }));
    IPC ipc(path);
    const std::string id = ipc.request("x", json::object());
    EXPECT_EQ(guardMessage([&] { ipc.wait(id, 5); }), c.message) << c.announced;
  }
  // Exactly the largest size is read.
  RawPeer peer(path, answerWith([](const json& request) {
                 std::string body = response(request, {{"ok", true}});
                 // The padding goes in before the closing brace. The opening ,"pad":" has 8
                 // characters and the closing quote is 1 more, hence the 9: size + 8 + (max - size
                 // - 9) + 1 = max.
                 body.insert(
                     body.size() - 1,
                     ",\"pad\":\"" + std::string(kMaxFrameBytes - body.size() - 9, 'a') + "\"");
                 EXPECT_EQ(body.size(), kMaxFrameBytes);
                 return frameOf(body);
               }));
  IPC ipc(path);
  const std::string id = ipc.request("x", json::object());
  EXPECT_EQ(ipc.wait(id, 10).object("result").boolean("ok"), true);
}

TEST_F(IpcTest, BadBodiesAndFailureReplies) {
  struct Case {
    std::function<std::string(const json&)> reply;
    std::string guard;  // empty: a JSON error is expected
  };
  // Makes a reply with the right request id and the given members merged in. Leaving resultType
  // out of them leaves it out of the reply, which still has to count as a failure.
  const auto failure = [](json extra) {
    return [extra](const json& request) {
      json reply = {{"type", "response"}, {"requestId", request["requestId"]}};
      reply.update(extra);
      return frameOf(reply.dump());
    };
  };
  const std::vector<Case> cases{
      {[](const json&) { return frameOf("{\"type\":"); }, ""},
      {[](const json&) { return frameOf("42"); }, ""},
      {[](const json&) { return frameOf("\"text\""); }, ""},
      {failure({{"resultType", "error"}, {"error", "요청을 처리할 수 없음"}}),
       "요청을 처리할 수 없음"},
      {failure({{"resultType", "error"}, {"error", 12}}), "Codex 요청 실패"},
      // A text with nothing to read counts as no text.
      {failure({{"resultType", "error"}, {"error", ""}}), "Codex 요청 실패"},
      {failure({{"resultType", "error"}, {"error", " \t\r\n"}}), "Codex 요청 실패"},
      {failure({{"resultType", "error"}, {"error", "\u3000\u00a0\u200b\ufeff\u0007"}}),
       "Codex 요청 실패"},
      {failure({{"resultType", "error"}, {"error", " 거절됨 "}}), " 거절됨 "},
      {failure({{"error", "no type"}}), "no type"},
      {failure({{"resultType", "Success"}}), "Codex 요청 실패"},
      // An array never matches the awaited response; the socket then stays silent.
      {[](const json&) { return frameOf("[{\"type\":\"response\"}]"); }, "Codex 응답 시간 초과"},
  };
  for (const Case& c : cases) {
    RawPeer peer(path, answerWith(c.reply));
    IPC ipc(path);
    const std::string id = ipc.request("x", json::object());
    if (c.guard.empty()) {
      // The 0.5 seconds matter for the array case, which has to wait them out; the other replies
      // end the wait as soon as they are read.
      EXPECT_THROW(ipc.wait(id, 0.5), JsonError);
    } else {
      EXPECT_EQ(guardMessage([&] { ipc.wait(id, 0.5); }), c.guard);
    }
  }
}

// A JavaScript peer writes valid JSON that the parser refuses as it stands: a title cut inside an
// emoji ("\ud83d") and a count beyond 64 bits. Such a conversation is read like any other, and
// the healthy ones beside it are not lost.
TEST_F(IpcTest, ScanReadsSnapshotsWithLoneSurrogatesAndHugeIntegers) {
  const std::map<std::string, std::string> states = {
      {"c-emoji", R"({"title":"잘린 제목 \ud83d","turns":[{"id":"t1","status":"inProgress"}]})"},
      {"c-huge",
       R"({"title":"큰 수","tokens":18446744073709552000,"turns":[{"id":"t2","status":"completed"}]})"},
      {"c-plain", R"({"title":"보통","turns":[{"id":"t3","status":"completed"}]})"},
  };
  RawPeer peer(path, [&](int fd) {
    // One discovery request is expected for each conversation, three in all, before the first
    // follow; the script would misread the frames in any other order.
    for (std::size_t i = 0; i < states.size(); ++i) {
      const json discovery = readFrame(fd);
      if (discovery.is_null()) return;
      writeAll(fd, frameOf(response(discovery, json::object())));
    }
    // The client follows each conversation; the snapshot goes out as the peer wrote it.
    for (std::size_t i = 0; i < states.size(); ++i) {
      const json follow = readFrame(fd);
      if (follow.is_null()) return;
      // The snapshot is chosen by the id in the request, so the script does not depend on the
      // order in which the client follows the conversations.
      const std::string id = follow["params"]["conversationId"];
      // Joined as text so that the lone surrogate and the large number leave just as they are
      // written above. A second large number sits outside the state, so the rest of the frame is
      // put to the same test.
      writeAll(fd, frameOf(R"({"type":"broadcast","method":"thread-stream-state-changed",)"
                           R"("params":{"conversationId":")" +
                           id +
                           R"(","hostId":"local","requestCount":18446744073709552000,)"
                           R"("change":{"type":"snapshot","conversationState":)" +
                           states.at(id) + "}}}"));
    }
    readFrame(fd);
  });
  IPC ipc(path);
  std::vector<std::string> ids;
  for (const auto& entry : states) ids.push_back(entry.first);
  const std::vector<Job> jobs = ipc.scan(ids, {8.0, 250});
  ASSERT_EQ(jobs.size(), 3u);
  // The lone surrogate is read as U+FFFD, whose UTF-8 bytes are EF BF BD. The rest of the title is
  // kept.
  EXPECT_EQ(ipc.jobs().at("c-emoji").title, "잘린 제목 \xEF\xBF\xBD");
  EXPECT_EQ(ipc.jobs().at("c-emoji").turnID, "t1");
  EXPECT_TRUE(ipc.jobs().at("c-emoji").active);
  EXPECT_EQ(ipc.jobs().at("c-huge").title, "큰 수");
  EXPECT_EQ(ipc.jobs().at("c-huge").turnID, "t2");
  EXPECT_EQ(ipc.jobs().at("c-plain").title, "보통");
}

// A frame that is not JSON still ends the wait, described in Korean.
TEST_F(IpcTest, AMalformedFrameIsDescribedInKorean) {
  RawPeer peer(path, answerWith([](const json& request) {
                 // The id and the result type are right, so the broken escape is the one reason
                 // for the wait to fail.
                 return frameOf(R"({"type":"response","requestId":")" +
                                request["requestId"].get<std::string>() +
                                R"(","resultType":"success","result":{"t":"\uZZZZ"}})");
               }));
  IPC ipc(path);
  const std::string id = ipc.request("x", json::object());
  // EXPECT_THROW would check the type alone; catching the error by hand lets its text be compared
  // too.
  try {
    ipc.wait(id, 5);
    ADD_FAILURE() << "a malformed frame was read";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "Codex 메시지가 올바른 JSON 형식이 아닙니다");
  }
}

TEST_F(IpcTest, EveryWaitEndsByItsDeadline) {
  struct Case {
    const char* name;
    RawPeer::Script script;
    std::string message;
  };
  const std::vector<Case> cases{
      {"silent",
       [](int fd) {
         readFrame(fd);
         readFrame(fd);
       },
       "Codex 응답 시간 초과"},
      {"lies about the length",
       [](int fd) {
         readFrame(fd);
         // The body has 19 bytes where 1000 are announced, so the client is left waiting for the
         // rest.
         writeAll(fd, frameOf("{\"type\":\"response\"}", 1000));
         readFrame(fd);
       },
       "Codex 응답 시간 초과"},
      {"half a header",
       [](int fd) {
         readFrame(fd);
         // The length is given because a string made from the literal alone would stop at the zero
         // byte and hold one byte instead of two.
         writeAll(fd, std::string("\x10\x00", 2));
         readFrame(fd);
       },
       "Codex 응답 시간 초과"},
      {"closes mid-frame",
       [](int fd) {
         readFrame(fd);
         // Ten bytes are the length and the first 6 of the 100 announced body bytes. Shutting down
         // just the writing side shows the client the end of the stream, while the peer can still
         // wait for it to hang up.
         writeAll(fd, frameOf("{\"type\":\"response\"}", 100).substr(0, 10));
         ::shutdown(fd, SHUT_WR);
         readFrame(fd);
       },
       "Codex 연결이 종료되었습니다"},
      {"floods broadcasts",
       [](int fd) {
         readFrame(fd);
         const std::string broadcast = frameOf(
             json{{"type", "broadcast"}, {"method", "noise"}, {"params", json::object()}}.dump());
         std::string burst;
         for (int i = 0; i < 200; ++i) burst += broadcast;
         const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         while (std::chrono::steady_clock::now() < end) {
           // Sending does not block, so the loop keeps looking at its own end time even when the
           // client has stopped reading. A full buffer is retried; any other error means that the
           // client has gone.
           if (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
               errno != EAGAIN) {
             return;
           }
           std::this_thread::sleep_for(std::chrono::microseconds(100));
         }
       },
       "Codex 요청 시간 초과"},
  };
  for (const Case& c : cases) {
    RawPeer peer(path, c.script);
    {
      IPC ipc(path);
      const std::string id = ipc.request("x", json::object());
      const auto start = std::chrono::steady_clock::now();
      // Far shorter than the 3 seconds of the flood, so the wait has to end while frames are still
      // coming in.
      const std::string message = guardMessage([&] { ipc.wait(id, 0.4); });
      // Under a flood the deadline falls either between messages or inside the next read.
      if (c.message == "Codex 요청 시간 초과" && message == "Codex 응답 시간 초과") {
        SUCCEED();
      } else {
        EXPECT_EQ(message, c.message) << c.name;
      }
      EXPECT_LT(secondsSince(start), 4.0) << c.name;
    }
    // The client is gone by now, which releases the script. Joining it before counting makes sure
    // that the accepted connection is closed as well.
    peer.finish();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1) << c.name;  // the peer's listener
  }
}

TEST_F(IpcTest, NoTimeLeftFailsWithoutReading) {
  RawPeer peer(path, [](int fd) {
    writeAll(fd, frameOf("{\"type\":\"noise\"}"));
    readFrame(fd);
  });
  IPC ipc(path);
  const std::string id = ipc.request("x", json::object());
  // Zero and negative times both count as no time left, and both fail before anything is read.
  EXPECT_EQ(guardMessage([&] { ipc.wait(id, 0); }), "Codex 요청 시간 초과");
  EXPECT_EQ(guardMessage([&] { ipc.wait(id, -1); }), "Codex 요청 시간 초과");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the frame is there to read
  // Half a millisecond is too little for a read even with a frame waiting, and counts as run out.
  EXPECT_EQ(guardMessage([&] { ipc.read(systemClock().monotonic() + 0.0005); }),
            "Codex 응답 시간 초과");
  // The frame still arrives whole, so none of the failed calls before it took any of its bytes.
  EXPECT_EQ(ipc.read(systemClock().monotonic() + 1).text("type"), "noise");
}

TEST_F(IpcTest, WritingToAGonePeerFailsWithoutASignal) {
  RawPeer peer(path);
  IPC ipc(path);
  // Joins the peer's thread and closes its end, so the writes below go to a connection that nobody
  // holds any more.
  peer.finish();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(guardMessage([&] {
              // The first request to fail ends the loop by throwing. That the test program lives
              // on to compare the text shows that no SIGPIPE was raised.
              for (int i = 0; i < 3; ++i) ipc.request("x", json::object());
            }),
            "Codex 연결이 끊어졌습니다");
}

TEST_F(IpcTest, APeerThatStopsReadingEndsTheSendWithinItsLimit) {
  RawPeer peer(path, [](int fd) {
    pollfd entry{fd, POLLRDHUP, 0};  // never read; wait only for the client to go
    ::poll(&entry, 1, 15000);
  });
  IPC ipc(path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(guardMessage([&] {
              // The loop has no end of its own: each request adds 64 KiB that nobody reads, until
              // the socket is full and a send gives up and throws.
              for (;;) ipc.request("x", {{"pad", std::string(65536, 'p')}});
            }),
            "Codex 연결이 끊어졌습니다");
  EXPECT_LT(secondsSince(start), 12.0);
}

// Writes discovery probes to the client until it hangs up, reading nothing of what it sends.
void floodProbesWithoutReading(int fd) {
  std::string burst;
  for (int i = 0; i < 100; ++i) {
    burst += frameOf(json{{"type", "client-discovery-request"},
                          {"requestId", "probe-" + std::to_string(i)},
                          {"request", {{"method", "ping"}}}}
                         .dump());
  }
  for (std::size_t sent = 0;;) {
    const ssize_t n = ::send(fd, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client has gone
    // Carries on at the exact byte where the last send stopped and goes back to 0 at the end of
    // the burst, so the frames stay whole however the sends are cut. With a burst of 9000 bytes,
    // 8000 sent and 1000 more give 0.
    sent = (sent + static_cast<std::size_t>(n)) % burst.size();
  }
}

// Answering the probes fills the socket towards a peer that never reads; those answers must not
// outlast the handshake's 3 seconds, though each send alone may take 5.
TEST_F(IpcTest, AHandshakeFloodedWithProbesEndsByItsDeadline) {
  {
    RawPeer peer(path, {}, [](int fd) {
      readFrame(fd);  // the initialize request, and nothing after it
      floodProbesWithoutReading(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    // The constructor does the handshake, so the probes are answered and the time runs out in
    // here, before any client object exists.
    const std::string message = guardMessage([&] { IPC ipc(path); });
    // Out of time inside an answer's send, or between two probes.
    EXPECT_TRUE(message == "Codex 요청 시간 초과" || message == "Codex 응답 시간 초과") << message;
    // Well above the 3 seconds plus a full send limit, so a slow machine does not fail the test
    // but a client that goes on answering does.
    EXPECT_LT(secondsSince(start), 14.0);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// Thousands of discovery requests to an application that reads slowly must not outlast the
// scan's budget: the requests get the scan's window, and the scan fails when they take longer.
TEST_F(IpcTest, ScanRequestsToASlowReaderGetTheScanBudget) {
  RawPeer peer(path, [](int fd) {
    // At most 2048 bytes every 100 milliseconds is about 20 KB a second, too slow to take in 3000
    // requests within the second that the scan is given.
    char chunk[2048];
    for (;;) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 15000) <= 0 || ::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  IPC ipc(path);
  std::vector<std::string> ids;
  // Each conversation gets a discovery request of its own, so the number of ids sets how much the
  // client has to send.
  for (int i = 0; i < 3000; ++i) ids.push_back("conversation-" + std::to_string(i));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(guardMessage([&] { ipc.scan(ids, {1.0, 100}); }), "Codex 요청 시간 초과");
  EXPECT_LT(secondsSince(start), 14.0);
}

// A frame cut off part-way by its deadline leaves the stream unusable: the next send fails at
// once instead of writing a new frame into the middle of the old one.
TEST_F(IpcTest, AFrameCutOffPartWayShutsTheConnection) {
  std::string received;
  RawPeer peer(path, [&](int fd) {
    pollfd entry{fd, POLLRDHUP, 0};  // read nothing until the client shuts the connection
    ::poll(&entry, 1, 15000);
    char chunk[65536];
    // The client has shut the connection by now, so what it managed to send is already waiting and
    // can be drained without blocking.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  IPC ipc(path);
  // A point on the monotonic clock, not a length of time.
  const double deadline = systemClock().monotonic() + 0.3;
  EXPECT_EQ(guardMessage([&] {
              // 8 MiB is far more than the socket holds while nobody reads, so part of the frame
              // goes out and the deadline falls in the middle of it.
              ipc.request("x", {{"pad", std::string(8 * 1024 * 1024, 'p')}}, 0, deadline);
            }),
            "Codex 요청 시간 초과");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(guardMessage([&] { ipc.request("y", json::object()); }), "Codex 연결이 끊어졌습니다");
  EXPECT_LT(secondsSince(start), 4.0);  // no send limit waited out
  // The peer's thread fills received, so it has to be joined before the string is read.
  peer.finish();
  // The peer saw the start of the first frame and nothing of the second.
  ASSERT_GE(received.size(), 4u);
  EXPECT_LT(received.size(), 4 + 8u * 1024 * 1024);
  // The padding is all "p" and the first request is named "x", so a quoted "y" could come from the
  // second frame alone.
  EXPECT_EQ(received.find("\"y\""), std::string::npos);
}

// The handle tests keep the peer's connection open by accepting it themselves.
class HandleFixture : public IpcTest {
 protected:
  // The client's constructor waits for the answer to its handshake, so another thread has to
  // accept and reply meanwhile. After the join no peer thread is left, and the test itself reads
  // what the client writes.
  void SetUp() override {
    listener = listenAt(path);
    std::thread accepter([this] {
      connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const json hello = readFrame(connection);
      writeAll(connection, frameOf(response(hello, {{"clientId", "raw-9"}})));
    });
    ipc.emplace(path);
    accepter.join();
  }
  void TearDown() override {
    // The client goes first, while its peer's descriptors are still open.
    ipc.reset();
    ::close(connection);
    ::close(listener);
  }
  // Goes through text and the parser so that the handler gets a message like one from the socket,
  // but without sending or waiting for a frame.
  void handle(const json& message) { ipc->handle(Message::parse(message.dump())); }
  // Whether the client wrote anything more within a short while.
  bool quiet() {
    pollfd entry{connection, POLLIN, 0};
    // Poll also reports a hang-up, so a true result means that the connection is still open as
    // well as silent.
    return ::poll(&entry, 1, 50) == 0;
  }
  static json state(const std::string& conversation, const std::string& host, json change) {
    json params = {{"conversationId", conversation}, {"change", std::move(change)}};
    // An empty host leaves the member out altogether, which makes a broadcast without a hostId.
    if (!host.empty()) params["hostId"] = host;
    return {{"type", "broadcast"}, {"method", "thread-stream-state-changed"}, {"params", params}};
  }
  static json snapshot(const std::string& title) {
    return {{"type", "snapshot"}, {"conversationState", {{"title", title}}}};
  }
  int listener = -1;
  int connection = -1;
  // Empty until SetUp has a listener at the path, since making the client connects at once.
  std::optional<IPC> ipc;
};

TEST_F(HandleFixture, AnswersProbesEchoingTheRequestIdOfAnyType) {
  // Text, number, object and null: the id has to come back with its type unchanged, not turned
  // into text.
  for (const json& id : {json("abc"), json(42), json({{"n", 1}}), json(nullptr)}) {
    handle({{"type", "client-discovery-request"}, {"requestId", id}, {"request", {}}});
    EXPECT_EQ(readFrame(connection), (json{{"type", "client-discovery-response"},
                                           {"requestId", id},
                                           {"response", {{"canHandle", false}}}}));
  }
  handle({{"type", "client-discovery-request"}});
  // A probe without an id is still answered, with an empty text in its place.
  EXPECT_EQ(readFrame(connection)["requestId"], "");
}

TEST_F(HandleFixture, KeepsOnlyLocalSnapshotsAndTheLatestOne) {
  // Each of these four misses one condition: the host is remote, the host is missing, the change
  // is not a snapshot, or the state is not an object. None may leave a job behind.
  handle(state("c1", "remote", snapshot("남의 것")));
  handle(state("c1", "", snapshot("호스트 없음")));
  handle(state("c1", "local", {{"type", "patches"}, {"conversationState", {{"title", "부분"}}}}));
  handle(state("c1", "local", {{"type", "snapshot"}, {"conversationState", "not an object"}}));
  EXPECT_TRUE(ipc->jobs().empty());
  handle(state("c1", "local", snapshot("첫째")));
  handle(state("c1", "local", snapshot("둘째")));
  // A change of another type neither replaces nor removes the job kept from the last snapshot.
  handle(state("c1", "local", {{"type", "patches"}}));
  ASSERT_EQ(ipc->jobs().size(), 1u);
  EXPECT_EQ(ipc->jobs().at("c1").title, "둘째");
  EXPECT_EQ(ipc->jobs().at("c1").provider, Provider::codex);
  EXPECT_TRUE(quiet());
}

TEST_F(HandleFixture, FollowsEachConversationOnce) {
  const json following = {
      {"type", "broadcast"},
      {"method", "thread-stream-following-changed"},
      {"params", {{"conversationId", "c2"}, {"hostId", "local"}, {"following", true}}}};
  // Hearing that a local conversation is being followed makes the client send the same
  // announcement under its own id, raw-9, which it was given in the handshake.
  handle(following);
  EXPECT_EQ(
      readFrame(connection),
      (json{{"type", "broadcast"},
            {"sourceClientId", "raw-9"},
            {"version", 1},
            {"method", "thread-stream-following-changed"},
            {"params", {{"conversationId", "c2"}, {"hostId", "local"}, {"following", true}}}}));
  // c2 is followed already, so neither the repeated announcement nor a direct call may send
  // anything more.
  handle(following);
  ipc->follow("c2");
  json remote = following;
  remote["params"]["hostId"] = "remote";
  // New ids are used here and below, so the silence comes from the remote host or the false flag
  // and not from the conversation being followed already.
  remote["params"]["conversationId"] = "c3";
  handle(remote);
  json notFollowing = following;
  notFollowing["params"]["following"] = false;
  notFollowing["params"]["conversationId"] = "c4";
  handle(notFollowing);
  // A response nobody waits for and a message without a type are passed over without an answer or
  // an error.
  handle({{"type", "response"}, {"requestId", "unknown"}, {"resultType", "success"}});
  handle({{"kind", "no type"}});
  // One check at the end covers every message since the first answer was read, as anything written
  // would still be waiting in the socket.
  EXPECT_TRUE(quiet());
}

}  // namespace
}  // namespace perivane::codex
