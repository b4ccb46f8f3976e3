#include "codex/app_server.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/tool_home.hpp"
#include "testkit/process/leftovers.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::codex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::FakeCodex;
using testing::noChildProcesses;

// Short bounds so that stalls end quickly; the real ones are checked once, below.
ExchangeLimits quick() {
  ExchangeLimits limits;
  limits.deadline = 1000ms;
  limits.poll = 50ms;
  limits.terminateGrace = 200ms;
  return limits;
}

// The outcome of one exchange: the result's "pad" length or "value", or the failure's text.
std::string outcome(const ExchangeLimits& limits = quick()) {
  try {
    const Message result = codexRPC("account/rateLimits/read", json::object(), limits);
    if (const auto pad = result.text("pad")) return "pad " + std::to_string(pad->size());
    if (const auto value = result.text("value")) return "value " + std::string(*value);
    return "result of " + std::to_string(result.size());
  } catch (const GuardError& error) {
    return error.message();
  } catch (const std::system_error& error) {
    return "system " + std::to_string(error.code().value());
  }
}

json respondValue(const char* value) {
  return json{{"respond", {{"value", value}}}};
}

TEST(CodexBinaryTest, FirstExecutableFileInOrderWins) {
  perivane::testing::TempDir dir;
  const auto make = [&](const std::string& name, mode_t mode) {
    perivane::testing::writeFile(dir / name, "#!/bin/sh\n");
    ::chmod((dir / name).c_str(), mode);
    return dir / name;
  };
  const std::string plain = make("plain", 0644);
  const std::string first = make("first", 0755);
  const std::string second = make("second", 0755);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(second, dir / "link");
  EXPECT_EQ(codexBinary({dir / "missing", plain, dir / "folder", first, second}), first);
  EXPECT_EQ(codexBinary({dir / "link", first}), dir / "link");
  try {
    codexBinary({dir / "missing", plain, dir / "folder"});
    ADD_FAILURE() << "found a tool";
  } catch (const GuardError& error) {
    EXPECT_EQ(error.message(), kCodexNotFound);
  }
}

TEST(CodexBinaryTest, TheFiveLocationsWithTheHomeOneThird) {
  perivane::testing::ScopedEnv home("HOME", "/home/tester");
  EXPECT_THAT(codexLocations(),
              ElementsAre("/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                          "/Applications/Codex.app/Contents/Resources/codex",
                          "/home/tester/.local/bin/codex", "/opt/homebrew/bin/codex",
                          "/usr/local/bin/codex"));
}

TEST(CodexBinaryTest, AfterTheFivePlacesEachAbsoluteFolderOfPathOnce) {
  perivane::testing::ScopedEnv home("HOME", "/home/tester");
  const std::vector<std::string> five = codexLocations();
  struct Case {
    const char* path;
    std::vector<std::string> more;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"/home/tester/.npm-global/bin:/usr/bin",
       {"/home/tester/.npm-global/bin/codex", "/usr/bin/codex"}},
      // Empty and relative entries name the current folder: passed over.
      {":bin:./tools:/usr/bin::", {"/usr/bin/codex"}},
      // A fixed place again, a repeated folder and trailing slashes count once.
      {"/usr/local/bin:/usr/bin/:/usr/bin:/home/tester/.local/bin/", {"/usr/bin/codex"}},
      {"/", {"/codex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(unset)");
    std::vector<std::string> expected = five;
    expected.insert(expected.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(codexSearchPlaces(c.path), expected);
  }
}

TEST(CodexBinaryTest, AToolOnPathIsFoundWhenTheFivePlacesHaveNone) {
  perivane::testing::TempDir home;
  perivane::testing::TempDir prefix;
  std::filesystem::create_directories(prefix / "bin");
  perivane::testing::writeFile(prefix / "bin/codex", "#!/bin/sh\n");
  ::chmod((prefix / "bin/codex").c_str(), 0755);
  perivane::testing::ScopedEnv noHome("HOME", home.path().c_str());
  {
    perivane::testing::ScopedEnv path("PATH", "/nonexistent");
    EXPECT_THROW(codexBinary(), GuardError);
  }
  const std::string value = "/nonexistent:" + (prefix / "bin");
  perivane::testing::ScopedEnv path("PATH", value.c_str());
  EXPECT_EQ(codexBinary(), prefix / "bin/codex");
  // The fixed places come first.
  std::filesystem::create_directories(home / ".local/bin");
  perivane::testing::writeFile(home / ".local/bin/codex", "#!/bin/sh\n");
  ::chmod((home / ".local/bin/codex").c_str(), 0755);
  EXPECT_EQ(codexBinary(), home / ".local/bin/codex");
}

TEST(CodexRpcTest, SpeaksTheLineProtocolInOrder) {
  FakeCodex fake(json{{"on", {{"account/rateLimits/read", {respondValue("ok")}}}}});
  const Message result = codexRPC("account/rateLimits/read", json::object(), quick());
  EXPECT_EQ(result.text("value"), "ok");
  const auto received = fake.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(json::parse(received[0]), json::parse(R"({"id": 1, "method": "initialize",
                "params": {"clientInfo": {"name": "perivane", "version": "1.0.0"}}})"));
  EXPECT_EQ(json::parse(received[1]), json::parse(R"({"method": "initialized"})"));
  EXPECT_EQ(json::parse(received[2]),
            json::parse(R"({"id": 2, "method": "account/rateLimits/read", "params": {}})"));
  for (const auto& line : received) {
    EXPECT_EQ(json::parse(line).dump(), line) << "not compact";
    EXPECT_FALSE(json::parse(line).contains("jsonrpc"));
  }
  EXPECT_EQ(fake.starts(), 1);
}

TEST(CodexRpcTest, NothingMoreIsSentBeforeTheInitializeAnswer) {
  FakeCodex fake(json{{"on", {{"initialize", json::array()}}}});
  EXPECT_EQ(outcome(), kExchangeTimedOut);
  EXPECT_EQ(fake.received().size(), 1u);
}

// What the tool writes on standard output, and how the exchange ends.
TEST(CodexRpcTest, RepliesEndInTheirOutcome) {
  const std::size_t mebi = 1024 * 1024;
  const json answer = json{{"id", 2}, {"result", {{"value", "ok"}}}};
  struct Case {
    const char* what;
    json initialize;  // actions on "initialize"
    json request;     // actions on the request
    std::string expected;
  };
  const Case cases[] = {
      {"log lines and other JSON values are skipped",
       {{{"write", "2026-01-01 INFO starting\n[1,2]\n42\n\"text\"\nnull\n{broken\n"}},
        {{"respond", json::object()}}},
       {{{"write",
          "{\"method\":\"note\"}\n{\"id\":\"2\",\"result\":{\"value\":\"string id\"}}\n"
          "{\"id\":2.0,\"result\":{\"value\":\"real id\"}}\n{\"id\":3}\n"}},
        respondValue("ok")},
       "value ok"},
      {"a line split across writes",
       {{{"write", "{\"id\":1,"}}, {{"sleep", 0.03}}, {{"write", "\"result\":{}}\n"}}},
       {{{"write", "{\"id\":2,\"res"}},
        {{"sleep", 0.03}},
        {{"write", "ult\":{\"value\":\"split\"}}"}},
        {{"sleep", 0.03}},
        {{"write", "\r\n"}}},
       "value split"},
      {"lines merged in one write, the answer to 2 before 2 was asked",
       {{{"write", "{\"id\":1,\"result\":{}}\n" + answer.dump() + "\n"}}},
       json::array(),
       "value ok"},
      {"a repeated initialize answer sends the request once",
       {{{"respond", json::object()}}, {{"respond", json::object()}}},
       {respondValue("ok")},
       "value ok"},
      // Valid JSON as the tool's JavaScript writes it, which the parser refuses as it stands.
      {"a lone surrogate and an integer beyond 64 bits in both answers",
       {{{"write",
          "{\"id\":{id},\"result\":{\"userAgent\":\"codex "
          "\\ud83d\",\"n\":18446744073709552000}}\n"}}},
       {{{"write",
          "{\"id\":{id},\"result\":{\"value\":\"cut "
          "\\ud83d\",\"total\":-18446744073709552000}}\n"}}},
       "value cut \xEF\xBF\xBD"},
      {"a result that is not an object",
       {{{"respond", json::object()}}},
       {{{"respond", "text"}}},
       "result of 0"},
      {"error on initialize", {{{"error", {{"message", "no"}}}}}, json::array(), kInitializeFailed},
      {"error null on initialize", {{{"error", nullptr}}}, json::array(), kInitializeFailed},
      {"error on the request",
       {{{"respond", json::object()}}},
       {{{"error", "denied"}}},
       kRequestFailed},
      {"error null on the request",
       {{{"respond", json::object()}}},
       {{{"error", nullptr}}},
       kRequestFailed},
      {"error beside a result",
       {{{"respond", json::object()}}},
       {{{"write", "{\"id\":2,\"result\":{\"value\":\"x\"},\"error\":null}\n"}}},
       kRequestFailed},
      {"exit right after initialize", {{{"exit", 0}}}, json::array(), kExchangeClosed},
      {"output closed without exiting",
       {{{"closeStdout", true}}, {{"sleep", 5}}},
       json::array(),
       kExchangeClosed},
      {"a partial line and then the end",
       {{{"write", "{\"id\":1,\"res"}}, {{"exit", 0}}},
       json::array(),
       kExchangeClosed},
      {"silence", {{{"sleep", 30}}}, json::array(), kExchangeTimedOut},
      {"silence after initialize",
       {{{"respond", json::object()}}},
       {{{"sleep", 30}}},
       kExchangeTimedOut},
      {"a line of 4 MiB",
       {{{"respond", json::object()}}},
       {{{"bigResponse", 4 * mebi}}},
       kResponseTooLarge},
      {"endless output without a line feed",
       {{{"respond", json::object()}}},
       {{{"repeat", "y"}, {"times", 5 * mebi}}},
       kResponseTooLarge},
      {"a line just under the limit",
       {{{"respond", json::object()}}},
       {{{"bigResponse", 4 * mebi - 64 * 1024}}},
       "pad " + std::to_string(4 * mebi - 64 * 1024 - 28)},
  };
  const int descriptors = perivane::testing::openDescriptorCount();
  for (const Case& c : cases) {
    FakeCodex fake(
        json{{"on", {{"initialize", c.initialize}, {"account/rateLimits/read", c.request}}}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
    EXPECT_TRUE(noChildProcesses()) << c.what;
  }
  EXPECT_EQ(perivane::testing::openDescriptorCount(), descriptors);
}

TEST(CodexRpcTest, ChatterDoesNotPostponeTheDeadline) {
  json chatter = json::array();
  for (int i = 0; i < 400; ++i) {
    chatter.push_back({{"write", "log line\n"}});
    chatter.push_back({{"sleep", 0.01}});
  }
  FakeCodex fake(json{{"on", {{"initialize", chatter}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(), kExchangeTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(CodexRpcTest, WritingToAToolThatHasGoneIsAnErrorNotASignal) {
  FakeCodex fake(json{
      {"on",
       {{"initialize", {{{"closeStdin", true}}, {{"respond", json::object()}}, {{"sleep", 5}}}}}}});
  try {
    codexRPC("account/rateLimits/read", json::object(), quick());
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EPIPE);
  }
  EXPECT_TRUE(noChildProcesses());
}

TEST(CodexRpcTest, AToolThatIgnoresTerminationIsKilledAndReaped) {
  FakeCodex fake(json{{"ignoreTerm", true}, {"on", {{"initialize", {{{"sleep", 30}}}}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(), kExchangeTimedOut);
  // The deadline, then the grace period, then the kill.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(noChildProcesses());
}

TEST(CodexRpcTest, WhatTheToolStartedEndsWithIt) {
  FakeCodex fake(json{{"on",
                       {{"initialize", {{{"forkSleeper", 30}}, {{"respond", json::object()}}}},
                        {"account/rateLimits/read", {respondValue("ok")}}}}});
  EXPECT_EQ(outcome(), "value ok");
  pid_t sleeper = 0;
  for (const auto& line : fake.lines()) {
    if (line.starts_with("sleeper ")) sleeper = std::stoi(line.substr(8));
  }
  ASSERT_GT(sleeper, 0);
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!perivane::testing::processEnded(sleeper) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(perivane::testing::processEnded(sleeper));
}

// The tool gets the two pipes and the null device, and none of this process's descriptors.
TEST(CodexRpcTest, TheToolInheritsOnlyItsThreeStreams) {
  std::set<std::string> inheritable;  // descriptors of ours without close-on-exec, if any
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(std::to_string(fd));
  }
  FakeCodex fake(json{{"on",
                       {{"initialize", {{{"recordFds", true}}, {{"respond", json::object()}}}},
                        {"account/rateLimits/read", {respondValue("ok")}}}}});
  EXPECT_EQ(outcome(), "value ok");
  std::string fds;
  for (const auto& line : fake.lines()) {
    if (line.starts_with("fds ")) fds = line;
  }
  std::istringstream entries(fds.substr(4));
  std::map<std::string, std::string> seen;
  for (std::string entry; entries >> entry;) {
    const auto equals = entry.find('=');
    seen[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  EXPECT_TRUE(seen["0"].starts_with("pipe:")) << fds;
  EXPECT_TRUE(seen["1"].starts_with("pipe:")) << fds;
  EXPECT_NE(seen["0"], seen["1"]);
  EXPECT_EQ(seen["2"], "/dev/null");
  for (const auto& [fd, target] : seen) {
    // Besides the three streams only the listing's own descriptor may be open.
    if (std::stoi(fd) > 2 && !inheritable.contains(fd) && !target.starts_with("/proc/")) {
      ADD_FAILURE() << "descriptor " << fd << " -> " << target << " was inherited";
    }
  }
}

TEST(CodexRpcTest, WorksWithoutStandardStreamsOfItsOwn) {
  FakeCodex fake(json{{"on", {{"account/rateLimits/read", {respondValue("ok")}}}}});
  const int savedIn = ::dup(0);
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::close(0);
  ::close(1);
  ::close(2);
  const std::string result = outcome();
  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedIn);
  ::close(savedOut);
  ::close(savedErr);
  EXPECT_EQ(result, "value ok");
}

TEST(CodexRpcTest, StartAndSerialisationFailuresAreThePlatformsOwn) {
  testing::ToolHome home;
  std::filesystem::remove(home.binary());
  perivane::testing::writeFile(home.binary(), "not a program\n");
  ::chmod(home.binary().c_str(), 0755);
  const int descriptors = perivane::testing::openDescriptorCount();
  EXPECT_EQ(outcome(), "system " + std::to_string(ENOEXEC));
  EXPECT_EQ(perivane::testing::openDescriptorCount(), descriptors);

  FakeCodex fake(json::object());
  EXPECT_THROW(codexRPC("model/list", {{"cursor", "\xff"}}, quick()), json::type_error);
  EXPECT_EQ(fake.starts(), 0);
  EXPECT_TRUE(noChildProcesses());
}

TEST(CodexRpcTest, AThousandExchangesLeaveNoProcessOrDescriptor) {
#if defined(__SANITIZE_ADDRESS__)
  const int exchanges = 200;  // every start of the instrumented fake is slow
#else
  const int exchanges = 1000;
#endif
  FakeCodex fake(json{{"on", {{"account/rateLimits/read", {respondValue("ok")}}}}});
  ::unlink(fake.record().c_str());
  const int descriptors = perivane::testing::openDescriptorCount();
  for (int i = 0; i < exchanges; ++i) {
    ASSERT_EQ(codexRPC("account/rateLimits/read", json::object(), quick()).text("value"), "ok");
  }
  EXPECT_EQ(perivane::testing::openDescriptorCount(), descriptors);
  EXPECT_TRUE(noChildProcesses());
  EXPECT_EQ(fake.starts(), exchanges);
}

// The real bounds, once: a silent tool is given up on 15 seconds after initialize was written.
TEST(CodexRpcTest, TheRealDeadlineHolds) {
  FakeCodex fake(json{{"on", {{"initialize", {{{"sleep", 60}}}}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(ExchangeLimits{}), kExchangeTimedOut);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 17s);
  EXPECT_TRUE(noChildProcesses());
}

}  // namespace
}  // namespace perivane::codex
