// The Codex task operations over a real socket against the desktop simulator, which keeps its
// own framing and JSON code.

#include "codex/codex_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "codex/thread_store.hpp"
#include "core/guard_error.hpp"
#include "core/uuid.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"

namespace perivane::codex {
namespace {

using nlohmann::json;
using perivane::testing::CodexDesktopSim;
using perivane::testing::openDescriptorCount;
using perivane::testing::TempDir;

// A long window costs nothing when the simulator answers; a short quiet spell keeps tests quick.
constexpr ScanTiming kQuickScan{8.0, 250};

using perivane::testing::guardMessage;
using perivane::testing::secondsSince;

// Null means no job carries the id, which the scan tests use to show that a conversation was left
// out. The pointer leads into `jobs`, so it holds only while that vector lives and doesn't
// reallocate.
const Job* find(const std::vector<Job>& jobs, const std::string& id) {
  for (const Job& job : jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

class CodexConnectionTest : public ::testing::Test {
 protected:
  int descriptorsBefore = openDescriptorCount();
  TempDir home;
  // Must stay declared after `home`: it is built from home.path(), and because members are
  // destroyed in reverse order, the simulator goes before the directory object it works in.
  CodexDesktopSim sim{home.path()};

  // Every call opens another connection to the same simulator, so a test that needs one session,
  // as for `jobs()` after a resume, has to keep the returned object.
  CodexConnection connect() { return CodexConnection(home.path(), kQuickScan); }

  // Params of every request of `method` the simulator received.
  std::vector<json> params(const std::string& method) {
    // `message` is const, so operator[] does not insert a missing key: ask only for methods whose
    // requests carry "params".
    std::vector<json> result;
    for (const json& message : sim.received(method)) result.push_back(message["params"]);
    return result;
  }
};

// Of 40 conversations, 38 and 39 are archived and never asked about, and 35 to 37 are asked about
// but their owner fails. That leaves 40 - 2 = 38 discovery requests and 38 - 3 = 35 jobs.
TEST_F(CodexConnectionTest, ScanListsEveryConversationTheApplicationOwns) {
  json conversations = json::array();
  for (int i = 0; i < 40; ++i) {
    // The moduli mix the cases: conv-0 is running with "islands" and an empty effort, conv-1 is
    // idle with "turns", and conv-3 is running with "turns". The checks below pick these three by
    // number, so changing a modulus changes what they prove.
    conversations.push_back({{"id", "conv-" + std::to_string(i)},
                             {"title", "작업 " + std::to_string(i)},
                             {"running", i % 3 == 0},
                             {"shape", i % 2 ? "turns" : "islands"},
                             {"ownerFails", i >= 35 && i < 38},
                             {"archived", i >= 38},
                             {"model", "gpt-5.1-codex-max"},
                             {"effort", i == 0 ? "" : "high"}});
  }
  sim.command({{"cmd", "add"}, {"conversations", conversations}});
  for (const int split : {0, 61}) {
    SCOPED_TRACE(split);
    sim.command({{"cmd", "set"}, {"split", split}});
    // Without this the second pass would also count the first pass's requests, 76 discoveries
    // instead of 38.
    sim.command({{"cmd", "clear-received"}});
    CodexConnection connection = connect();
    const std::vector<Job> jobs = connection.scan();
    ASSERT_EQ(jobs.size(), 35u);
    for (int i = 35; i < 40; ++i) EXPECT_EQ(find(jobs, "conv-" + std::to_string(i)), nullptr);
    const Job* running = find(jobs, "conv-0");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->title, "작업 0");
    EXPECT_TRUE(running->active);
    EXPECT_EQ(running->status, "inProgress");
    EXPECT_EQ(running->model, "gpt-5.1-codex-max");
    // The empty effort given to conv-0 has to come back as absent, not as an empty string.
    EXPECT_EQ(running->effort, std::nullopt);
    const Job* idle = find(jobs, "conv-1");
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->active);
    EXPECT_EQ(idle->status, "completed");
    EXPECT_EQ(idle->effort, "high");
    const json state = sim.command({{"cmd", "state"}, {"id", "conv-3"}})["conversation"];
    // The expected id is read from the simulator's own state, since the simulator makes up the
    // turn ids. conv-3 has the "turns" shape, so its current turn is the last element.
    EXPECT_EQ(find(jobs, "conv-3")->turnID, state["turns"].back()["id"]);

    // One discovery request per unarchived conversation, one follow per owned one.
    std::set<std::string> asked;
    for (const json& p : params("thread-owner-discovery")) {
      EXPECT_EQ(p["hostId"], "local");
      asked.insert(p["conversationId"].get<std::string>());
    }
    // The set counts distinct ids and the next line counts requests; both being 38 rules out a
    // conversation asked twice.
    EXPECT_EQ(asked.size(), 38u);
    EXPECT_EQ(params("thread-owner-discovery").size(), 38u);
    EXPECT_EQ(params("thread-stream-following-changed").size(), 35u);
  }
}

// A conversation state of small values only, as large as a frame may be, beside an ordinary
// one: both are listed. Such a state once took more memory than a scan has time to fill.
TEST_F(CodexConnectionTest, ScanListsAConversationWhoseStateIsAFrameOfSmallValues) {
  // In an array each zero takes two bytes, the digit and its comma, so half the frame limit in
  // values nearly fills a frame. The 4096 bytes held back leave room for the other members and the
  // envelope.
  const std::size_t zeros = (kMaxFrameBytes - 4096) / 2;
  sim.command({{"cmd", "add"},
               {"conversations",
                {{{"id", "dense"}, {"title", "작은 값들"}, {"running", true}, {"padValues", zeros}},
                 {{"id", "plain"}, {"title", "보통"}}}}});
  // The window is long only so that a slow build on a loaded machine still gets the whole
  // frame; the scan ends at the quiet spell after the last snapshot.
  const std::vector<Job> jobs = CodexConnection(home.path(), {60.0, 250}).scan();
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_NE(find(jobs, "dense"), nullptr);
  EXPECT_EQ(find(jobs, "dense")->title, "작은 값들");
  EXPECT_TRUE(find(jobs, "dense")->active);
  EXPECT_EQ(find(jobs, "dense")->status, "inProgress");
  ASSERT_NE(find(jobs, "plain"), nullptr);
  EXPECT_FALSE(find(jobs, "plain")->active);
}

// The id list repeats "a" and omits "z". Two distinct ids give two discovery requests, while "z"
// is listed from its waiting snapshot alone, which makes three jobs.
TEST_F(CodexConnectionTest, ScanAsksOnceKeepsUnaskedSnapshotsAndFollowsOnce) {
  sim.command(
      {{"cmd", "add"},
       {"conversations", {{{"id", "a"}}, {{"id", "b"}}, {{"id", "z"}, {"title", "묻지 않음"}}}}});
  CodexConnection connection = connect();
  // Builds the command that makes the simulator broadcast a message. The method follows from
  // `extra`: a "following" member makes it a follow change, anything else a state change. `extra`
  // is merged last, so it could also override the two default params.
  const auto broadcast = [&](const std::string& id, json extra) {
    json params = {{"conversationId", id}, {"hostId", "local"}};
    params.update(extra);
    return json{{"cmd", "broadcast"},
                {"message",
                 {{"type", "broadcast"},
                  {"method", extra.contains("following") ? "thread-stream-following-changed"
                                                         : "thread-stream-state-changed"},
                  {"params", params}}}};
  };
  // Another client's follow of "a" and a snapshot of "z" wait in the socket before the scan.
  sim.command(broadcast("a", {{"following", true}}));
  sim.command(broadcast(
      "z", {{"change", {{"type", "snapshot"}, {"conversationState", {{"title", "묻지 않음"}}}}}}));
  // Scans through ipc() with a hand-picked id list, which bypasses the thread database that
  // CodexConnection::scan() depends on.
  const std::vector<Job> jobs = connection.ipc().scan({"a", "a", "b", "a"}, kQuickScan);
  EXPECT_EQ(jobs.size(), 3u);
  ASSERT_NE(find(jobs, "z"), nullptr);
  EXPECT_EQ(find(jobs, "z")->title, "묻지 않음");
  EXPECT_EQ(params("thread-owner-discovery").size(), 2u);
  // Only follows that the simulator received count here; the one it broadcast for "a" went the
  // other way. The scan must still send its own follow, and send it once although "a" was passed
  // three times.
  int followsOfA = 0;
  for (const json& p : params("thread-stream-following-changed")) {
    followsOfA += p["conversationId"] == "a";
  }
  EXPECT_EQ(followsOfA, 1);
}

TEST_F(CodexConnectionTest, ScanEndsAtTheQuietSpellOrTheDeadline) {
  sim.add({{"id", "a"}});
  CodexConnection connection = connect();
  auto start = std::chrono::steady_clock::now();
  // With no ids nothing is pending, so 100 ms of silence ends the scan. The 3 second bound sits
  // below the 4 second window, so a scan that ran to its deadline would fail here.
  EXPECT_TRUE(connection.ipc().scan({}, {4.0, 100}).empty());
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_TRUE(params("thread-owner-discovery").empty());

  // Unanswered discovery keeps the scan polling until its deadline, and no longer.
  sim.command({{"cmd", "fault"}, {"kind", "no-answer"}, {"method", "thread-owner-discovery"}});
  start = std::chrono::steady_clock::now();
  // The quiet spell alone would end this after about 0.1 seconds. The pending discovery for "a"
  // holds it open to 0.6, and the lower bound of 0.5 tells the two endings apart.
  EXPECT_TRUE(connection.ipc().scan({"a"}, {0.6, 100}).empty());
  EXPECT_GE(secondsSince(start), 0.5);
  EXPECT_LT(secondsSince(start), 3.5);
}

// The connection is made before the databases are removed, so the error has to come from the scan
// and not from connecting.
TEST_F(CodexConnectionTest, ScanFailsWithoutAThreadDatabase) {
  CodexConnection connection = connect();
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    // extension() compares the whole suffix, so a companion file such as "x.sqlite-wal" is left
    // alone.
    if (entry.path().extension() == ".sqlite") std::filesystem::remove(entry.path());
  }
  EXPECT_EQ(guardMessage([&] { connection.scan(); }), kNoThreadDatabase);
}

TEST_F(CodexConnectionTest, StopInterruptsTheExpectedTurnOnce) {
  sim.add({{"id", "run"}, {"running", true}, {"model", "m1"}, {"effort", "low"}});
  CodexConnection connection = connect();
  const std::vector<Job> jobs = connection.scan();
  ASSERT_EQ(jobs.size(), 1u);
  Job job = jobs[0];
  // A marker set by the test: it must survive in the returned job, which shows that stop() copies
  // the job it was given and changes just `status` and `active`.
  job.revision = "r1";
  const std::optional<Job> stopped = connection.stop(job);
  ASSERT_TRUE(stopped);
  Job expected = job;
  expected.status = "interrupted";
  expected.active = false;
  EXPECT_EQ(*stopped, expected);
  const std::vector<json> sent = params("thread-follower-interrupt-turn");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole object also catches extra members. The turn id comes from the job passed
  // in, so the request names the turn the caller saw.
  EXPECT_EQ(
      sent[0],
      (json{{"conversationId", "run"}, {"mode", "user-stop"}, {"expectedTurnId", *job.turnID}}));
  const json request = sim.received("thread-follower-interrupt-turn")[0];
  // Version and timeout belong to the request envelope, outside "params", so they need the raw
  // message.
  EXPECT_EQ(request["version"], 4);
  EXPECT_EQ(request["timeoutMs"], 15000);
  EXPECT_FALSE(sim.command({{"cmd", "state"}, {"id", "run"}})["conversation"]["running"]);

  // Nothing is sent for a task that is idle or names no turn.
  Job noTurn = job;
  // `noTurn` is still active and `*stopped` still has its turn id, so each of the two calls fails
  // just one of the conditions for sending.
  noTurn.turnID.reset();
  EXPECT_EQ(connection.stop(*stopped), std::nullopt);
  EXPECT_EQ(connection.stop(noTurn), std::nullopt);
  EXPECT_EQ(params("thread-follower-interrupt-turn").size(), 1u);
}

// A stop counts when "ok" is the boolean true and "interruptedTurnId" equals the job's turn;
// otherwise the result is empty. A string "goalPauseError" throws before either is considered,
// even when it is empty and "ok" is false, while a number there is ignored.
TEST_F(CodexConnectionTest, StopReadsEveryReplyShape) {
  sim.add({{"id", "run"}, {"running", true}});
  CodexConnection connection = connect();
  // The job is const and stays active with its turn id, so stop() sends a request in every case no
  // matter what earlier replies said.
  const Job job = connection.scan().at(0);
  const std::string turn = *job.turnID;
  struct Case {
    json reply;
    std::string outcome;  // "stopped", "none" or the failure's message
  };
  const std::vector<Case> cases{
      {{{"resultType", "success"}, {"result", {{"ok", true}, {"interruptedTurnId", turn}}}},
       "stopped"},
      {{{"resultType", "success"}, {"result", {{"ok", true}, {"interruptedTurnId", "other"}}}},
       "none"},
      {{{"resultType", "success"}, {"result", {{"ok", false}, {"interruptedTurnId", turn}}}},
       "none"},
      {{{"resultType", "success"}, {"result", {{"ok", "true"}, {"interruptedTurnId", turn}}}},
       "none"},
      {{{"resultType", "success"}, {"result", {{"ok", true}}}}, "none"},
      {{{"resultType", "success"}}, "none"},
      {{{"resultType", "success"},
        {"result", {{"ok", true}, {"interruptedTurnId", turn}, {"goalPauseError", "목표 없음"}}}},
       "작업은 중지됐지만 목표 일시정지 실패: 목표 없음"},
      {{{"resultType", "success"}, {"result", {{"ok", false}, {"goalPauseError", ""}}}},
       "작업은 중지됐지만 목표 일시정지 실패: "},
      {{{"resultType", "success"},
        {"result", {{"ok", true}, {"interruptedTurnId", turn}, {"goalPauseError", 3}}}},
       "stopped"},
      {{{"resultType", "error"}, {"error", "turn mismatch"}}, "turn mismatch"},
      {{{"resultType", "error"}}, "Codex 요청 실패"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // The scripted reply replaces the simulator's own answer, so it must be set before each
    // stop().
    sim.command(
        {{"cmd", "script"}, {"method", "thread-follower-interrupt-turn"}, {"reply", c.reply}});
    std::string outcome;
    try {
      // Folds the three ways stop() can end, a job, an empty optional or a GuardError, into one
      // string to compare.
      outcome = connection.stop(job) ? "stopped" : "none";
    } catch (const GuardError& error) {
      outcome = error.message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(CodexConnectionTest, SetModelSendsTheSettingsAndNeedsThemApplied) {
  sim.add({{"id", "c"}, {"model", "old"}, {"effort", "low"}});
  sim.add({{"id", "stubborn"}, {"rejectSettings", true}});
  CodexConnection connection = connect();
  const std::vector<Job> jobs = connection.scan();
  const Job job = *find(jobs, "c");
  EXPECT_TRUE(connection.setModel(job, ModelRule{Uuid::random(), 50, "new", "high"}));
  // An empty effort in the rule is sent as null rather than left out or sent as "". The state read
  // back below then shows the earlier "high" replaced by an empty effort.
  EXPECT_TRUE(connection.setModel(job, ModelRule{Uuid::random(), 50, "plain", ""}));
  const std::vector<json> sent = params("thread-follower-update-thread-settings");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (json{{"conversationId", "c"},
                           {"threadSettings", {{"model", "new"}, {"effort", "high"}}}}));
  EXPECT_EQ(sent[1], (json{{"conversationId", "c"},
                           {"threadSettings", {{"model", "plain"}, {"effort", nullptr}}}}));
  EXPECT_EQ(sim.received("thread-follower-update-thread-settings")[0]["version"], 2);
  const json state = sim.command({{"cmd", "state"}, {"id", "c"}})["conversation"];
  EXPECT_EQ(state["model"], "plain");
  EXPECT_EQ(state["effort"], "");

  const ModelRule rule{Uuid::random(), 50, "m", "e"};
  // The "stubborn" conversation rejects settings. The request itself gets an answer, so setModel()
  // has to look inside the reply to notice that nothing changed.
  EXPECT_EQ(guardMessage([&] { connection.setModel(*find(jobs, "stubborn"), rule); }),
            "모델 설정이 적용되지 않았습니다");
  // "applied" must be the boolean true: a reply with no result and one holding the string "true"
  // both fail like an outright rejection.
  for (const json& reply : {json{{"resultType", "success"}},
                            json{{"resultType", "success"}, {"result", {{"applied", "true"}}}}}) {
    sim.command({{"cmd", "script"},
                 {"method", "thread-follower-update-thread-settings"},
                 {"reply", reply}});
    EXPECT_EQ(guardMessage([&] { connection.setModel(job, rule); }),
              "모델 설정이 적용되지 않았습니다");
  }
}

TEST_F(CodexConnectionTest, ResumeStartsATurnWithTheContinuationPrompt) {
  // A turn of 0.3 seconds is long enough to be found running right after the first resume and
  // short enough to wait out below.
  sim.add({{"id", "c"}, {"turnSeconds", 0.3}});
  CodexConnection connection = connect();
  const Job job = connection.scan().at(0);
  ASSERT_FALSE(job.active);
  connection.resume(job);
  EXPECT_TRUE(sim.command({{"cmd", "state"}, {"id", "c"}})["conversation"]["running"]);
  // The application refuses a second turn while one runs; its text comes back as it stands.
  EXPECT_EQ(guardMessage([&] { connection.resume(job); }), "a turn is already running");
  // The turn finishes on its own; a later resume starts another.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The deadline keeps a turn that never ends from hanging the test; the next resume would then
  // throw and fail it.
  while (sim.command({{"cmd", "state"}, {"id", "c"}})["conversation"]["running"] &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // `job` is still the idle snapshot from the first scan. Resuming doesn't need a fresh one, since
  // the application decides whether a turn may start.
  connection.resume(job);
  // The connection's own job table already shows the task as running when resume() returns, with
  // no scan in between.
  EXPECT_EQ(connection.ipc().jobs().at("c").active, true);

  const std::vector<json> sent = params("thread-follower-start-turn");
  // Three, not two, because the refused resume was sent as well.
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> messageIds;
  for (const json& p : sent) {
    EXPECT_EQ(p["conversationId"], "c");
    const json& request = p["turnStart"]["request"];
    EXPECT_EQ(request["threadId"], "c");
    EXPECT_EQ(request["turnTrigger"], "composer");
    EXPECT_EQ(
        request["input"],
        json::array(
            {{{"type", "text"}, {"text", kContinuationPrompt}, {"text_elements", json::array()}}}));
    // The conversion throws if the id isn't a string, so a missing or mistyped id fails the test
    // here.
    const std::string id = request["clientUserMessageId"];
    EXPECT_TRUE(Uuid::parse(id));
    EXPECT_EQ(Uuid::parse(id)->text(), id);  // upper case
    messageIds.insert(id);
    // The four members are threadId, turnTrigger, input and clientUserMessageId. The size check
    // keeps others, such as a model, out of the request; the settings are inherited through the
    // context instead.
    EXPECT_EQ(request.size(), 4u);
    EXPECT_EQ(p["turnStart"]["context"],
              (json{{"inheritThreadSettings", true}, {"useAppServerPermissionDefault", true}}));
  }
  // Each attempt needs its own message id, the refused one included.
  EXPECT_EQ(messageIds.size(), 3u);
  // The prompt is spelled out here because the checks above compare the constant with itself and
  // would pass whatever its text.
  EXPECT_EQ(std::string(kContinuationPrompt),
            "한도 관리 또는 모델 전환으로 일시정지했던 작업을 이어서 진행해줘. 기존 요청과 진행 "
            "상황을 확인하고, 이미 끝난 작업을 반복하지 말고 남은 작업을 계속해줘.");
}

TEST_F(CodexConnectionTest, AnswersProbesWhileWaiting) {
  sim.add({{"id", "c"}});
  CodexConnection connection = connect();
  const Job job = connection.scan().at(0);
  // Yields the third probe, sent ahead of the reply to setModel(). The two explicit probes below
  // are already sent by then, so one wait has to answer all three and still find its own reply.
  sim.command({{"cmd", "set"}, {"probeBeforeReply", true}});
  sim.command({{"cmd", "probe"}, {"requestId", 7}});
  sim.command({{"cmd", "probe"}});
  connection.setModel(job, ModelRule{Uuid::random(), 10, "m", "e"});
  // The last answer may still be on its way when the reply has been read.
  std::vector<json> answers = sim.received("client-discovery-response");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (answers.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answers = sim.received("client-discovery-response");
  }
  std::vector<json> ids;
  for (const json& message : answers) {
    EXPECT_EQ(message["response"], (json{{"canHandle", false}}));
    ids.push_back(message["requestId"]);
  }
  ASSERT_EQ(ids.size(), 3u);
  // The answer echoes the request id with its JSON type: the number 7 stays a number. The probe
  // commanded without an id is answered with an empty string, and the last has an id the simulator
  // made up.
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], "");
  EXPECT_TRUE(ids[2].is_string() && ids[2].get<std::string>().starts_with("probe-"));
}

TEST_F(CodexConnectionTest, EveryFaultEndsTheCallWithinItsDeadline) {
  struct Case {
    std::string kind;
    std::string message;  // empty: a JSON error
  };
  // Silence and replies that never complete run into the response timeout, bad lengths and a
  // closed socket fail at once, and a failure reply passes on its text or a default one.
  const std::vector<Case> cases{
      {"no-answer", "Codex 응답 시간 초과"},
      {"stall", "Codex 응답 시간 초과"},
      {"short-body", "Codex 응답 시간 초과"},
      {"array-body", "Codex 응답 시간 초과"},
      {"flood", "Codex 요청 시간 초과"},
      {"fail-text", "시뮬레이터 실패"},
      {"fail-bare", "Codex 요청 실패"},
      {"zero-length", "지원하지 않는 Codex 프레임"},
      {"oversize", "지원하지 않는 Codex 프레임"},
      {"close-mid-frame", "Codex 연결이 종료되었습니다"},
      {"invalid-json", ""},
  };
  const std::string method = "thread-follower-update-thread-settings";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const int before = openDescriptorCount();
    {
      // A new connection per case, since a broken frame or a closed socket leaves the old one
      // unusable. The enclosing block destroys it before descriptors are counted again.
      IPC ipc(sim.socketPath());
      sim.command(
          {{"cmd", "fault"}, {"kind", c.kind}, {"method", method}, {"text", "시뮬레이터 실패"}});
      // Only sends and returns the id to wait for, so the clock started next measures the wait
      // alone.
      const std::string id = ipc.request(method, {{"conversationId", "c"}}, 2);
      const auto start = std::chrono::steady_clock::now();
      if (c.message.empty()) {
        // Malformed JSON surfaces as the parser's own JsonError, not as a GuardError, so
        // guardMessage() can't be used for it.
        EXPECT_THROW(ipc.wait(id, 0.5), JsonError);
      } else {
        const std::string message = guardMessage([&] { ipc.wait(id, 0.5); });
        if (c.kind == "flood" && message == "Codex 응답 시간 초과") {
          SUCCEED();  // the deadline fell inside a read rather than between messages
        } else {
          EXPECT_EQ(message, c.message);
        }
      }
      // Well above the 0.5 second wait to allow for a loaded machine, yet low enough to expose a
      // wait that restarts its time with each message, as "flood" would provoke.
      EXPECT_LT(secondsSince(start), 4.0);
      sim.command({{"cmd", "clear-faults"}});
    }
    EXPECT_EQ(openDescriptorCount(), before);
  }
  // The simulator still serves a fresh connection.
  IPC ipc(sim.socketPath());
  EXPECT_FALSE(ipc.client().empty());
}

// A plain TEST, because the fixture would start a simulator; here the home directory has nothing
// listening.
TEST(CodexConnectionWithoutApplication, FailsToConnect) {
  TempDir home;
  const int before = openDescriptorCount();
  EXPECT_EQ(guardMessage([&] { CodexConnection connection(home.path()); }),
            "Codex를 실행해주세요 (로컬 연결 없음)");
  // No destructor runs for an object whose constructor throws, so a socket opened before the
  // failure must be released by an already built member or by the constructor itself.
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace perivane::codex
