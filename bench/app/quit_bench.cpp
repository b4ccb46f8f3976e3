// How long the program takes to end on SIGTERM when something it talks to does not answer, on a
// private desktop the benchmark makes itself (Xvfb, a session bus that starts nothing by itself,
// the fake desktop's tray). Each iteration starts the program, waits for the state named below,
// sends SIGTERM and times from the signal to the reaped exit (wall clock); "median_ms" and
// "worst_ms" summarise the iterations, "clean" counts the exits with status 0.
//
// BM_QuitWithAStalledPeer: the worker is inside an exchange with a `codex` tool that takes the
//   usage request and never answers it, nor SIGTERM.
// BM_QuitWithAFrozenSystemBus: the system bus accepts the connection and never answers.
// BM_QuitWhileTheSessionBusIsFrozen: the start waits for a session bus that accepts and never
//   answers.
// BM_QuitWhileTheFirstInstanceIsStopped: a second launch waits for the answer of a first
//   instance that is stopped (SIGSTOP).

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testkit/base/test_support.hpp"
#include "testkit/desktop/desktop_session.hpp"
#include "testkit/desktop/frozen_bus.hpp"
#include "testkit/home/program_home.hpp"
#include "testkit/peers/codex_tool.hpp"
#include "testkit/peers/fake_desktop.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/run.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using perivane::testing::Child;
using perivane::testing::CodexTool;
using perivane::testing::DesktopSession;
using perivane::testing::Environment;
using perivane::testing::FakeDesktop;
using perivane::testing::FrozenBus;
using perivane::testing::lineOptions;
using perivane::testing::ProgramHome;
using perivane::testing::readFile;
using perivane::testing::runProcess;
using perivane::testing::TempDir;
using perivane::testing::waitUntil;
using perivane::testing::writeFile;

const std::string kPerivane = PERIVANE_BINARY;
// Bounds the waits; measures nothing.
constexpr auto kDeadline = 60s;

using Seconds = std::chrono::duration<double>;

// The desktop, made once for the whole run, and one home per iteration.
class Desktop {
 public:
  Desktop() : session_(DesktopSession::Options{true, false}), desktop_(root_.path()) {}

  struct Home : ProgramHome {
    Environment environment() const {
      Environment environment = ProgramHome::environment();
      environment["QT_QPA_PLATFORM"] = "xcb";
      return environment;
    }
    std::unique_ptr<Child> launch(const Environment& changes = {}) {
      auto environment = this->environment();
      for (const auto& [name, value] : changes) environment[name] = value;
      return std::make_unique<Child>(
          std::vector<std::string>{kPerivane},
          lineOptions(environment, *this / ("perivane-" + std::to_string(launches++))));
    }
    bool answers() const {
      return runProcess({kPerivane, "--status"}, environment(), kDeadline).exitCode == 0;
    }
    int launches = 0;
  };

 private:
  TempDir root_;
  DesktopSession session_;
  FakeDesktop desktop_;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the iterations: `prepare` brings a program to the state to measure and returns it.
template <class Prepare>
void measure(benchmark::State& state, Prepare prepare) {
  desktop();
  std::vector<double> times;
  int clean = 0;
  for (auto _ : state) {
    Desktop::Home home;
    std::vector<std::unique_ptr<Child>> keep;
    Child* program = prepare(home, keep);
    if (program == nullptr) {
      state.SkipWithError("the program never reached the state to measure");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    const auto status = program->wait(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(120)));
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    clean += status == 0 ? 1 : 0;
    for (auto& other : keep) {
      other->signal(SIGCONT);
      other->stop();
    }
  }
  state.counters["median_ms"] = median(times) * 1000;
  state.counters["worst_ms"] =
      times.empty() ? 0 : *std::max_element(times.begin(), times.end()) * 1000;
  state.counters["clean"] = clean;
}

void BM_QuitWithAStalledPeer(benchmark::State& state) {
  measure(state, [](Desktop::Home& home, auto& keep) -> Child* {
    CodexTool tool(home.home(), home.root());
    tool.write({{"ignoreTerm", true}, {"on", {{"account/rateLimits/read", json::array()}}}});
    keep.push_back(home.launch(tool.environment()));
    const bool inside = waitUntil(
        [&] {
          return readFile(tool.recordPath()).find("account/rateLimits/read") != std::string::npos;
        },
        kDeadline);
    return inside ? keep.back().get() : nullptr;
  });
}

void BM_QuitWithAFrozenSystemBus(benchmark::State& state) {
  FrozenBus system;
  measure(state, [&](Desktop::Home& home, auto& keep) -> Child* {
    keep.push_back(home.launch({{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}}));
    return waitUntil([&] { return home.answers(); }, kDeadline) ? keep.back().get() : nullptr;
  });
}

void BM_QuitWhileTheSessionBusIsFrozen(benchmark::State& state) {
  measure(state, [&](Desktop::Home& home, auto& keep) -> Child* {
    // A bus of its own each time: the wait starts with the connection.
    static std::vector<std::unique_ptr<FrozenBus>> buses;
    buses.push_back(std::make_unique<FrozenBus>());
    FrozenBus& session = *buses.back();
    keep.push_back(home.launch({{"DBUS_SESSION_BUS_ADDRESS", session.address()}}));
    return waitUntil([&] { return session.connections() > 0; }, kDeadline) ? keep.back().get()
                                                                           : nullptr;
  });
}

void BM_QuitWhileTheFirstInstanceIsStopped(benchmark::State& state) {
  measure(state, [](Desktop::Home& home, auto& keep) -> Child* {
    keep.push_back(home.launch());
    if (!waitUntil([&] { return home.answers(); }, kDeadline)) return nullptr;
    keep.back()->signal(SIGSTOP);
    keep.push_back(home.launch());
    Child* second = keep.back().get();
    // Connected and asking: its own bus name shows up on the session bus within moments; the
    // signal is meant to find it waiting for the stopped instance's answer.
    std::this_thread::sleep_for(1s);
    return second;
  });
}

BENCHMARK(BM_QuitWithAStalledPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QuitWithAFrozenSystemBus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_QuitWhileTheSessionBusIsFrozen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_QuitWhileTheFirstInstanceIsStopped)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
