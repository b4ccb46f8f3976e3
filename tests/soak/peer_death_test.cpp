// Peers that die in the middle of a refresh: the Codex desktop simulator during a scan, a stop and
// a resume; the fake `codex` tool during a usage reading; Chromium showing the Claude stand-in
// during a snapshot. Each kill is timed by what the peer (or, for the snapshot, the program) is
// doing, never by a pause: the simulator's record of what it received, the tool's note of its
// process id, a hook around the accessibility backend's snapshot. The cycle must end with the
// right words, nothing may stay open or unreaped, and the next cycle must work once the peer is
// back.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "claude/atspi/atspi_accessibility.hpp"
#include "claude/claude_desktop.hpp"
#include "claude_window.hpp"
#include "codex/ipc.hpp"
#include "engine/engine_support.hpp"
#include "engine/real_connectors.hpp"
#include "simulated_accessibility.hpp"
#include "soak/standin_claude.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/figures/process_figures.hpp"
#include "testkit/peers/codex_answers.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"
#include "testkit/peers/tool_home.hpp"
#include "testkit/process/leftovers.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::engine::testing {
namespace {

using nlohmann::json;
using perivane::testing::CodexDesktopSim;
using perivane::testing::secondsSince;

const std::string kClosed = "Codex 연결이 종료되었습니다";
const std::string kBroken = "Codex 연결이 끊어졌습니다";
// No cycle may take this long: every wait of a connector ends well before it. Only a cycle that
// hangs on a dead peer gets there.
constexpr double kCycleLimit = 60;

double realNow() {
  return systemClock().now().unixSeconds;
}

json usage(double used) {
  return perivane::testing::rateLimits(used, std::floor(realNow()) + 3600);
}

json scenario(double used, json before = json::array()) {
  before.push_back({{"respond", usage(used)}});
  return {{"on", {{"account/rateLimits/read", before}}}};
}

// Runs the engine's steps until `condition` holds, checking it at least every 20 ms; false after
// a generous limit.
bool pumpUntil(HandPumpedMainThread& main, const std::function<bool()>& condition,
               double seconds = kCycleLimit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    main.runQueued();
    if (condition()) return true;
    if (secondsSince(start) > seconds) return false;
    main.waitForStep(0.02);
  }
}

class CodexPeerDeath : public ::testing::Test {
 protected:
  CodexPeerDeath() {
    accessibility.setProcesses({});  // no Claude: its turn fails at once
    // A catalog on file, so that no cycle is followed by a catalog load through the tool.
    writeCatalogFile(posixFileSystem(), folder, {{Provider::codex, {{"gpt-6.1-sol", "Sol", {}}}}});
  }
  ~CodexPeerDeath() override { engine.reset(); }

  // What the tool answers from its next start on; it keeps recording what it receives.
  void play(json script) { tool.write(std::move(script)); }
  void addTasks(bool running) {
    sim->add({{"id", "a"}, {"title", "작업 A"}, {"running", running}});
    sim->add({{"id", "b"}, {"title", "작업 B"}, {"running", running}});
  }

  // Starts the engine, whose first refresh begins at once, on the given preferences.
  void start(Preferences prefs) {
    prefs.codex.switchModels = false;
    writeStateFile(posixFileSystem(), folder, prefs);
    GuardModelSetup setup;
    setup.folder = folder;
    setup.clock = &clock;
    cycleStart = std::chrono::steady_clock::now();
    engine = std::make_unique<GuardModel>(main, connectors, setup);
  }
  void refresh() {
    cycleStart = std::chrono::steady_clock::now();
    engine->refresh();
  }
  // Waits for the cycle under way to end; how long it took, from its start.
  double finish() {
    EXPECT_TRUE(pumpUntil(main, [&] { return !engine->busy() && main.queued() == 0; }))
        << "the cycle did not end";
    const double took = secondsSince(cycleStart);
    EXPECT_TRUE(engine->flush(20));
    main.runQueued();
    return took;
  }
  // Waits until the simulator has received a request of `method`, then kills it.
  void killSimOn(const std::string& method) {
    ASSERT_TRUE(pumpUntil(main, [&] { return !sim->received(method).empty(); }))
        << "the simulator never received " << method;
    sim->kill();
  }
  void restartSim() {
    sim.reset();
    sim.emplace(codexHome.path());
  }
  const std::string& codexMessage() { return engine->messages().at(Provider::codex); }
  std::string line(const std::string& message) {
    return ShortTimeFormat().format(clock.now()) + "  " + message;
  }
  // Nothing the dead peer's exchange used is left: no child but the simulator, the descriptors
  // of before.
  void expectNothingLeft(int descriptors) {
    EXPECT_EQ(perivane::testing::childrenOf(::getpid()).size(), sim && sim->alive() ? 1u : 0u);
    EXPECT_EQ(perivane::testing::openDescriptorCount(),
              descriptors - (sim && sim->alive() ? 0 : 1));
  }

  perivane::testing::TempDir data;
  std::string folder = data.path() + "/Perivane";
  perivane::testing::FakeCodex tool{scenario(30)};
  perivane::testing::TempDir codexHome;
  std::optional<CodexDesktopSim> sim{std::in_place, codexHome.path()};
  ManualClock windowClock;
  claude_window::ClaudeWindow window{windowClock};
  claude_window::SimulatedAccessibility accessibility{window};
  // The real deadlines of the connector: a kill that went unnoticed would end in a time-out
  // with other words.
  RealConnectors connectors{
      accessibility, windowClock,
      RealConnectors::Options{codexHome.path(), codex::ExchangeLimits{}, codex::ScanTiming{}}};
  HandPumpedMainThread main;
  ManualClock clock{systemClock().now()};
  std::unique_ptr<GuardModel> engine;
  std::chrono::steady_clock::time_point cycleStart;
};

TEST_F(CodexPeerDeath, TheSimulatorKilledDuringAScan) {
  addTasks(true);
  start({});
  finish();
  ASSERT_EQ(codexMessage(), kLimitCheckedMessage);
  const int descriptors = perivane::testing::openDescriptorCount();
  const auto events = engine->events();

  sim->command({{"cmd", "fault"}, {"kind", "no-answer"}, {"method", "thread-owner-discovery"}});
  sim->command({{"cmd", "clear-received"}});
  refresh();
  killSimOn("thread-owner-discovery");
  EXPECT_LT(finish(), kCycleLimit);
  EXPECT_EQ(codexMessage(), kClosed);
  EXPECT_FALSE(engine->quotas().contains(Provider::codex));
  EXPECT_EQ(engine->events(), events);  // a failed reading writes no event line
  expectNothingLeft(descriptors);

  restartSim();
  addTasks(true);
  refresh();
  finish();
  EXPECT_EQ(codexMessage(), kLimitCheckedMessage);
  EXPECT_EQ(engine->jobs().at(Provider::codex).size(), 2u);
  expectNothingLeft(descriptors);
}

TEST_F(CodexPeerDeath, TheSimulatorKilledDuringAStop) {
  addTasks(true);
  play(scenario(85));
  sim->command(
      {{"cmd", "fault"}, {"kind", "no-answer"}, {"method", "thread-follower-interrupt-turn"}});
  const int descriptors = perivane::testing::openDescriptorCount();
  Preferences prefs;
  prefs.codex.enabled = true;
  start(prefs);
  killSimOn("thread-follower-interrupt-turn");
  EXPECT_LT(finish(), kCycleLimit);
  // The stop under way fails with the closed connection, the next one cannot even be sent; the
  // phase goes on through both and reports both.
  const std::string failures = "작업 A: " + kClosed + " · 작업 B: " + kBroken;
  EXPECT_EQ(codexMessage(), failures);
  ASSERT_FALSE(engine->events().empty());
  EXPECT_EQ(engine->events().front(), line("Codex: " + failures));
  EXPECT_TRUE(engine->prefs().pending.empty());  // nothing was stopped, nothing is recorded
  expectNothingLeft(descriptors);

  restartSim();
  addTasks(true);
  refresh();
  finish();
  EXPECT_EQ(codexMessage(), kLimitReachedMessage);
  std::map<std::string, int> interrupts;
  for (const json& message : sim->received("thread-follower-interrupt-turn")) {
    ++interrupts[message["params"]["conversationId"].get<std::string>()];
  }
  EXPECT_EQ(interrupts, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(engine->prefs().pending.at(id).state, pending_state::waiting) << id;
  }
  expectNothingLeft(descriptors);
}

TEST_F(CodexPeerDeath, TheSimulatorKilledDuringAResumeLeavesItUncertainForGood) {
  addTasks(false);
  play(scenario(10));
  sim->command({{"cmd", "fault"}, {"kind", "no-answer"}, {"method", "thread-follower-start-turn"}});
  Preferences prefs;
  prefs.codex.enabled = true;
  prefs.selected = {"a"};
  Job stopped = task("a", "작업 A", false, std::nullopt);
  prefs.pending["a"] = {stopped, true, clock.now() + -60.0, pending_state::waiting};
  const int descriptors = perivane::testing::openDescriptorCount();
  start(prefs);
  killSimOn("thread-follower-start-turn");
  EXPECT_LT(finish(), kCycleLimit);
  EXPECT_EQ(codexMessage(), kClosed);
  EXPECT_EQ(engine->prefs().pending.at("a").state, pending_state::uncertain);
  ASSERT_GE(engine->events().size(), 2u);
  EXPECT_EQ(engine->events()[0], line("Codex: " + kClosed));
  EXPECT_EQ(engine->events()[1], line("재개 확인 필요 · 중복 재시도 안 함: 작업 A"));
  EXPECT_EQ(readStateFile(posixFileSystem(), folder, clock.now())->pending.at("a").state,
            pending_state::uncertain);
  expectNothingLeft(descriptors);

  // Whether the request reached the application is unknown: it is never sent again.
  restartSim();
  addTasks(false);
  refresh();
  finish();
  EXPECT_EQ(codexMessage(), kLimitCheckedMessage);
  EXPECT_TRUE(sim->received("thread-follower-start-turn").empty());
  EXPECT_EQ(engine->prefs().pending.at("a").state, pending_state::uncertain);
  expectNothingLeft(descriptors);
}

TEST_F(CodexPeerDeath, TheToolKilledDuringAUsageReading) {
  addTasks(true);
  // The tool notes its process id when the usage request arrives, then never answers.
  play(scenario(30, {{{"recordPid", true}}, {{"sleep", 120}}}));
  const int descriptors = perivane::testing::openDescriptorCount();
  start({});
  pid_t pid = -1;
  ASSERT_TRUE(pumpUntil(main, [&] {
    for (const std::string& line : tool.lines()) {
      if (line.starts_with("pid ")) pid = std::stoi(line.substr(4));
    }
    return pid > 0;
  })) << "the tool never received the usage request";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_LT(finish(), kCycleLimit);
  EXPECT_EQ(codexMessage(), codex::kExchangeClosed);
  EXPECT_FALSE(engine->quotas().contains(Provider::codex));
  EXPECT_TRUE(engine->events().empty());
  EXPECT_TRUE(perivane::testing::processEnded(pid));
  expectNothingLeft(descriptors);

  play(scenario(30));
  refresh();
  finish();
  EXPECT_EQ(codexMessage(), kLimitCheckedMessage);
  expectNothingLeft(descriptors);
}

// The real accessibility backend, with a fault hook: at a chosen read of a chosen snapshot it
// runs the hook (on the engine's worker) before the read goes to the bus.
class SnapshotHook final : public claude::Accessibility {
 public:
  explicit SnapshotHook(claude::Accessibility& real) : real_(real) {}

  // From now on, at read number `read` of snapshot number `snapshot` (both counted from 1; read
  // 0 is the snapshot's start, before its bulk read), run `hook` once.
  void arm(int snapshot, int read, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    snapshot_ = snapshot;
    read_ = read;
    hook_ = std::move(hook);
    snapshots_ = 0;
    reads_ = -1;
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return !hook_;
  }

  bool isProcessTrusted() override { return real_.isProcessTrusted(); }
  void requestTrust() override { real_.requestTrust(); }
  std::vector<int> runningApplications(std::string_view bundleIdentifier) override {
    return real_.runningApplications(bundleIdentifier);
  }
  claude::Element createApplication(int processIdentifier) override {
    return real_.createApplication(processIdentifier);
  }
  void setMessagingTimeout(const claude::Element& element, double seconds) override {
    real_.setMessagingTimeout(element, seconds);
  }
  std::optional<claude::AttributeValue> copyAttributeValue(const claude::Element& element,
                                                           std::string_view attribute) override {
    if (reads_ >= 0) reached(++reads_);
    return real_.copyAttributeValue(element, attribute);
  }
  int setAttributeValue(const claude::Element& element, std::string_view attribute,
                        std::string_view value) override {
    return real_.setAttributeValue(element, attribute, value);
  }
  int performAction(const claude::Element& element, std::string_view action) override {
    return real_.performAction(element, action);
  }
  claude::Element systemWide() override { return real_.systemWide(); }
  void beginSnapshot(const claude::Element& root) override {
    {
      std::lock_guard lock(mutex_);
      ++snapshots_;
    }
    reads_ = 0;
    reached(0);
    real_.beginSnapshot(root);
  }
  void endSnapshot() override {
    reads_ = -1;
    real_.endSnapshot();
  }

 private:
  void reached(int read) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (!hook_ || snapshots_ != snapshot_ || read != read_) return;
      hook.swap(hook_);
    }
    hook();
  }

  claude::Accessibility& real_;
  std::mutex mutex_;
  int snapshot_ = 0;
  int read_ = 0;
  int snapshots_ = 0;
  std::function<void()> hook_;
  // Reads since the snapshot began (worker only); -1 outside a snapshot.
  int reads_ = -1;
};

class ClaudePeerDeath : public ::testing::Test {
 protected:
  ~ClaudePeerDeath() override { engine.reset(); }

  double cycle() {
    const auto start = std::chrono::steady_clock::now();
    engine->refresh();
    EXPECT_TRUE(pumpUntil(main, [&] { return !engine->busy() && main.queued() == 0; }))
        << "the cycle did not end";
    const double took = secondsSince(start);
    EXPECT_TRUE(engine->flush(20));
    main.runQueued();
    return took;
  }
  const std::string& claudeMessage() { return engine->messages().at(Provider::claude); }

  perivane::testing::StandinClaude claude;
  perivane::testing::TempDir emptyHome;  // no codex tool: the Codex turn fails at once
  perivane::testing::ScopedEnv home{"HOME", emptyHome.path().c_str()};
  perivane::testing::TempDir data;
  claude::AtspiAccessibility bus;
  SnapshotHook accessibility{bus};
  RealConnectors connectors{accessibility, systemClock()};
  HandPumpedMainThread main;
  std::unique_ptr<GuardModel> engine;
};

TEST_F(ClaudePeerDeath, ChromiumKilledDuringASnapshot) {
  ASSERT_TRUE(claude.show()) << "the stand-in never showed as Claude";
  GuardModelSetup setup;
  setup.folder = data.path() + "/Perivane";
  engine = std::make_unique<GuardModel>(main, connectors, setup);
  ASSERT_TRUE(pumpUntil(main, [&] { return !engine->busy() && main.queued() == 0; }));
  ASSERT_EQ(claudeMessage(), kLimitCheckedMessage);
  cycle();
  const int descriptors = perivane::testing::openDescriptorCount();
  const long threads = perivane::testing::statusField("Threads");
  const std::string held = perivane::testing::describeProcess();

  // A window that dies reads as an empty one from there on: the reading that needed it fails
  // with what it misses.
  const std::string noUsage = "Claude Code 하단 Usage 표시가 필요합니다";
  const std::string noSidebar = "Claude Code 작업 사이드바를 열어주세요";
  struct Point {
    const char* name;
    int snapshot;  // 1: the usage reading's, 2: the scan's
    int read;      // 0: before its bulk read
    std::vector<std::string> messages;
  };
  const std::vector<Point> points{
      {"the usage reading's snapshot, before its bulk read", 1, 0, {noUsage}},
      // Where the copy of the tree was not whole, the walk goes on live and finds nothing.
      {"the usage reading's snapshot, in its walk", 1, 30, {noUsage, noSidebar}},
      {"the scan's snapshot, before its bulk read", 2, 0, {noSidebar}},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    accessibility.arm(point.snapshot, point.read, [&] { claude.kill(); });
    EXPECT_LT(cycle(), kCycleLimit);
    EXPECT_TRUE(accessibility.fired());
    EXPECT_NE(std::find(point.messages.begin(), point.messages.end(), claudeMessage()),
              point.messages.end())
        << claudeMessage();
    EXPECT_FALSE(engine->quotas().contains(Provider::claude));

    // Back: the next cycle reads it (a loaded machine may have it miss the window's 0.4 s per
    // answer once or twice), and nothing of the dead one is left once the last of it has closed.
    ASSERT_TRUE(claude.show()) << "the stand-in never showed as Claude";
    for (int attempt = 0; attempt < 5 && claudeMessage() != kLimitCheckedMessage; ++attempt) {
      cycle();
    }
    EXPECT_EQ(claudeMessage(), kLimitCheckedMessage);
    EXPECT_EQ(engine->jobs().at(Provider::claude).size(), 2u);
    perivane::testing::waitUntil(
        [&] {
          return perivane::testing::openDescriptorCount() <= descriptors &&
                 perivane::testing::statusField("Threads") <= threads;
        },
        std::chrono::seconds(30));
    SCOPED_TRACE(perivane::testing::describeProcess() + "\nbefore: " + held);
    EXPECT_EQ(perivane::testing::openDescriptorCount(), descriptors);
    EXPECT_EQ(perivane::testing::statusField("Threads"), threads);
  }
}

}  // namespace
}  // namespace perivane::engine::testing
