#include <algorithm>
#include <exception>

#include "core/guard_error.hpp"
#include "engine/guard_model.hpp"

namespace perivane::engine {

SaveTicket GuardModel::save() {
  if (readOnly()) return SaveTicket::refused();
  return writer_.saveState(prefs_);
}

void GuardModel::saveFailed(const std::string& description) {
  if (prefs_.codex.enabled || prefs_.claude.enabled) {
    Notice notice;
    notice.kind = Notice::Kind::controlOff;
    notice.description = description;
    announce(std::move(notice));
  }
  // Control that cannot record what it did must not go on acting.
  prefs_.codex.enabled = false;
  prefs_.claude.enabled = false;
  changed();
  log(kSaveFailedPrefix + description);
  // The status item shows whether control is on.
  invokeStatusChanged();
}

bool GuardModel::flush(double seconds) {
  return writer_.idle(seconds);
}

void GuardModel::edit(Provider provider, const std::function<void(Policy&)>& change) {
  // A follower's change would be gone with its next look at the owner's file.
  if (busy_ || follower_) return;
  Policy policy = prefs_[provider];
  change(policy);
  // A threshold or boundary that is no number (a field may read "inf" or "nan") is refused as
  // input: it could never be stored.
  if (!policy.finite()) return;
  try {
    policy.validate();
  } catch (const GuardError&) {
    policy.enabled = false;
  }
  // Safe mode keeps control off whatever the change did.
  if (safeMode_) policy.enabled = false;
  prefs_[provider] = std::move(policy);
  changed();
  save();
  invokeStatusChanged();
}

void GuardModel::enable(Provider provider, bool on) {
  if (readOnly()) return;
  // Turning control off is accepted at any time: a running cycle asks before every action and
  // ends at its next task. Only turning it on waits until the engine is idle.
  if (on && busy_) return;
  if (on) {
    try {
      validate(prefs_[provider], provider);
    } catch (const std::exception& error) {
      setMessage(provider, describe(error));
      return;
    }
  }
  prefs_[provider].enabled = on;
  changed();
  save();
  invokeStatusChanged();
  if (on) refresh();
}

void GuardModel::validate(const Policy& policy, Provider provider) const {
  checkPolicy(policy, provider);
  checkCatalog(policy, provider);
}

void GuardModel::checkPolicy(const Policy& policy, Provider provider) const {
  policy.validate();
  if (provider == Provider::claude && !connectors_.trusted()) throw GuardError(kUntrustedMessage);
}

void GuardModel::checkCatalog(const Policy& policy, Provider provider) const {
  if (!policy.switchModels) return;
  const auto it = catalogs_.find(provider);
  if (it == catalogs_.end() || it->second.empty()) throw GuardError(kNoCatalogMessage);
  const auto& catalog = it->second;
  for (const ModelRule& rule : policy.rules) {
    const auto entry = std::find_if(catalog.begin(), catalog.end(), [&](const ModelChoice& choice) {
      return choice.id == rule.model;
    });
    if (entry == catalog.end()) throw GuardError(kUnknownModelPrefix + rule.model);
    if (!rule.effort.empty() && std::find(entry->efforts.begin(), entry->efforts.end(),
                                          rule.effort) == entry->efforts.end()) {
      throw GuardError(kUnknownEffortPrefix + rule.model + " · " + rule.effort);
    }
  }
}

void GuardModel::select(const Job& job, bool value) {
  if (follower_) return;
  if (value) {
    prefs_.selected.insert(job.id);
  } else {
    prefs_.selected.erase(job.id);
  }
  if (auto it = prefs_.pending.find(job.id); it != prefs_.pending.end()) {
    it->second.selected = value;
  }
  changed();
  save();
}

void GuardModel::forget(const std::string& id) {
  if (follower_) return;
  prefs_.pending.erase(id);
  prefs_.selected.erase(id);
  changed();
  save();
}

void GuardModel::setNotifications(bool on) {
  if (follower_ || prefs_.notifications == on) return;
  prefs_.notifications = on;
  changed();
  save();
}

void GuardModel::loadCatalog(Provider provider) {
  if (busy_ || gate_.closed()) return;
  setBusy(true);
  worker_.enqueue([this, provider] { fetchCatalog(provider); });
}

void GuardModel::fetchCatalog(Provider provider) {
  std::vector<ModelChoice> list;
  try {
    list = guarded([&] { return connectors_.catalog(provider); });
  } catch (const std::exception& error) {
    postToMain([this, provider, description = describe(error)] {
      catalogMessages_[provider] = description;
      changed();
      idle();
    });
    return;
  }
  postToMain([this, provider, list = std::move(list)]() mutable {
    const std::size_t count = list.size();
    catalogs_[provider] = std::move(list);
    catalogMessages_[provider] =
        std::to_string(count) + "개 실제 모델 · " + timeFormat_.format(clock_.now()) + "에 확인";
    changed();
    // The catalog is only a cache: a failed write leaves it in memory, without a message.
    if (!readOnly()) writer_.saveCatalogs(catalogs_);
    idle();
  });
}

}  // namespace perivane::engine
