// How long saving holds the main thread, with the state file on a real disk (the temporary
// folder; set TMPDIR to measure another disk). The two applications are the engine tests'
// scripted stand-ins, so that only the engine and the disk are measured.
//
// BM_SaveFromThePanel: ticks and unticks a pending task as the panel does, with 50 pending
// records in the file. Each iteration's time is how long the call held the main thread;
// "hold_median_us" and "hold_worst_us" summarise them on the wall clock, "hold_cpu_*" in CPU time
// of the main thread (which leaves out the time the machine gave to other work meanwhile).
//
// BM_ControlCycle: alternately stops 10 running tasks at the threshold and resumes them after
// the reset (10 commits, or 20 with the resumes' "attempting" and "resumed"). For each cycle the
// longest single step on the main thread is taken; "longest_hold_median_us" and
// "longest_hold_worst_us" summarise them over the cycles, "longest_hold_cpu_*" likewise in CPU
// time.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/clock.hpp"
#include "core/state_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/engine_values.hpp"
#include "testkit/fakes/fake_apps.hpp"
#include "testkit/fakes/hand_pumped_main_thread.hpp"

namespace perivane::engine {
namespace {

using testing::FakeConnectors;
using testing::HandPumpedMainThread;
using testing::task;

constexpr int kPendingRecords = 50;
constexpr int kRunningTasks = 10;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double threadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Scene {
  perivane::testing::TempDir data;
  std::string folder = data.path() + "/Perivane";
  HandPumpedMainThread main;
  ManualClock clock{Date::fromUnix(1'800'000'000)};
  FakeConnectors apps;
  std::unique_ptr<GuardModel> engine;

  explicit Scene(const Preferences& prefs) {
    writeStateFile(posixFileSystem(), folder, prefs);
    writeCatalogFile(posixFileSystem(), folder, apps.catalogs);
    GuardModelSetup setup;
    setup.folder = folder;
    setup.clock = &clock;
    engine = std::make_unique<GuardModel>(main, apps, setup);
    settle();
  }
  ~Scene() { engine.reset(); }

  bool settle() {
    return main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 60);
  }
};

Job pendingTask(int i) {
  Job job = task("thread-" + std::to_string(i), "작업 " + std::to_string(i) + " · 리팩터링", false,
                 "turn-" + std::to_string(i));
  job.status = "interrupted";
  job.model = "gpt-6.1-sol";
  job.effort = "high";
  return job;
}

void BM_SaveFromThePanel(benchmark::State& state) {
  Preferences prefs;
  for (int i = 0; i < kPendingRecords; ++i) {
    prefs.pending[pendingTask(i).id] =
        PendingJob{pendingTask(i), i % 2 == 0, Date::fromUnix(1'800'003'600), "waiting"};
  }
  Scene scene(prefs);
  const Job ticked = pendingTask(1);
  std::vector<double> holds;
  std::vector<double> cpu;
  bool value = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = threadCpu();
    scene.engine->select(ticked, value);
    cpu.push_back(threadCpu() - startCpu);
    const double held =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(held);
    holds.push_back(held);
    value = !value;
    // Whatever the engine hands back to the main thread belongs to the save as well.
    scene.main.runQueued();
  }
  scene.engine->flush(60);
  scene.main.runQueued();
  if (!scene.engine->events().empty()) state.SkipWithError("a save failed");
  state.counters["hold_median_us"] = median(holds) * 1e6;
  state.counters["hold_worst_us"] = worst(holds) * 1e6;
  state.counters["hold_cpu_median_us"] = median(cpu) * 1e6;
  state.counters["hold_cpu_worst_us"] = worst(cpu) * 1e6;
}
BENCHMARK(BM_SaveFromThePanel)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ControlCycle(benchmark::State& state) {
  Preferences prefs;
  prefs.codex.enabled = true;
  prefs.codex.switchModels = false;
  std::vector<Job> running;
  for (int i = 0; i < kRunningTasks; ++i) {
    running.push_back(task("run-" + std::to_string(i), "작업 " + std::to_string(i), true));
    prefs.selected.insert(running.back().id);
  }
  Scene scene(prefs);
  std::vector<double> longest;
  std::vector<double> longestCpu;
  bool stopping = true;
  for (auto _ : state) {
    if (stopping) {
      scene.apps.codex.setTasks(running);
      scene.apps.codex.setQuota(85.0, scene.clock.now());
    } else {
      scene.apps.codex.setQuota(10.0, scene.clock.now());
    }
    scene.main.longestStep = 0;
    scene.main.longestStepCpu = 0;
    const auto start = std::chrono::steady_clock::now();
    scene.engine->refresh();
    if (!scene.settle()) {
      state.SkipWithError("a cycle did not end");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    longest.push_back(scene.main.longestStep);
    longestCpu.push_back(scene.main.longestStepCpu);
    stopping = !stopping;
  }
  const auto& pending = scene.engine->prefs().pending;
  const bool allActed = pending.size() == static_cast<std::size_t>(kRunningTasks) &&
                        std::all_of(pending.begin(), pending.end(), [&](const auto& entry) {
                          return entry.second.state == (stopping ? "resumed" : "waiting");
                        });
  if (!allActed) state.SkipWithError("a cycle did not stop or resume every task");
  state.counters["longest_hold_median_us"] = median(longest) * 1e6;
  state.counters["longest_hold_worst_us"] = worst(longest) * 1e6;
  state.counters["longest_hold_cpu_median_us"] = median(longestCpu) * 1e6;
  state.counters["longest_hold_cpu_worst_us"] = worst(longestCpu) * 1e6;
}
BENCHMARK(BM_ControlCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace perivane::engine
