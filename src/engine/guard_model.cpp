#include "engine/guard_model.hpp"

#include <cmath>
#include <exception>

#include "core/guard_error.hpp"
#include "core/history_file.hpp"
#include "core/one_line.hpp"

namespace perivane::engine {
namespace {

bool finiteDate(const std::optional<Date>& date) {
  return !date || std::isfinite(date->unixSeconds);
}

// A reading is only acted on when its 5-hour share is a real percentage; a weekly share or a
// date that is not a number is dropped rather than shown or stored.
Quota checkedQuota(Quota quota) {
  if (quota.primary &&
      (!std::isfinite(*quota.primary) || *quota.primary < 0.0 || *quota.primary > 100.0)) {
    throw GuardError(kBadQuotaMessage);
  }
  if (quota.secondary && !std::isfinite(*quota.secondary)) quota.secondary.reset();
  if (!finiteDate(quota.reset)) quota.reset.reset();
  if (!finiteDate(quota.secondaryReset)) quota.secondaryReset.reset();
  return quota;
}

}  // namespace

GuardModel::GuardModel(MainThread& main, Connectors& connectors, GuardModelSetup setup)
    : main_(main),
      connectors_(connectors),
      safeMode_(setup.safeMode),
      lock_(setup.lock),
      folder_(std::move(setup.folder)),
      fileSystem_(*setup.fileSystem),
      clock_(*setup.clock),
      saveDeadline_(setup.saveDeadline),
      staleAfter_(2 * setup.refreshInterval),
      writer_(
          fileSystem_, folder_,
          {[this](const std::string& description) {
             postToMain([this, description] { saveFailed(description); });
           },
           [this](const std::string& message) { postToMain([this, message] { log(message); }); }}),
      hops_(main, setup.hopDeadline) {
  const Date started = clock_.now();
  // Taken before the state is read: only its holder reads the state to act on it.
  std::optional<std::string> lockFailure;
  if (!safeMode_ && lock_ != nullptr) {
    switch (lock_->tryAcquire()) {
      case DataLock::Outcome::held:
        break;
      case DataLock::Outcome::elsewhere:
        follower_ = true;
        break;
      case DataLock::Outcome::failed:
        // A file system without locks: acting alone, as before there was a lock, beats never
        // acting; the user is told.
        lockFailure = lock_->failure();
        break;
    }
  }
  Loaded<Preferences> state;
  Loaded<Catalogs> catalogs;
  loadFiles(started, state, catalogs);
  auto history = loadHistory(folder_, started, started + -kWindowSeconds);
  if (history.value) history_ = std::move(*history.value);
  // Before anything can be saved, the writer keeps aside what could not be read (it holds the
  // user's only copy of it) and clears away a crashed run's temporaries. Safe mode and a
  // follower write nothing, and so never replace or remove a file either.
  if (!readOnly()) {
    writer_.start({started, state.unreadable, catalogs.unreadable, history.unreadable}, started);
  }
  if (safeMode_) {
    prefs_.codex.enabled = false;
    prefs_.claude.enabled = false;
  }
  if (lockFailure) log(kNoLockPrefix + *lockFailure);
  if (follower_) log(kFollowerMessage);
  refresh();
  main_.startTimer(setup.refreshInterval, [alive = std::weak_ptr<bool>(alive_), this] {
    if (auto token = alive.lock(); token && *token) refresh();
  });
}

GuardModel::~GuardModel() {
  *alive_ = false;
  closeGate(false);
  hops_.close();
  // The last change reaches the disk before the program ends. A worker waiting for one of these
  // writes gets its answer and then finds its next hop cancelled.
  writer_.finish(kFlushDeadline);
  worker_.stop();
}

void GuardModel::loadFiles(Date now, Loaded<Preferences>& state, Loaded<Catalogs>& catalogs) {
  state = loadStateFile(fileSystem_, folder_, now);
  prefs_ = state.value ? std::move(*state.value) : Preferences{};
  catalogs = loadCatalogFile(fileSystem_, folder_);
  catalogs_ = catalogs.value ? std::move(*catalogs.value) : Catalogs{};
  if (follower_) return;
  // A record left "attempting" may or may not have reached the application before the last run
  // ended; it is never tried again.
  for (auto& [id, record] : prefs_.pending) {
    if (record.state == pending_state::attempting || record.state == pending_state::switching) {
      record.state = pending_state::uncertain;
    }
  }
}

int GuardModel::observe(Observer observer) {
  const int id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void GuardModel::unobserve(int id) {
  observers_.erase(id);
}

int GuardModel::observeNotices(NoticeObserver observer) {
  const int id = nextObserver_++;
  noticeObservers_.emplace(id, std::move(observer));
  return id;
}

void GuardModel::unobserveNotices(int id) {
  noticeObservers_.erase(id);
}

void GuardModel::announce(Notice notice) {
  postToMain([this, notice = std::move(notice)] {
    const auto observers = noticeObservers_;
    for (const auto& [id, observer] : observers) observer(notice);
  });
}

std::optional<double> GuardModel::readingAge(Provider provider) const {
  const auto it = readAt_.find(provider);
  if (it == readAt_.end()) return std::nullopt;
  return clock_.uptime() - it->second;
}

bool GuardModel::stale(Provider provider) const {
  if (!quotas_.contains(provider)) return false;
  const auto age = readingAge(provider);
  return age && *age > staleAfter_;
}

std::optional<Pace> GuardModel::pace(Provider provider) const {
  if (!quotas_.contains(provider)) return std::nullopt;
  const auto it = usage_.find(provider);
  if (it == usage_.end()) return std::nullopt;
  return projectPace(it->second, clock_.uptime(), clock_.now(), prefs_[provider].stopRemaining,
                     staleAfter_);
}

void GuardModel::changed() {
  // A copy, so that an observer may add or remove observers.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) observer();
}

void GuardModel::setBusy(bool value) {
  if (busy_ == value) return;
  busy_ = value;
  changed();
}

void GuardModel::setMessage(Provider provider, std::string text) {
  auto [it, inserted] = messages_.try_emplace(provider, text);
  if (!inserted) {
    if (it->second == text) return;
    it->second = std::move(text);
  }
  changed();
}

void GuardModel::invokeStatusChanged() {
  if (statusChanged_) statusChanged_();
}

void GuardModel::postToMain(std::function<void()> step) {
  main_.post([alive = alive_, step = std::move(step)] {
    if (*alive) step();
  });
}

void GuardModel::log(const std::string& text) {
  // Event texts carry task titles and peers' errors: one event is always one line.
  const std::string message = oneLine(text);
  const std::string time = timeFormat_.format(clock_.now());
  // A failure that repeats every refresh would push everything else out of the log: it keeps
  // one line, with the latest time and how often it came.
  if (!events_.empty() && message == lastEvent_) {
    ++lastEventCount_;
    events_.front() = time + "  " + message + " (×" + std::to_string(lastEventCount_) + ")";
  } else {
    lastEvent_ = message;
    lastEventCount_ = 1;
    events_.insert(events_.begin(), time + "  " + message);
    if (events_.size() > kEventLimit) events_.resize(kEventLimit);
  }
  changed();
}

void GuardModel::refresh() {
  // Nothing new starts once the program is ending.
  if (busy_ || gate_.closed()) return;
  if (follower_ && !takeOver()) followOwner();
  setBusy(true);
  std::optional<Date> cachedClaudeReset;
  if (auto it = quotas_.find(Provider::claude); it != quotas_.end()) {
    cachedClaudeReset = it->second.reset;
  }
  worker_.enqueue([this, cachedClaudeReset] { cycle(cachedClaudeReset); });
}

void GuardModel::refreshSoon() {
  if (busy_) {
    refreshWhenIdle_ = true;
    return;
  }
  refresh();
}

void GuardModel::idle() {
  setBusy(false);
  if (refreshWhenIdle_) {
    refreshWhenIdle_ = false;
    refresh();
  }
}

void GuardModel::cycle(std::optional<Date> cachedClaudeReset) {
  try {
    turn(Provider::codex, std::nullopt);
    turn(Provider::claude, cachedClaudeReset);
  } catch (const HopCancelled&) {
    // The main thread will not take another step of this cycle; only its end is still posted.
  }
  postToMain([this] {
    idle();
    invokeStatusChanged();
    auto it = catalogs_.find(Provider::codex);
    if (it == catalogs_.end() || it->second.empty()) loadCatalog(Provider::codex);
  });
}

void GuardModel::turn(Provider provider, std::optional<Date> cachedReset) {
  Quota quota;
  std::unique_ptr<TaskConnection> connection;
  std::vector<Job> fresh;
  // The reading is taken during `open`: from here on it counts as taken, so that its age is
  // never understated.
  const double readAt = clock_.uptime();
  staleLogged_ = false;
  turnStopped_ = false;
  turnResumed_ = false;
  try {
    ProviderTurn opened = guarded([&] { return connectors_.open(provider, cachedReset); });
    if (!opened.connection) throw GuardError(kUnknownFailureMessage);
    connection = std::move(opened.connection);
    quota = checkedQuota(opened.quota);
    fresh = guarded([&] { return connection->scan(); });
  } catch (const std::exception& error) {
    const std::string description = describe(error);
    connection.reset();
    hops_.run([&] {
      if (quotas_.erase(provider) > 0) changed();
      setMessage(provider, description);
    });
    return;
  }

  const Policy policy = hops_.run([&] {
    quotas_[provider] = quota;
    jobs_[provider] = fresh;
    checked_[provider] = clock_.now();
    readAt_[provider] = readAt;
    if (quota.primary) remember(usage_[provider], {readAt, *quota.primary, quota.reset});
    rememberReading(provider, quota);
    Policy current = prefs_[provider];
    setMessage(provider, quota.shouldStop(current.stopRemaining) ? kLimitReachedMessage
                                                                 : kLimitCheckedMessage);
    changed();
    warnNearStop(provider, quota, current);
    // What the owner of the data folder has switched on is its to act on.
    if (readOnly()) current.enabled = false;
    return current;
  });

  if (policy.enabled) {
    try {
      hops_.run([&] { checkPolicy(policy, provider); });
      // Rules that no longer fit the model list hold back only the tier switching: stopping at
      // the threshold and resuming must go on.
      bool tiers = true;
      try {
        hops_.run([&] { checkCatalog(policy, provider); });
      } catch (const std::exception& error) {
        tiers = false;
        report(provider, describe(error));
      }
      control(provider, quota, fresh, policy, *connection, tiers, readAt);
    } catch (const std::exception& error) {
      report(provider, describe(error));
    }
    if (turnStopped_ || turnResumed_) {
      hops_.run([&] { markReading(provider, turnStopped_, turnResumed_); });
    }
  }
}

void GuardModel::report(Provider provider, const std::string& description) {
  hops_.run([&] {
    setMessage(provider, description);
    log(std::string(title(provider)) + ": " + description);
  });
}

}  // namespace perivane::engine
