// What a desktop bar pays to ask the running program for its state, against what it costs to
// start the program, in one run on one private desktop (Xvfb, a session bus that starts nothing
// by itself, the fake desktop's tray). The program's home has no Codex tool and the bus no
// accessibility service, so every reading fails at once and only the program itself is measured.
//
// BM_StartUp: from exec of `perivane` to the mapping of its window, seen by the X server
// (x11-probe time-to-map); no other instance runs meanwhile.
// BM_StatusCommand: `perivane --status` against the running instance, from exec to exit with its
// line of JSON read: the whole round trip a bar's module makes.
// BM_StatusCall: the Status call alone on the session bus, from this process, without starting
// a process: the part of the round trip that the instance answers.
//
// Each iteration's time is set by hand (wall clock); "median_ms" and "worst_ms" summarise them.
// BM_StatusCommand also gives "cpu_median_ms", the CPU time (user + system) of the `--status`
// process, which a loaded machine does not stretch the way it stretches the wall clock.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testkit/base/test_support.hpp"
#include "testkit/desktop/desktop_session.hpp"
#include "testkit/home/sandbox.hpp"
#include "testkit/peers/fake_desktop.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/run.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using perivane::testing::Child;
using perivane::testing::DesktopSession;
using perivane::testing::FakeDesktop;
using perivane::testing::lineOptions;
using perivane::testing::ProcessResult;
using perivane::testing::runProcess;
using perivane::testing::Sandbox;
using perivane::testing::ScopedEnv;
using perivane::testing::TempDir;

const std::string kPerivane = PERIVANE_BINARY;
const std::string kProbe = std::string(PERIVANE_TOOLS_DIR) + "/x11-probe";
// The instance's name and its status method, as a bar's own client would spell them.
constexpr const char* kInstanceName = "io.perivane.Perivane";
constexpr const char* kInstancePath = "/io/perivane/Perivane";
constexpr const char* kStatusInterface = "io.perivane.Perivane";
// Generous: the machine is shared; these bound the waits, they measure nothing.
constexpr auto kDeadline = 60s;

using Seconds = std::chrono::duration<double>;

// The desktop and the program's home, made once for the whole run. The home is announced through
// this process's environment, so that the programs x11-probe starts find it too.
class Desktop {
 public:
  Desktop() : session_(DesktopSession::Options{true, false}), desktop_(home_.root()) {}

  // The running instance, started once it is needed and answering its status.
  bool startInstance() {
    if (instance_ && instance_->running()) return true;
    instance_ = std::make_unique<Child>(std::vector<std::string>{kPerivane},
                                        lineOptions({}, home_ / "perivane.err"));
    return perivane::testing::waitUntil([] { return status().exitCode == 0; }, kDeadline);
  }
  void stopInstance() {
    if (instance_) instance_->stop();
    instance_.reset();
  }
  std::string errors() const { return instance_ ? instance_->errors() : ""; }

  static ProcessResult status() { return runProcess({kPerivane, "--status"}, {}, kDeadline); }

 private:
  DesktopSession session_;
  Sandbox home_;
  ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
  FakeDesktop desktop_;
  std::unique_ptr<Child> instance_;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void summarise(benchmark::State& state, const std::vector<double>& seconds) {
  if (seconds.empty()) return;
  state.counters["median_ms"] = median(seconds) * 1000;
  state.counters["worst_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1000;
}

// CPU time of the children reaped so far.
double childrenCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_StartUp(benchmark::State& state) {
  desktop().stopInstance();
  std::vector<double> times;
  for (auto _ : state) {
    const ProcessResult probe =
        runProcess({kProbe, "time-to-map", "Perivane", "1", "--", kPerivane}, {}, kDeadline);
    std::optional<double> seconds;
    if (probe.exitCode == 0) {
      const json answer = json::parse(probe.out, nullptr, false);
      if (answer.contains("median") && answer["median"].is_number()) {
        seconds = answer["median"].get<double>();
      }
    }
    if (!seconds) {
      state.SkipWithError(("x11-probe: " + probe.err + probe.out).c_str());
      break;
    }
    state.SetIterationTime(*seconds);
    times.push_back(*seconds);
  }
  summarise(state, times);
}

void BM_StatusCommand(benchmark::State& state) {
  if (!desktop().startInstance()) {
    state.SkipWithError(("the instance never answered: " + desktop().errors()).c_str());
    return;
  }
  std::vector<double> times;
  std::vector<double> cpu;
  for (auto _ : state) {
    const double cpuBefore = childrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = Desktop::status();
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    cpu.push_back(childrenCpu() - cpuBefore);
    if (result.exitCode != 0 || result.out.empty() || result.out.back() != '\n') {
      state.SkipWithError(("perivane --status: " + result.err).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  summarise(state, times);
  state.counters["cpu_median_ms"] = median(cpu) * 1000;
}

void BM_StatusCall(benchmark::State& state) {
  if (!desktop().startInstance()) {
    state.SkipWithError(("the instance never answered: " + desktop().errors()).c_str());
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kInstanceName, kInstancePath, kStatusInterface, "Status");
    call.setAutoStartService(false);
    const QDBusMessage answer = bus.call(call, QDBus::Block, 10'000);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1) {
      state.SkipWithError(("Status: " + answer.errorMessage().toStdString()).c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  summarise(state, times);
}

// Fixed counts: the programs start and stop around each benchmark, and a start-up costs seconds
// on a loaded machine.
BENCHMARK(BM_StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_StatusCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(51);
BENCHMARK(BM_StatusCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(501);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The desktop comes first: the bus this process's calls go to is the private one.
  desktop();
  QCoreApplication application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  desktop().stopInstance();
  benchmark::Shutdown();
  return 0;
}
