#include "core/usage_history.hpp"

#include <algorithm>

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

}  // namespace perivane
