// The quota card's charts over a week of readings, offscreen: deciding what they show (the
// toolkit-free model of both charts) and drawing them (the widget painting into an image of the
// card's width). The readings come every 30 seconds for seven days, each share different from
// the one before (20,160 samples, the most the history can hold for a week) or in steps of one
// percent, as a real window falls (a few hundred).
//
// Reported: time per redraw of both charts.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>

#include <cmath>
#include <vector>

#include "ui/usage_chart.hpp"
#include "ui/widgets/usage_chart_view.hpp"

namespace perivane::ui {
namespace {

constexpr Date kNow = Date::fromUnix(1'767'593'045);

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "chart_bench";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return made;
  }();
  return *app;
}

// A week of readings: each 5-hour window falls from full; `steps` rounds the share to whole
// percents (the readings of an unchanged share then only extend a sample).
std::vector<UsageSample> week(bool steps) {
  std::vector<UsageSample> samples;
  const double window = 5 * 3600;
  for (double t = -kWeekSeconds; t <= 0; t += 30) {
    const Date at = kNow + t;
    const double intoWindow = std::fmod(t + kWeekSeconds, window);
    const Date reset = at + (window - intoWindow);
    double left = 100 - 85 * intoWindow / window;
    if (steps) left = std::floor(left);
    UsageSample reading;
    reading.from = at;
    reading.until = at;
    reading.left = left;
    reading.reset = reset;
    addSample(samples, reading);
  }
  return samples;
}

void BM_ChartModel(benchmark::State& state) {
  const LocalFormats formats("ko_KR", "Asia/Seoul");
  const auto samples = week(state.range(0) == 1);
  const engine::Pace pace{engine::Pace::Kind::reachesStop, kNow + 600};
  for (auto _ : state) {
    auto window =
        windowChart(samples, Provider::codex, samples.back().reset, 20, pace, kNow, formats);
    auto days = weekChart(samples, Provider::codex, 20, kNow, formats);
    benchmark::DoNotOptimize(window);
    benchmark::DoNotOptimize(days);
  }
  state.counters["samples"] = static_cast<double>(samples.size());
}

void BM_ChartPaint(benchmark::State& state) {
  application();
  const LocalFormats formats("ko_KR", "Asia/Seoul");
  const auto samples = week(state.range(0) == 1);
  const auto window =
      windowChart(samples, Provider::codex, samples.back().reset, 20, std::nullopt, kNow, formats);
  const auto days = weekChart(samples, Provider::codex, 20, kNow, formats);
  UsageChartView view;
  view.resize(548, view.sizeHint().height());
  view.apply(window, days);
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::white);
    view.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  state.counters["points"] = static_cast<double>(window.line.size() + days.marks.size());
}

// 0: every reading differs; 1: whole percents.
BENCHMARK(BM_ChartModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace perivane::ui

BENCHMARK_MAIN();
