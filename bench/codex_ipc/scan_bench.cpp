// A scan of 500 conversations against the desktop simulator with the real timings: how long it
// takes beyond the protocol's own quiet period, and the client's CPU time. And a scan of two
// conversations, one of whose states fills a whole frame with small values: how long it takes
// against the window, and the client's peak resident size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "codex/codex_connection.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"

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

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

void BM_ScanAValueDenseFrame(benchmark::State& state) {
  perivane::testing::TempDir home;
  perivane::testing::CodexDesktopSim sim(home.path());
  const std::size_t zeros = (perivane::codex::kMaxFrameBytes - 4096) / 2;
  sim.command({{"cmd", "add"},
               {"conversations",
                {{{"id", "dense"}, {"running", true}, {"padValues", zeros}}, {{"id", "plain"}}}}});
  const perivane::codex::ScanTiming timing;  // the real window and quiet period
  double seconds = 0;
  double peakMB = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark
    const long before = statusKilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    perivane::codex::CodexConnection connection(home.path());
    const auto jobs = connection.scan();
    seconds = std::max(
        seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peakMB = std::max(peakMB, static_cast<double>(statusKilobytes("VmHWM:") - before) / 1024.0);
    if (jobs.size() != 2) state.SkipWithError("a conversation is missing");
  }
  const double frameMB = static_cast<double>(zeros * 2) / (1 << 20);
  state.counters["slowest_scan_ms"] = seconds * 1000;
  state.counters["window_ms"] = timing.window * 1000;
  state.counters["peak_over_start_MiB"] = peakMB;
  state.counters["peak_over_frame"] = peakMB / frameMB;
}

BENCHMARK(BM_Scan500Conversations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScanAValueDenseFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
