// The panel's redraw after an engine change, offscreen: 200 task rows (or 1,000) and a full
// event log of 25 lines, the "최근 기록" group open. Each iteration changes the engine through a
// refresh of the scripted applications, whose main-thread steps run untimed; what is timed is
// the panel's own work on the main thread: reading the engine, deciding what each section shows,
// updating the widgets, laying them out and painting the window.
//
//   every_row: every task's model changes (each row's status line) and a new event line comes.
//   one_row:   one task's model changes.
//
// Reported: real time per redraw (manual time), and the main-thread CPU time of it as "cpu_ms".

#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QToolButton>
#include <QWindow>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/state_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/engine_values.hpp"
#include "testkit/fakes/fake_apps.hpp"
#include "testkit/fakes/hand_pumped_main_thread.hpp"
#include "ui/widgets/guard_view.hpp"

namespace perivane::ui {
namespace {

using engine::testing::FakeConnectors;
using engine::testing::HandPumpedMainThread;
using engine::testing::task;

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_bench";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return made;
  }();
  return *app;
}

double threadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts the widgets painted, to make sure a timed redraw did reach the screen.
class PaintCounter final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  long paints = 0;
};

struct Scene {
  explicit Scene(int rows) {
    application();
    for (int i = 0; i < rows; ++i) {
      scan.push_back(
          task("task-" + std::to_string(i), "작업 " + std::to_string(i) + " 리팩터링", true));
    }
    apps.codex.setTasks(scan);
    engine::GuardModelSetup setup;
    setup.folder = data.path() + "/Perivane";
    setup.clock = &clock;
    engine = std::make_unique<engine::GuardModel>(main, apps, setup);
    settle();
    for (std::size_t i = 0; i < engine::kEventLimit; ++i) engine->log("Codex 한도 중지: 작업");
    view = std::make_unique<GuardView>(*engine, Shell{[] { return false; }, {}, {}});
    view->show();
    view->findChild<QToolButton*>("eventsToggle")->click();
    draw();
    qApp->installEventFilter(&counter);
  }
  ~Scene() {
    qApp->removeEventFilter(&counter);
    view.reset();
    engine.reset();
  }

  void settle() {
    if (!main.runUntil([&] { return !engine->busy() && main.queued() == 0; }, 60)) {
      throw std::runtime_error("the engine did not settle");
    }
  }
  // The engine changes: the scan gives `changed` tasks a new model, then a refresh runs its
  // steps on the (untimed) hand-pumped main thread; the panel has only queued its redraw.
  void change(std::size_t changed, bool logLine) {
    ++round;
    for (std::size_t i = 0; i < changed && i < scan.size(); ++i) {
      scan[i].model = "gpt-6.1-sol-" + std::to_string(round % 2);
    }
    apps.codex.setTasks(scan);
    engine->refresh();
    settle();
    if (logLine) engine->log("Codex 구간 전환: 작업 " + std::to_string(round));
  }
  // The panel's redraw and the paint that follows it. The window paints at the platform's next
  // frame tick, which is sent at once here instead of waiting for its timer.
  void draw() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QEvent frame(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(view->windowHandle(), &frame);
    QCoreApplication::processEvents();
  }

  perivane::testing::TempDir data;
  ManualClock clock{Date::fromUnix(1'767'593'045)};
  HandPumpedMainThread main;
  FakeConnectors apps;
  std::vector<Job> scan;
  std::unique_ptr<engine::GuardModel> engine;
  std::unique_ptr<GuardView> view;
  PaintCounter counter;
  long round = 0;
};

void redraw(benchmark::State& state, bool everyRow) {
  Scene scene(static_cast<int>(state.range(0)));
  double cpu = 0;
  for (auto _ : state) {
    scene.change(everyRow ? scene.scan.size() : 1, everyRow);
    const long paintsBefore = scene.counter.paints;
    const double cpuStart = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    scene.draw();
    const auto end = std::chrono::steady_clock::now();
    cpu += threadCpu() - cpuStart;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (scene.counter.paints == paintsBefore) state.SkipWithError("nothing was painted");
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
  state.counters["engine_step_ms"] = scene.main.longestStepCpu * 1e3;
}

void BM_RedrawEveryRow(benchmark::State& state) {
  redraw(state, true);
}
void BM_RedrawOneRow(benchmark::State& state) {
  redraw(state, false);
}

BENCHMARK(BM_RedrawEveryRow)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawOneRow)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace perivane::ui

BENCHMARK_MAIN();
