#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "claude/text_compare.hpp"
#include "core/guard_error.hpp"
#include "engine/guard_model.hpp"
#include "engine/guarded.hpp"

namespace perivane::engine {
namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Collects the tasks one phase handled and announces them when the phase ends, whichever way it
// ends (its last task, control turned off, a failure).
class Batch {
 public:
  Batch(std::function<void(Notice)> announce, Notice notice)
      : announce_(std::move(announce)), notice_(std::move(notice)) {}
  ~Batch() {
    if (!notice_.titles.empty()) announce_(std::move(notice_));
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  void add(const std::string& title) { notice_.titles.push_back(title); }

 private:
  std::function<void(Notice)> announce_;
  Notice notice_;
};

// The task as a stop gave it, under the id it was stopped by: a record is only ever found, and
// its task only ever resumed, by the key it is stored under.
Job asRecorded(Job stopped, const Job& task) {
  stopped.id = task.id;
  return stopped;
}

// Puts a task's record back as it was before an operation that did not happen: `previous`, or
// no record at all.
void reinstate(Preferences& prefs, const std::string& key,
               const std::optional<PendingJob>& previous) {
  if (previous) {
    prefs.pending[key] = *previous;
  } else {
    prefs.pending.erase(key);
  }
}

}  // namespace

bool onTier(Provider provider, const Job& task, const ModelRule& rule) {
  if (!task.model) return false;
  if (provider == Provider::codex) {
    if (*task.model != rule.model) return false;
    return rule.effort.empty() || (task.effort && *task.effort == rule.effort);
  }
  // Claude shows one label naming model and effort.
  if (!claude::containsIgnoringCase(*task.model, rule.model)) return false;
  return rule.effort.empty() || claude::containsIgnoringCase(*task.model, rule.effort);
}

bool GuardModel::authorized(Provider provider, double readAt) {
  const bool logged = staleLogged_;
  const auto [allowed, stale] = hops_.run([&] {
    if (readOnly() || !prefs_[provider].enabled) return std::pair{false, false};
    // A reading that has aged past two refresh periods (a slow turn, a machine that slept in
    // the middle of it) may no longer tell where the window stands: nothing is done on it.
    if (clock_.uptime() - readAt <= staleAfter_) return std::pair{true, false};
    if (!logged) log(std::string(title(provider)) + ": " + kStaleReadingMessage);
    return std::pair{false, true};
  });
  if (stale) staleLogged_ = true;
  return allowed;
}

bool GuardModel::commit(const std::function<void(Preferences&)>& change,
                        const std::optional<std::string>& event) {
  const SaveTicket ticket = hops_.run([&] {
    change(prefs_);
    changed();
    if (event) log(*event);
    return save();
  });
  return durable(ticket);
}

bool GuardModel::durable(const SaveTicket& ticket) {
  // The worker waits for the disk; the main thread goes on meanwhile.
  if (const auto stored = ticket.wait(saveDeadline_)) return *stored;
  // A disk that does not answer is treated as one that failed: control goes off.
  hops_.run([&] { saveFailed(kSaveTimeoutMessage); });
  return false;
}

std::optional<PendingJob> GuardModel::recordOf(const std::string& key) {
  return hops_.run([&]() -> std::optional<PendingJob> {
    auto it = prefs_.pending.find(key);
    if (it == prefs_.pending.end()) return std::nullopt;
    return it->second;
  });
}

void GuardModel::putBack(const std::string& key, const std::optional<PendingJob>& previous) {
  hops_.run([&] {
    gate_.drop(key);
    reinstate(prefs_, key, previous);
    changed();
    // Handed to the writer without waiting: should the failed save land late after all, this one
    // follows it, so that the file never keeps a record of a stop that was never sent.
    save();
  });
}

bool GuardModel::restore(const std::string& key, const std::optional<PendingJob>& previous) {
  return commit([&](Preferences& prefs) { reinstate(prefs, key, previous); });
}

void GuardModel::waitAgain(const std::string& key) {
  hops_.run([&] {
    gate_.drop(key);
    auto it = prefs_.pending.find(key);
    if (it == prefs_.pending.end() || it->second.state != pending_state::attempting) return;
    it->second.state = pending_state::waiting;
    changed();
  });
}

bool GuardModel::commitState(const std::string& key, const char* state,
                             const std::optional<std::string>& event) {
  return commit(
      [&](Preferences& prefs) {
        // The user may have forgotten the record meanwhile; then there is nothing to change.
        if (auto it = prefs.pending.find(key); it != prefs.pending.end()) it->second.state = state;
      },
      event);
}

void GuardModel::control(Provider provider, const Quota& quota, const std::vector<Job>& fresh,
                         const Policy& policy, TaskConnection& connection, bool tiers,
                         double readAt) {
  const auto remaining = quota.remaining();
  if (!remaining) return;
  if (!authorized(provider, readAt)) return;
  if (quota.shouldStop(policy.stopRemaining)) {
    stopPhase(provider, quota, fresh, connection, readAt);
    return;
  }
  const auto rule = tiers ? policy.rule(*remaining) : std::nullopt;
  resumePhase(provider, fresh, rule, connection, readAt);
  if (rule) tierPhase(provider, fresh, *rule, connection, readAt);
}

void GuardModel::stopPhase(Provider provider, const Quota& quota, const std::vector<Job>& fresh,
                           TaskConnection& connection, double readAt) {
  std::vector<std::string> failures;
  Notice stopNotice = Notice::of(Notice::Kind::stopped, provider);
  stopNotice.reset = quota.reset;
  Batch stoppedTasks([this](Notice notice) { announce(std::move(notice)); }, std::move(stopNotice));
  for (const Job& task : fresh) {
    if (!task.active) continue;
    if (!authorized(provider, readAt)) return;
    // The record is on disk before the interrupt is sent: a run that ends in between leaves it
    // "attempting", which the next start makes "uncertain", so that the guard never stops a task
    // it then knows nothing of.
    const auto previous = recordOf(task.id);
    if (!commit([&](Preferences& prefs) {
          prefs.pending[task.id] = PendingJob{task, prefs.selected.contains(task.id), quota.reset,
                                              pending_state::attempting};
          gate_.expect({task.id, previous});
        })) {
      putBack(task.id, previous);
      failures.push_back(task.title + ": " + kCommitFailedMessage);
      continue;
    }
    std::optional<Job> stopped;
    try {
      stopped = send([&] { return connection.stop(task); });
    } catch (const std::exception& error) {
      failures.push_back(task.title + ": " + describe(error));
      if (!restore(task.id, previous)) failures.push_back(task.title + ": " + kCommitFailedMessage);
      continue;
    }
    if (!stopped) {
      if (!restore(task.id, previous)) failures.push_back(task.title + ": " + kCommitFailedMessage);
      continue;
    }
    // Stopped, whether or not its record reaches the disk.
    stoppedTasks.add(task.title);
    turnStopped_ = true;
    const Job recorded = asRecorded(*stopped, task);
    const bool saved = commit(
        [&](Preferences& prefs) {
          prefs.pending[task.id] = PendingJob{recorded, prefs.selected.contains(task.id),
                                              quota.reset, pending_state::waiting};
        },
        std::string(title(provider)) + " 한도 중지: " + task.title);
    if (!saved) failures.push_back(task.title + ": " + kCommitFailedMessage);
  }
  if (!failures.empty()) throw GuardError(joined(failures, " · "));
}

void GuardModel::resumePhase(Provider provider, const std::vector<Job>& fresh,
                             const std::optional<ModelRule>& rule, TaskConnection& connection,
                             double readAt) {
  // Taken once: what the user changes during the phase waits for the next cycle.
  const auto ready = hops_.run([&] {
    std::vector<ReadyRecord> list;
    const Date now = clock_.now();
    for (const auto& [key, record] : prefs_.pending) {
      if (record.job.effectiveProvider() != provider) continue;
      if (!record.selected || record.state != pending_state::waiting) continue;
      if (record.resumeAfter && now < *record.resumeAfter) continue;
      list.push_back({key, record});
    }
    return list;
  });

  Batch resumedTasks([this](Notice notice) { announce(std::move(notice)); },
                     Notice::of(Notice::Kind::resumed, provider));
  for (const auto& [key, record] : ready) {
    const Job& stored = record.job;
    if (!authorized(provider, readAt) || fresh.empty()) continue;
    // Records are addressed by their key throughout, so that a stored task whose id differs
    // from its key can never be acted on without its record changing.
    const Job* live = nullptr;
    for (const Job& task : fresh) {
      if (task.id == key) {
        live = &task;
        break;
      }
    }
    if (live == nullptr) continue;

    if (live->active || (stored.turnID && live->turnID && *stored.turnID != *live->turnID)) {
      if (!commitState(key, pending_state::skipped,
                       "수동 재개/변경 감지 · 생략: " + stored.title)) {
        throw GuardError(kCommitFailedMessage);
      }
      continue;
    }

    if (rule) send([&] { return connection.setModel(stored, *rule); });
    if (!commit([&](Preferences& prefs) {
          auto it = prefs.pending.find(key);
          if (it == prefs.pending.end()) return;
          gate_.expect({key, it->second});
          it->second.state = pending_state::attempting;
        })) {
      waitAgain(key);
      throw GuardError(kCommitFailedMessage);
    }

    std::exception_ptr failure;
    try {
      send([&] { connection.resume(stored); });
      if (!commitState(key, pending_state::resumed,
                       std::string(title(provider)) + " 갱신 후 재개: " + stored.title)) {
        throw GuardError(kCommitFailedMessage);
      }
      resumedTasks.add(stored.title);
      turnResumed_ = true;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      announce(Notice::of(Notice::Kind::uncertain, provider, {stored.title}));
      if (!commitState(key, pending_state::uncertain,
                       "재개 확인 필요 · 중복 재시도 안 함: " + stored.title)) {
        throw GuardError(kCommitFailedMessage);
      }
      std::rethrow_exception(failure);
    }
  }
}

void GuardModel::tierPhase(Provider provider, const std::vector<Job>& fresh, const ModelRule& rule,
                           TaskConnection& connection, double readAt) {
  for (const Job& task : fresh) {
    if (!task.active) continue;
    if (!authorized(provider, readAt)) return;
    if (onTier(provider, task, rule)) continue;
    if (!send([&] { return connection.setModel(task, rule); })) continue;
    // As for a stop at the threshold, the record is on disk before the interrupt: a run that
    // ends anywhere in the switch leaves the task known, and "uncertain" at the next start.
    const auto previous = recordOf(task.id);
    if (!commit([&](Preferences& prefs) {
          prefs.pending[task.id] = PendingJob{task, prefs.selected.contains(task.id), std::nullopt,
                                              pending_state::attempting};
          gate_.expect({task.id, previous});
        })) {
      putBack(task.id, previous);
      throw GuardError(kCommitFailedMessage);
    }
    std::optional<Job> stopped;
    try {
      stopped = send([&] { return connection.stop(task); });
    } catch (const std::exception&) {
      if (!restore(task.id, previous)) throw GuardError(kCommitFailedMessage);
      throw;
    }
    if (!stopped) {
      if (!restore(task.id, previous)) throw GuardError(kCommitFailedMessage);
      continue;
    }
    const Job recorded = asRecorded(*stopped, task);
    // The task as the stop gave it; it reaches the disk with the next save.
    hops_.run([&] {
      if (auto it = prefs_.pending.find(task.id); it != prefs_.pending.end()) {
        it->second.job = recorded;
      }
    });

    std::exception_ptr failure;
    try {
      send([&] { connection.resume(recorded); });
      if (!commitState(task.id, pending_state::resumed,
                       std::string(title(provider)) + " 구간 전환: " + rule.model + " · " +
                           rule.effort + " — " + task.title)) {
        throw GuardError(kCommitFailedMessage);
      }
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      Notice notice = Notice::of(Notice::Kind::uncertain, provider, {task.title});
      notice.tierSwitch = true;
      announce(std::move(notice));
      if (!commitState(task.id, pending_state::uncertain,
                       "모델 전환 후 재개 확인 필요: " + task.title)) {
        throw GuardError(kCommitFailedMessage);
      }
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace perivane::engine
