#include "engine/guard_model.hpp"

namespace perivane::engine {

bool GuardModel::takeOver() {
  if (lock_ == nullptr || lock_->tryAcquire() != DataLock::Outcome::held) return false;
  follower_ = false;
  const Date now = clock_.now();
  Loaded<Preferences> state;
  Loaded<Catalogs> catalogs;
  // The state as the last owner left it; its records "attempting" are uncertain now, as after
  // any end in the middle of an action.
  loadFiles(now, state, catalogs);
  writer_.start({now, state.unreadable, catalogs.unreadable}, now);
  changed();
  log(kTakenOverMessage);
  invokeStatusChanged();
  return true;
}

void GuardModel::followOwner() {
  // The owner replaces the files whole, so each read sees one of its saves. What cannot be read
  // now keeps what was shown.
  const Date now = clock_.now();
  if (auto state = loadStateFile(fileSystem_, folder_, now); state.value) {
    prefs_ = std::move(*state.value);
  }
  if (auto catalogs = loadCatalogFile(fileSystem_, folder_); catalogs.value) {
    catalogs_ = std::move(*catalogs.value);
  }
  changed();
  invokeStatusChanged();
}

void GuardModel::closeGate(bool notify) {
  const auto intent = gate_.close();
  if (!intent) return;
  auto it = prefs_.pending.find(intent->key);
  if (!intent->previous) {
    if (it != prefs_.pending.end()) prefs_.pending.erase(it);
  } else {
    PendingJob record = *intent->previous;
    // The user's latest tick stands.
    if (it != prefs_.pending.end()) record.selected = it->second.selected;
    prefs_.pending[intent->key] = std::move(record);
  }
  if (notify) changed();
  save();
}

void GuardModel::quit() {
  if (gate_.closed()) return;
  closeGate(true);
  hops_.close();
}

bool GuardModel::windDown(double workerSeconds) {
  quit();
  writer_.finish(kFlushDeadline);
  return worker_.stop(workerSeconds);
}

}  // namespace perivane::engine
