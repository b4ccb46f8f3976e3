// One snapshot of a 2,000-node stand-in window through the connector: with the bulk read, and with
// the same backend walking node by node (one request per attribute, no cache), in one run against
// one browser. A libatspi walk is not measured here: libatspi deadlocks in its own signal dispatch
// (a state query made from inside dbus_connection_dispatch) when driven without a main loop.

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

#include "claude/atspi/atspi_accessibility.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/desktop/accessibility_tree.hpp"
#include "testkit/desktop/atspi_session.hpp"

namespace {

using namespace perivane;
using Steady = std::chrono::steady_clock;

struct World {
  // The stand-in counts as Claude only with this switch, set before the backend is made.
  testing::ScopedEnv standinSwitch{"PERIVANE_CLAUDE_STANDIN", "1"};
  testing::AtspiSession session;
  claude::AtspiAccessibility ax;
  testing::WalkOnly walking{ax};
  std::unique_ptr<claude::ClaudeDesktop> bulk;
  std::unique_ptr<claude::ClaudeDesktop> walk;
  std::size_t nodes = 0;

  World() {
    session.enableAccessibility();
    session.startStandin(R"({"filler": 880})");
    if (!testing::waitUntil(
            [&] { return !ax.runningApplications(claude::kClaudeBundleIdentifier).empty(); },
            std::chrono::seconds(30))) {
      throw std::runtime_error("stand-in not on the bus");
    }
    bulk = std::make_unique<claude::ClaudeDesktop>(ax, systemClock());
    walk = std::make_unique<claude::ClaudeDesktop>(walking, systemClock());
    testing::waitUntil(
        [&] {
          const std::size_t before = nodes;
          nodes = bulk->tree().all().size();
          return nodes > 1900 && nodes == before;
        },
        std::chrono::seconds(20));
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ConnectorSnapshotBulk(benchmark::State& state) {
  World& w = world();
  std::uint64_t requests = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto before = w.ax.requestCount();
    nodes = w.bulk->tree().all().size();
    requests += w.ax.requestCount() - before;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["requests_per_node"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations()) / nodes;
}

void BM_ConnectorSnapshotWalk(benchmark::State& state) {
  World& w = world();
  std::uint64_t requests = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto before = w.ax.requestCount();
    nodes = w.walk->tree().all().size();
    requests += w.ax.requestCount() - before;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["requests_per_node"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations()) / nodes;
}

// Both in the same iteration, so that the ratio compares like with like.
void BM_BulkToPlainWalkRatio(benchmark::State& state) {
  World& w = world();
  double bulk = 0, plain = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    benchmark::DoNotOptimize(w.bulk->tree());
    const auto middle = Steady::now();
    bulk += std::chrono::duration<double>(middle - start).count();
    benchmark::DoNotOptimize(w.walk->tree());
    plain += std::chrono::duration<double>(Steady::now() - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  state.counters["bulk_s"] = bulk / static_cast<double>(state.iterations());
  state.counters["plain_walk_s"] = plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = bulk / plain;
}

BENCHMARK(BM_ConnectorSnapshotBulk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConnectorSnapshotWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BulkToPlainWalkRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
