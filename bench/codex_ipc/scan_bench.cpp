// A scan of 500 conversations against the desktop simulator with the real timings: how long it
// takes beyond the protocol's own quiet period, and the client's CPU time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "codex/codex_connection.hpp"
#include "support/codex_desktop_sim.hpp"
#include "support/test_support.hpp"

namespace {

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Scan500Conversations(benchmark::State& state) {
  perivane::testing::TempDir home;
  perivane::testing::CodexDesktopSim sim(home.path());
  nlohmann::json conversations = nlohmann::json::array();
  for (int i = 0; i < 500; ++i) {
    conversations.push_back({{"id", "conv-" + std::to_string(i)},
                             {"title", "작업 " + std::to_string(i)},
                             {"running", i % 4 == 0},
                             {"turns", 3}});
  }
  sim.command({{"cmd", "add"}, {"conversations", conversations}});
  const perivane::codex::ScanTiming timing;  // the real window and quiet period
  double beyondQuiet = 0, cpu = 0;
  for (auto _ : state) {
    sim.command({{"cmd", "clear-received"}});
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    perivane::codex::CodexConnection connection(home.path());
    const auto jobs = connection.scan();
    cpu += cpuSeconds() - cpuStart;
    beyondQuiet += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                   timing.quietMs / 1000.0;
    if (jobs.size() != 500) state.SkipWithError("not every conversation was found");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["beyond_quiet_ms"] = beyondQuiet / n * 1000;
  state.counters["client_cpu_ms"] = cpu / n * 1000;
}

BENCHMARK(BM_Scan500Conversations)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
