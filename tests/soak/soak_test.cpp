// A long run of the engine with its real connectors: Codex through the fake `codex` tool (a child
// process per reading) and the desktop simulator (a real socket and state database), Claude
// through the connector over the simulated Claude window. The refresh is driven directly, one
// cycle after the other, instead of every 30 seconds.
//
// Every round of ten cycles stops the running tasks at the threshold, resumes the ticked ones
// after the reset, and then spends eight cycles with one of the peers misbehaving: stalls,
// disconnects, garbage frames, a tool that dies or babbles, a Claude window that disappears and
// returns. The pattern repeats every hundred cycles, so that the first and the last hundred see
// the same work.
//
// Every hundred cycles, with the engine idle, the process's open descriptors, children, threads
// and resident memory are sampled; from the hundredth cycle on they must not grow.
//
// PERIVANE_SOAK_CYCLES sets the number of cycles (a multiple of 100, at least 200); CTest runs
// two hundred, scripts/soak the whole thousand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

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

namespace perivane::engine::testing {
namespace {

using nlohmann::json;
using perivane::testing::CodexDesktopSim;
using perivane::testing::ProcessFigures;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kRound = 10;
constexpr int kPeriod = 100;

int soakCycles() {
  if (const char* text = std::getenv("PERIVANE_SOAK_CYCLES")) {
    const int cycles = std::atoi(text);
    if (cycles >= 2 * kPeriod) return cycles / kPeriod * kPeriod;
  }
  // The sanitizers make every cycle several times dearer; the shorter run still shows a
  // descriptor, process or thread that is not given back.
  return kSanitized ? 200 : 1000;
}

const std::vector<std::string> kCodexIds{"c0", "c1", "c2", "c3"};
// Ticked in advance; the user resumes c1 by hand before each resume cycle; c3 is never ticked.
const std::set<std::string> kCodexTicked{"c0", "c1", "c2"};

const std::string kClosed = "Codex 연결이 종료되었습니다";
const std::string kNotConnected = "Codex에 연결하지 못했습니다";
const std::string kBadFrame = "지원하지 않는 Codex 프레임";
const std::string kResponseTimeout = "Codex 응답 시간 초과";
const std::string kNoClaude = "Claude 데스크톱을 실행해주세요";
const std::string kNoUsage = "Claude Code 하단 Usage 표시가 필요합니다";
const std::string kNoSidebar = "Claude Code 작업 사이드바를 열어주세요";

// 8:00 local time, `days` days after tomorrow: a round's clock times never pass midnight, where a
// reset shown as a clock time would be read as tomorrow's.
Date morning(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_mday += 1 + days;
  local.tm_hour = 8;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return Date::fromUnix(static_cast<double>(std::mktime(&local)));
}

double realNow() {
  return systemClock().now().unixSeconds;
}

json usageResult(double used) {
  return perivane::testing::rateLimits(used, std::floor(realNow()) + 3600);
}

// One kind of misbehaviour, switched on for the cycles of a round from `from` to `to`, and the
// Codex status lines that may show meanwhile (none listed: any failure description). A timed
// fault costs a whole deadline per cycle; those come only in some of the hundreds.
struct Fault {
  std::string name;
  int from = 2;
  int to = 8;
  std::vector<std::string> codex{kLimitCheckedMessage};
  bool timed = false;
};

// What each round of a hundred cycles does after its stop and its resume.
const std::vector<std::vector<Fault>> kRounds{
    {{"split frames", 2, 2, {kLimitCheckedMessage}, true}},
    {{"scan stalls", 2, 2, {kLimitCheckedMessage}, true},
     // A flood can outlast the scan in the middle of a frame.
     {"broadcast flood", 4, 4, {kLimitCheckedMessage, kResponseTimeout}, true}},
    {{"closed mid-frame", 2, 8, {kClosed}}},
    {{"invalid JSON", 2, 8, {}}},
    {{"tool babbles"}},
    {{"oversized frame", 2, 5, {kBadFrame}}, {"short body", 7, 7, {kResponseTimeout}, true}},
    {{"tool dies", 2, 8, {codex::kExchangeClosed}}},
    {{"empty frame", 2, 8, {kBadFrame}}},
    {{"simulator killed", 2, 8, {kNotConnected}}},
    {{"tool stalls", 2, 2, {codex::kExchangeTimedOut}, true},
     {"no handshake", 4, 4, {kResponseTimeout}, true}},
};
// In every other round the Claude window disappears for a while, whatever Codex does.
constexpr int kClaudeGoneFrom = 3;
constexpr int kClaudeGoneTo = 6;

class Soak : public ::testing::Test {
 protected:
  Soak() {
    for (const std::string& id : kCodexIds) {
      sim->add({{"id", id}, {"title", "작업 " + id}, {"running", true}});
    }
    window.addTask({.title = "Alpha", .conversation = "a1", .running = true});
    window.addTask({.title = "Beta", .conversation = "b1"});
    window.addTask({.title = "Gamma", .conversation = "g1", .running = true});
    window.openTask(1);
    claudeUsage(30);
    tool(usageResult(30));

    writeCatalogFile(posixFileSystem(), folder, {{Provider::codex, {{"gpt-6.1-sol", "Sol", {}}}}});
    Preferences prefs;
    prefs.codex.enabled = true;
    prefs.codex.switchModels = false;
    prefs.claude.enabled = true;
    prefs.claude.switchModels = false;
    prefs.selected = {"c0", "c1", "c2", alpha};
    writeStateFile(posixFileSystem(), folder, prefs);
    GuardModelSetup setup;
    setup.folder = folder;
    setup.clock = &clock;
    engine = std::make_unique<GuardModel>(main, connectors, setup);
    settle();
  }
  ~Soak() override { engine.reset(); }

  void settle() {
    for (;;) {
      ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 120))
          << "a cycle did not end";
      ASSERT_TRUE(engine->flush(30));
      if (main.queued() == 0) return;
    }
  }

  // The fake tool answers the usage request with `rateLimits` after `before`.
  void tool(const json& result, json before = json::array(), bool answer = true) {
    json actions = before;
    if (answer) actions.push_back({{"respond", result}});
    perivane::testing::writeFile(codexTool / "scenario.json",
                                 json{{"on", {{"account/rateLimits/read", actions}}}}.dump());
  }
  void claudeUsage(int used, double hours = 3) {
    window.setUsage("Usage: " + std::to_string(used) + "% of 5-hour limit, Resets at " +
                    clockTime(windowClock.now() + hours * 3600));
  }

  void switchOn(const std::string& fault) {
    const auto simFault = [&](const std::string& kind, const std::string& method) {
      sim->command({{"cmd", "fault"}, {"kind", kind}, {"method", method}});
    };
    // Pieces with a pause after each: small enough to split headers from bodies, large enough
    // that a loaded machine still delivers a scan's frames well within the deadline.
    if (fault == "split frames") sim->command({{"cmd", "set"}, {"split", 61}});
    if (fault == "scan stalls") simFault("stall", "thread-owner-discovery");
    if (fault == "broadcast flood") simFault("flood", "thread-owner-discovery");
    if (fault == "closed mid-frame") simFault("close-mid-frame", "initialize");
    if (fault == "invalid JSON") simFault("invalid-json", "thread-owner-discovery");
    if (fault == "oversized frame") simFault("oversize", "initialize");
    if (fault == "short body") simFault("short-body", "thread-owner-discovery");
    if (fault == "empty frame") simFault("zero-length", "thread-owner-discovery");
    if (fault == "no handshake") simFault("no-answer", "initialize");
    if (fault == "simulator killed") sim->kill();
    if (fault == "tool babbles") {
      tool(usageResult(30), json::array({{{"write", "not json at all\n"}},
                                         {{"repeat", "x"}, {"times", 100000}},
                                         {{"write", "\n{\"id\": \"other\"}\n"}}}));
    }
    if (fault == "tool dies") tool(usageResult(30), {{{"exit", 1}}}, false);
    if (fault == "tool stalls") tool(usageResult(30), {{{"sleep", 60}}}, false);
  }

  void switchOff() {
    if (!sim->alive()) restartSim();
    sim->command({{"cmd", "clear-faults"}});
    sim->command({{"cmd", "set"}, {"split", 0}});
    tool(usageResult(30));
  }

  void restartSim() {
    sim.reset();
    sim.emplace(codexHome.path());
    for (const std::string& id : kCodexIds) {
      sim->add({{"id", id}, {"title", "작업 " + id}, {"running", false}});
    }
  }

  bool codexRunning(const std::string& id) {
    return sim->command({{"cmd", "state"}, {"id", id}})["conversation"]["running"].get<bool>();
  }

  // Counts by conversation of the requests of `method` the simulator received.
  std::map<std::string, int> receivedBy(const std::string& method) {
    std::map<std::string, int> counts;
    for (const json& message : sim->received(method)) {
      ++counts[message["params"]["conversationId"].get<std::string>()];
    }
    return counts;
  }

  std::string state(const std::string& id) {
    const auto it = engine->prefs().pending.find(id);
    return it == engine->prefs().pending.end() ? "(none)" : it->second.state;
  }

  bool scanned(Provider provider, const std::string& id) {
    const auto it = engine->jobs().find(provider);
    if (it == engine->jobs().end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Job& job) { return job.id == id; });
  }

  // The status line is one of `expected`, or any failure when none is listed.
  void expectMessage(Provider provider, const std::vector<std::string>& expected, int cycle) {
    const std::string& shown = engine->messages().at(provider);
    if (expected.empty()) {
      EXPECT_NE(shown, kLimitCheckedMessage) << "cycle " << cycle;
      EXPECT_NE(shown, kLimitReachedMessage) << "cycle " << cycle;
      EXPECT_FALSE(shown.empty()) << "cycle " << cycle;
    } else {
      EXPECT_NE(std::find(expected.begin(), expected.end(), shown), expected.end())
          << "cycle " << cycle << ", " << title(provider) << ": " << shown;
    }
    // A failed reading leaves no quota behind.
    const bool failed = shown != kLimitCheckedMessage && shown != kLimitReachedMessage;
    EXPECT_EQ(engine->quotas().contains(provider), !failed) << "cycle " << cycle;
  }

  perivane::testing::TempDir data;
  std::string folder = data.path() + "/Perivane";
  // The fake tool in a home of its own; no record is kept, so that nothing on disk grows.
  perivane::testing::ToolHome codexTool;
  perivane::testing::ScopedEnv scenarioEnv{"FAKE_CODEX_SCENARIO",
                                           (codexTool / "scenario.json").c_str()};
  perivane::testing::TempDir codexHome;
  std::optional<CodexDesktopSim> sim{std::in_place, codexHome.path()};
  ManualClock windowClock{morning(-1)};
  claude_window::ClaudeWindow window{windowClock};
  claude_window::SimulatedAccessibility accessibility{window};
  const std::string alpha = claude::ClaudeDesktop::id("Alpha");
  const std::string gamma = claude::ClaudeDesktop::id("Gamma");
  RealConnectors connectors{accessibility, windowClock,
                            RealConnectors::Options{
                                codexHome.path(),
                                // Every stall costs one; ample for a loaded machine.
                                codex::ExchangeLimits{.deadline = std::chrono::seconds(3)},
                                codex::ScanTiming{.window = 1.0, .quietMs = 40},
                            }};
  HandPumpedMainThread main;
  ManualClock clock{windowClock.now()};
  std::unique_ptr<GuardModel> engine;
};

TEST_F(Soak, AThousandCyclesWithPeersMisbehavingLeaveNothingBehind) {
  const int cycles = soakCycles();
  const int periods = cycles / kPeriod;
  std::vector<perivane::testing::Sample> samples;
  std::map<int, double> cpu, toolCpu, wall;
  int codexResumes = 0;
  int codexSkips = 0;
  std::size_t claudePrompts = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto mark = [&](int cycle) {
    cpu[cycle] = perivane::testing::cpuSeconds();
    toolCpu[cycle] = perivane::testing::cpuSeconds(RUSAGE_CHILDREN);
    wall[cycle] = perivane::testing::secondsSince(started);
  };
  mark(0);

  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const int round = (cycle - 1) / kRound;
    const int step = (cycle - 1) % kRound;
    const auto& plan = kRounds[static_cast<std::size_t>(round) % kRounds.size()];
    const bool claudeGoes = round % 2 == 1;

    if (step == 0) {
      // The threshold, at 8:00 of a day of its own: every task runs, and both applications
      // report 85 % used.
      windowClock.set(morning(round));
      for (const std::string& id : kCodexIds) {
        if (!codexRunning(id)) sim->command({{"cmd", "start"}, {"id", id}});
      }
      sim->command({{"cmd", "clear-received"}});
      for (std::size_t task : {0u, 2u}) window.setRunning(task, true);
      // The window's own records would grow with every resume; the engine's must not.
      window.swapConversation(0, "a1", {});
      accessibility.resetCounts();
      tool(usageResult(85));
      claudeUsage(85, 2);
    } else if (step == 1) {
      // After the reset; the user has resumed c1 by hand meanwhile.
      if (!codexRunning("c1")) sim->command({{"cmd", "start"}, {"id", "c1"}});
      windowClock.set(morning(round) + 2 * 3600 + 60);
      tool(usageResult(10));
      claudeUsage(5, 4);
    } else if (step == 2) {
      tool(usageResult(30));
      claudeUsage(30);
    }
    std::vector<std::string> expected{kLimitCheckedMessage};
    const int period = (cycle - 1) / kPeriod;
    const bool timedFaults = period == 0 || period == periods / 2 || period == periods - 1;
    for (const Fault& fault : plan) {
      if (fault.timed && !timedFaults) continue;
      if (step == fault.from) switchOn(fault.name);
      if (step == fault.to + 1) switchOff();
      if (step >= fault.from && step <= fault.to) expected = fault.codex;
    }
    if (claudeGoes && step == kClaudeGoneFrom) accessibility.setProcesses({});
    if (claudeGoes && step == kClaudeGoneTo + 1) accessibility.setProcesses({4242});
    const bool claudeGone = claudeGoes && step >= kClaudeGoneFrom && step <= kClaudeGoneTo;

    clock.set(windowClock.now());
    const auto interrupted =
        step == 1 ? receivedBy("thread-follower-interrupt-turn") : std::map<std::string, int>{};
    const std::size_t promptsBefore = window.sentPrompts().size();
    engine->refresh();
    settle();
    if (HasFatalFailure()) return;

    if (step == 0) {
      expectMessage(Provider::codex, {kLimitReachedMessage}, cycle);
      expectMessage(Provider::claude, {kLimitReachedMessage}, cycle);
      // Every task stopped has its record, waiting for the reset.
      for (const auto& [id, count] : receivedBy("thread-follower-interrupt-turn")) {
        EXPECT_EQ(count, 1) << id << ", cycle " << cycle;
        EXPECT_EQ(state(id), pending_state::waiting) << id << ", cycle " << cycle;
      }
      EXPECT_EQ(state(alpha), pending_state::waiting) << "cycle " << cycle;
      EXPECT_EQ(state(gamma), pending_state::waiting) << "cycle " << cycle;
    } else if (step == 1) {
      expectMessage(Provider::codex, {kLimitCheckedMessage}, cycle);
      expectMessage(Provider::claude, {kLimitCheckedMessage}, cycle);
      const auto starts = receivedBy("thread-follower-start-turn");
      // Only a ticked task stopped in this round is resumed, once, and only when the scan found
      // it; the one resumed by hand is left alone.
      for (const auto& [id, count] : starts) {
        EXPECT_TRUE(kCodexTicked.contains(id)) << id << ", cycle " << cycle;
        EXPECT_EQ(count, 1) << id << ", cycle " << cycle;
      }
      for (const std::string id : {"c0", "c2"}) {
        if (!interrupted.contains(id)) continue;
        if (scanned(Provider::codex, id)) {
          EXPECT_EQ(state(id), pending_state::resumed) << id << ", cycle " << cycle;
          EXPECT_TRUE(starts.contains(id)) << id << ", cycle " << cycle;
          ++codexResumes;
        } else {
          EXPECT_EQ(state(id), pending_state::waiting) << id << ", cycle " << cycle;
        }
      }
      if (interrupted.contains("c1") && scanned(Provider::codex, "c1")) {
        EXPECT_EQ(state("c1"), pending_state::skipped) << "cycle " << cycle;
        ++codexSkips;
      }
      EXPECT_EQ(window.sentPrompts().size(), promptsBefore + 1) << "cycle " << cycle;
      claudePrompts += window.sentPrompts().size() - promptsBefore;
      window.forgetSentPrompts();
      EXPECT_EQ(state(alpha), pending_state::resumed) << "cycle " << cycle;
      EXPECT_EQ(state(gamma), pending_state::waiting) << "cycle " << cycle;
    } else {
      expectMessage(Provider::codex, expected, cycle);
      expectMessage(Provider::claude, {claudeGone ? kNoClaude : kLimitCheckedMessage}, cycle);
      EXPECT_EQ(window.sentPrompts().size(), promptsBefore) << "cycle " << cycle;
    }
    EXPECT_LE(engine->events().size(), kEventLimit);
    if (step == kRound - 1 && sim->alive()) {
      // Nothing is resumed outside the resume cycle.
      for (const auto& [id, count] : receivedBy("thread-follower-start-turn")) {
        EXPECT_LE(count, 1) << id << ", cycle " << cycle;
      }
    }

    if (cycle % kPeriod == 0) {
      // At rest: no exchange with a peer is open and nothing is left for the main thread.
      EXPECT_EQ(sim->command({{"cmd", "clients"}})["clients"], 0) << "cycle " << cycle;
      perivane::testing::takeSample(samples, cycle);
    }
    if (cycle == kPeriod || cycle == cycles - kPeriod || cycle == cycles) mark(cycle);
  }

  // The figures: the samples, and the CPU per cycle over the first and the last hundred.
  std::ostringstream report;
  report << std::fixed << std::setprecision(2);
  for (const auto& sample : samples)
    report << "cycle " << sample.cycle << ": " << sample.figures << "\n";
  const auto perCycle = [&](std::map<int, double>& series, int from, int to) {
    return (series[to] - series[from]) / (to - from) * 1000.0;
  };
  for (const auto& [from, to] : {std::pair{0, kPeriod}, std::pair{cycles - kPeriod, cycles}}) {
    report << "cycles " << from + 1 << "-" << to << ", per cycle: CPU " << perCycle(cpu, from, to)
           << " ms in this process, " << perCycle(toolCpu, from, to) << " ms in the tool; "
           << perCycle(wall, from, to) << " ms wall\n";
  }
  report << "resumed " << codexResumes << " Codex tasks (" << codexSkips
         << " left alone, resumed by hand) and " << claudePrompts << " Claude tasks\n";
  std::cout << report.str();
  RecordProperty("figures", report.str());

  ASSERT_GE(samples.size(), 2u);
  const ProcessFigures& base = samples.front().figures;
  for (const auto& [cycle, figures, held] : samples) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " " + held + "\nfirst " + samples.front().held);
    EXPECT_LE(figures.descriptors, base.descriptors);
    EXPECT_LE(figures.children, base.children);
    EXPECT_LE(figures.threads, base.threads);
    if (!kSanitized) {
      // Allocator noise: pages of the threads' arenas come and go. The heap in use settles
      // some 30 KiB above the hundredth cycle's within a few hundred cycles and then stays; a
      // leak of a hundred and fifty bytes a cycle would pass the bound within the thousand.
      EXPECT_LE(figures.residentKiB, base.residentKiB + 2048) << "cycle " << cycle;
      EXPECT_LE(figures.heapKiB, base.heapKiB + 128) << "cycle " << cycle;
    }
  }
  // The control promises were exercised all along, not just kept by doing nothing.
  const int rounds = cycles / kRound;
  EXPECT_GE(codexResumes, rounds);
  EXPECT_EQ(claudePrompts, static_cast<std::size_t>(rounds));
}

// Claude through the real accessibility backend and the Chromium stand-in on a private bus: every
// cycle reads the window twice (usage and tasks); in every fifty the stand-in is killed and shown
// again. Codex has no tool here and fails at once. A fifth of the cycles of the other run, at
// least a hundred.
TEST(SoakOverTheBus, ClaudeReadingsAndRestartsLeaveNothingBehind) {
  constexpr int kBusPeriod = 50;
  const int cycles = std::max(2 * kBusPeriod, soakCycles() / 5 / kBusPeriod * kBusPeriod);
  perivane::testing::StandinClaude claude;
  ASSERT_TRUE(claude.show()) << "the stand-in never showed as Claude";
  perivane::testing::TempDir emptyHome;
  perivane::testing::ScopedEnv home("HOME", emptyHome.path().c_str());
  perivane::testing::TempDir data;
  claude::AtspiAccessibility bus;
  RealConnectors connectors(bus, systemClock());
  HandPumpedMainThread main;
  GuardModelSetup setup;
  setup.folder = data.path() + "/Perivane";
  auto engine = std::make_unique<GuardModel>(main, connectors, setup);
  const auto settle = [&] {
    return main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 120) &&
           engine->flush(30);
  };
  ASSERT_TRUE(settle());

  std::vector<perivane::testing::Sample> samples;
  std::map<int, double> cpu;
  const auto started = std::chrono::steady_clock::now();
  std::map<int, double> wall;
  cpu[0] = perivane::testing::cpuSeconds();
  wall[0] = 0;
  int readings = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const int step = (cycle - 1) % kBusPeriod;
    if (step == 25) claude.kill();
    if (step == 30) {
      ASSERT_TRUE(claude.show()) << "the stand-in never came back";
    }
    engine->refresh();
    ASSERT_TRUE(settle()) << "cycle " << cycle << " did not end";
    const bool gone = step >= 25 && step < 30;
    const std::string& shown = engine->messages().at(Provider::claude);
    if (gone) {
      EXPECT_EQ(shown, kNoClaude) << "cycle " << cycle;
    } else if (shown == kLimitCheckedMessage) {
      EXPECT_EQ(engine->jobs().at(Provider::claude).size(), 2u) << "cycle " << cycle;
      ++readings;
    } else {
      // The window has 0.4 s for each answer; on a loaded machine (or under the sanitizers) it
      // can miss that, and the reading fails with what it missed.
      EXPECT_TRUE(shown == kNoUsage || shown == kNoSidebar) << "cycle " << cycle << ": " << shown;
    }
    if (step == 24 || step == kBusPeriod - 1) {
      // Read before the kill and again once the stand-in is back.
      EXPECT_GT(readings, 0) << "cycle " << cycle;
      readings = 0;
    }
    if (cycle % kBusPeriod == 0) perivane::testing::takeSample(samples, cycle);
    if (cycle == kBusPeriod || cycle == cycles - kBusPeriod || cycle == cycles) {
      cpu[cycle] = perivane::testing::cpuSeconds();
      wall[cycle] = perivane::testing::secondsSince(started);
    }
  }
  engine.reset();

  std::ostringstream report;
  report << std::fixed << std::setprecision(2);
  for (const auto& sample : samples)
    report << "cycle " << sample.cycle << ": " << sample.figures << "\n";
  for (const auto& [from, to] :
       {std::pair{0, kBusPeriod}, std::pair{cycles - kBusPeriod, cycles}}) {
    report << "cycles " << from + 1 << "-" << to << ", per cycle: CPU "
           << (cpu[to] - cpu[from]) / (to - from) * 1000.0 << " ms in this process; "
           << (wall[to] - wall[from]) / (to - from) * 1000.0 << " ms wall\n";
  }
  std::cout << report.str();
  RecordProperty("figures", report.str());
  const ProcessFigures& base = samples.front().figures;
  for (const auto& [cycle, figures, held] : samples) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " " + held + "\nfirst " + samples.front().held);
    EXPECT_LE(figures.descriptors, base.descriptors);
    EXPECT_LE(figures.children, base.children);
    EXPECT_LE(figures.threads, base.threads);
    if (!kSanitized) {
      EXPECT_LE(figures.residentKiB, base.residentKiB + 2048) << "cycle " << cycle;
      EXPECT_LE(figures.heapKiB, base.heapKiB + 512) << "cycle " << cycle;
    }
  }
}

}  // namespace
}  // namespace perivane::engine::testing
