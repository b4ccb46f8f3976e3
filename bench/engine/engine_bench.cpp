// One refresh with nothing to do, through the real connectors: Codex through the fake `codex`
// tool and the desktop simulator holding 50 conversations, Claude through the connector over a
// simulated window of 2,000 nodes. Control is on for both, below the threshold, without tiers
// and with nothing pending, so each cycle reads, scans, validates and decides to do nothing.
//
// Reported: the process CPU time of a whole cycle (worker and main thread; the two peer
// processes are not counted) and, as "longest_hop_us", the longest time one engine step held
// the main thread over all cycles.

#include <benchmark/benchmark.h>

#include <cmath>

#include "claude/claude_desktop.hpp"
#include "claude_window.hpp"
#include "engine/guard_model.hpp"
#include "engine/real_connectors.hpp"
#include "simulated_accessibility.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/engine_values.hpp"
#include "testkit/fakes/hand_pumped_main_thread.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"
#include "testkit/peers/tool_home.hpp"

namespace perivane::engine {
namespace {

using nlohmann::json;

constexpr int kConversations = 50;
constexpr int kClaudeNodes = 2000;

json scenario(double resetsAt) {
  const json window = {{"usedPercent", 30}, {"windowDurationMins", 300}, {"resetsAt", resetsAt}};
  return {
      {"on",
       {{"account/rateLimits/read", {{{"respond", {{"rateLimits", {{"primary", window}}}}}}}}}}};
}

using testing::clockTime;

// Appended rather than prefixed: GCC 12 at -O3 takes "x" + a temporary for an overlapping copy
// (-Wrestrict).
std::string numbered(const char* prefix, int i) {
  std::string text = prefix;
  text += std::to_string(i);
  return text;
}

struct Scene {
  perivane::testing::TempDir data;
  std::string folder = data.path() + "/Perivane";
  perivane::testing::FakeCodex tool{scenario(std::floor(systemClock().now().unixSeconds) + 3600)};
  perivane::testing::TempDir codexHome;
  perivane::testing::CodexDesktopSim sim{codexHome.path()};
  ManualClock windowClock{systemClock().now()};
  claude_window::ClaudeWindow window{windowClock};
  claude_window::SimulatedAccessibility accessibility{window};
  RealConnectors connectors{
      accessibility, windowClock, {codexHome.path(), codex::ExchangeLimits{}, codex::ScanTiming{}}};
  testing::HandPumpedMainThread main;
  std::unique_ptr<GuardModel> engine;

  Scene() {
    json conversations = json::array();
    for (int i = 0; i < kConversations; ++i) {
      conversations.push_back({{"id", numbered("conv-", i)},
                               {"title", numbered("작업 ", i)},
                               {"running", i % 5 == 0},
                               {"turns", 3}});
    }
    sim.command({{"cmd", "add"}, {"conversations", conversations}});

    for (int i = 0; i < 30; ++i) {
      window.addTask(
          {.title = numbered("Task ", i), .conversation = numbered("c", i), .running = i % 6 == 0});
    }
    window.openTask(0);
    window.setUsage("Usage: 30% of 5-hour limit, Resets at " + clockTime(windowClock.now() + 7200));
    claude::ClaudeDesktop probe(accessibility, windowClock);
    const int base = static_cast<int>(probe.tree().all().size());
    window.setFiller(kClaudeNodes - base);

    Preferences prefs;
    prefs.codex.enabled = true;
    prefs.codex.switchModels = false;
    prefs.claude.enabled = true;
    writeStateFile(posixFileSystem(), folder, prefs);
    // A catalog on file, so that no cycle is followed by a catalog load.
    writeCatalogFile(posixFileSystem(), folder, {{Provider::codex, {{"gpt-6.1-sol", "Sol", {}}}}});

    GuardModelSetup setup;
    setup.folder = folder;
    engine = std::make_unique<GuardModel>(main, connectors, setup);
    settle();
  }
  ~Scene() { engine.reset(); }

  bool settle() {
    return main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 60);
  }
};

void BM_RefreshWithNothingToDo(benchmark::State& state) {
  Scene scene;
  if (!scene.engine->quotas().contains(Provider::codex) ||
      !scene.engine->quotas().contains(Provider::claude)) {
    std::string why = "the simulators did not answer:";
    for (const auto& [provider, message] : scene.engine->messages()) why += " " + message;
    state.SkipWithError(why.c_str());
    return;
  }
  scene.main.longestStep = 0;
  scene.main.longestStepCpu = 0;
  scene.main.stepsRun = 0;
  std::size_t jobs = 0;
  for (auto _ : state) {
    scene.engine->refresh();
    if (!scene.settle()) {
      state.SkipWithError("a cycle did not end");
      return;
    }
    jobs = scene.engine->jobs().at(Provider::codex).size() +
           scene.engine->jobs().at(Provider::claude).size();
  }
  if (scene.engine->prefs().pending.size() != 0 || !scene.engine->events().empty()) {
    state.SkipWithError("a cycle acted or failed");
  }
  state.counters["longest_hop_us"] = scene.main.longestStep * 1e6;
  state.counters["longest_hop_cpu_us"] = scene.main.longestStepCpu * 1e6;
  state.counters["hops_per_cycle"] =
      static_cast<double>(scene.main.stepsRun) / static_cast<double>(state.iterations());
  state.counters["tasks_seen"] = static_cast<double>(jobs);
  state.counters["claude_nodes"] = kClaudeNodes;
}
BENCHMARK(BM_RefreshWithNothingToDo)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace perivane::engine

BENCHMARK_MAIN();
