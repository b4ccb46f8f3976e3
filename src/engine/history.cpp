#include <cmath>

#include "engine/guard_model.hpp"
#include "engine/near_stop.hpp"

namespace perivane::engine {

void GuardModel::rememberReading(Provider provider, const Quota& quota) {
  const auto left = quota.remaining();
  if (!left || !std::isfinite(*left)) return;
  UsageSample reading;
  reading.provider = provider;
  reading.from = clock_.now();
  reading.until = reading.from;
  reading.left = *left;
  reading.reset = quota.reset;
  if (quota.secondary && std::isfinite(*quota.secondary)) {
    reading.weeklyLeft = std::max(0.0, 100.0 - *quota.secondary);
  }
  reading.weeklyReset = quota.secondaryReset;
  // Before the reading is added: folding moves samples, and `kept` must stay where it is.
  foldWindowsBefore(history_, reading.from + -kWindowSeconds);
  const UsageSample& kept = addSample(history_, reading);
  if (readOnly()) return;
  // A sample that only grows longer reaches the disk now and then, not at every reading: a
  // steady share costs a write every few minutes rather than every 30 seconds.
  auto& written = historyWritten_[provider];
  if (kept.from == reading.from || !(written.first == kept.from) ||
      kept.until - written.second >= kHistoryWriteEvery) {
    written = {kept.from, kept.until};
    writer_.recordSample(kept);
  }
}

void GuardModel::markReading(Provider provider, bool stopped, bool resumed) {
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->provider != provider) continue;
    UsageSample marked = *it;
    marked.stopped = marked.stopped || stopped;
    marked.resumed = marked.resumed || resumed;
    const UsageSample& kept = addSample(history_, marked);
    if (!readOnly()) {
      historyWritten_[provider] = {kept.from, kept.until};
      writer_.recordSample(kept);
    }
    changed();
    return;
  }
}

void GuardModel::warnNearStop(Provider provider, const Quota& quota, const Policy& policy) {
  if (readOnly() || !policy.enabled) return;
  const auto last = warnedIn_.find(provider);
  const std::optional<std::optional<Date>> warnedIn =
      last == warnedIn_.end() ? std::nullopt : std::optional(last->second);
  if (!shouldWarn(quota.remaining(), policy.stopRemaining, quota.reset, warnedIn)) return;
  warnedIn_[provider] = quota.reset;
  Notice notice = Notice::of(Notice::Kind::nearStop, provider);
  notice.reset = quota.reset;
  notice.left = quota.remaining();
  if (const auto forecast = pace(provider); forecast && forecast->kind == Pace::Kind::reachesStop) {
    notice.stopAt = forecast->at;
  }
  announce(std::move(notice));
}

}  // namespace perivane::engine
