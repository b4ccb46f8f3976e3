// The usage history on disk after thirty days of readings every 30 seconds for both
// applications, as the engine hands them to the writer: a new sample whenever the figures change,
// and an extended one at most every five minutes. Two shapes of usage: every reading different
// (the most rows thirty days can make), and whole percents falling through each 5-hour window.
//
// Reported: the file's size ("bytes") and rows, the samples read back at a start ("loaded") and
// the memory the samples the engine holds take at the end, windows long over folded ("held", in
// bytes).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/history_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/sqlite_rows.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane {
namespace {

void BM_HistoryThirtyDays(benchmark::State& state) {
  const bool everyReadingDiffers = state.range(0) == 0;
  const Date start = Date::fromUnix(1'767'593'045);
  double bytes = 0;
  double rows = 0;
  double puts = 0;
  double loaded = 0;
  double held = 0;
  for (auto _ : state) {
    testing::TempDir folder;
    HistoryFile file(folder.path());
    std::vector<UsageSample> samples;
    std::map<Provider, std::pair<Date, Date>> written;
    puts = 0;
    for (double t = 0; t < kHistorySeconds; t += 30) {
      for (const Provider provider : {Provider::codex, Provider::claude}) {
        const double window = 5 * 3600;
        const double intoWindow = std::fmod(t, window);
        double left = 100 - 85 * intoWindow / window;
        if (!everyReadingDiffers) left = std::floor(left);
        UsageSample reading;
        reading.provider = provider;
        reading.from = start + t;
        reading.until = reading.from;
        reading.left = left;
        reading.reset = start + (t - intoWindow + window);
        foldWindowsBefore(samples, reading.from + -engine::kWindowSeconds);
        const UsageSample& kept = addSample(samples, reading);
        auto& last = written[provider];
        if (kept.from == reading.from || !(last.first == kept.from) ||
            kept.until - last.second >= engine::kHistoryWriteEvery) {
          last = {kept.from, kept.until};
          file.put(kept);
          ++puts;
        }
      }
      // The writer closes the file after each batch.
      file.close();
    }
    const std::string path = folder.path() + "/" + kHistoryFileName;
    struct stat info {};
    ::stat(path.c_str(), &info);
    bytes = static_cast<double>(info.st_size);
    rows = static_cast<double>(testing::rowsIn(path, "samples"));
    loaded = static_cast<double>(loadHistory(folder.path(), start + kHistorySeconds).value->size());
    held = static_cast<double>(samples.size() * sizeof(UsageSample));
  }
  state.counters["bytes"] = bytes;
  state.counters["rows"] = rows;
  state.counters["writes"] = puts;
  state.counters["loaded"] = loaded;
  state.counters["held"] = held;
}

BENCHMARK(BM_HistoryThirtyDays)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace perivane
