#include "core/usage_history.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace perivane {

bool extends(const UsageSample& last, const UsageSample& next) {
  return last.provider == next.provider && last.left == next.left && last.reset == next.reset &&
         last.weeklyLeft == next.weeklyLeft && last.weeklyReset == next.weeklyReset &&
         !last.stopped && !last.resumed && !next.stopped && !next.resumed &&
         !(next.from < last.until);
}

const UsageSample& addSample(std::vector<UsageSample>& samples, const UsageSample& reading) {
  const Date cutoff = reading.until + -kWeekSeconds;
  std::erase_if(samples, [&](const UsageSample& sample) { return sample.until < cutoff; });
  const auto newest = std::find_if(samples.rbegin(), samples.rend(), [&](const auto& sample) {
    return sample.provider == reading.provider;
  });
  if (newest != samples.rend()) {
    if (newest->from == reading.from) {
      *newest = reading;
      return *newest;
    }
    if (extends(*newest, reading)) {
      newest->until = reading.until;
      return *newest;
    }
  }
  samples.push_back(reading);
  return samples.back();
}

long long windowOf(Date reset) {
  return std::llround(reset.unixSeconds / 60.0);
}

void foldWindowsBefore(std::vector<UsageSample>& samples, Date before) {
  std::map<Provider, std::size_t> newest;
  for (std::size_t i = 0; i < samples.size(); ++i) newest[samples[i].provider] = i;
  std::map<Provider, std::size_t> folding;  // where the application's open fold lies
  std::size_t kept = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const UsageSample sample = samples[i];
    const bool over = i != newest[sample.provider] && sample.reset && *sample.reset < before &&
                      sample.until < before;
    if (!over) {
      folding.erase(sample.provider);
      samples[kept++] = sample;
      continue;
    }
    const auto open = folding.find(sample.provider);
    if (open != folding.end() &&
        windowOf(*samples[open->second].reset) == windowOf(*sample.reset)) {
      UsageSample& into = samples[open->second];
      into.until = std::max(into.until, sample.until);
      into.left = std::min(into.left, sample.left);
      into.stopped = into.stopped || sample.stopped;
      into.resumed = into.resumed || sample.resumed;
      into.weeklyLeft = sample.weeklyLeft;
      into.weeklyReset = sample.weeklyReset;
      continue;
    }
    folding[sample.provider] = kept;
    samples[kept++] = sample;
  }
  samples.resize(kept);
}

}  // namespace perivane
