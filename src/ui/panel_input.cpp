/*
 * Copies what the panel needs about one provider out of the engine into a plain PanelInput, from
 * which present() later builds the view without asking the engine again. Where one of the engine's
 * maps has no entry for the provider, the matching field keeps its default. A policy that fails
 * validation does not stop the read: the failure becomes a text beside the policy. PanelSession
 * fills the two login fields afterwards.
 */
#include "ui/panel_input.hpp"

#include <algorithm>
#include <exception>

#include "core/guard_error.hpp"
#include "engine/guard_state.hpp"
#include "ui/usage_chart.hpp"

namespace perivane::ui {

PanelInput readPanel(const engine::GuardState& model, Provider provider) {
  PanelInput in;
  in.provider = provider;
  in.safeMode = model.safeMode();
  in.follower = model.follower();
  in.busy = model.busy();
  in.trusted = model.trusted();
  in.permissionRefused = model.permissionRefused();
  in.policy = model.prefs()[provider];
  if (auto it = model.quotas().find(provider); it != model.quotas().end()) in.quota = it->second;
  in.readingAge = model.readingAge(provider);
  in.staleAfter = model.staleAfter();
  in.pace = model.pace(provider);
  in.now = model.now();
  for (const UsageSample& sample : model.history()) {
    // in.now must be set before this loop. The negated comparison keeps a sample whose `until`
    // lies exactly one week back and drops older ones.
    if (sample.provider == provider && !(sample.until < in.now + -kWeekSeconds)) {
      in.history.push_back(sample);
    }
  }
  if (auto it = model.messages().find(provider); it != model.messages().end()) {
    in.message = it->second;
  }
  if (auto it = model.catalogMessages().find(provider); it != model.catalogMessages().end()) {
    in.catalogMessage = it->second;
  }
  if (auto it = model.catalogs().find(provider); it != model.catalogs().end()) {
    in.choices = it->second;
  }
  try {
    model.validate(in.policy, provider);
  } catch (const std::exception& error) {
    in.validationError = describe(error);
  }
  if (auto it = model.jobs().find(provider); it != model.jobs().end()) {
    // Counts only the active jobs; a provider without a job list leaves the count at 0.
    in.running = static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                        [](const Job& job) { return job.active; }));
  }
  const Preferences& prefs = model.prefs();
  for (Job& job : model.rows(provider)) {
    TaskInput row;
    const auto pending = prefs.pending.find(job.id);
    row.uncertain =
        pending != prefs.pending.end() && pending->second.state == pending_state::uncertain;
    row.selected = prefs.selected.contains(job.id);
    // Moved last, because both lookups above still read job.id.
    row.job = std::move(job);
    in.rows.push_back(std::move(row));
  }
  if (auto it = model.checked().find(provider); it != model.checked().end()) {
    in.checked = it->second;
  }
  in.events = model.events();
  in.notifications = model.prefs().notifications;
  return in;
}

}  // namespace perivane::ui
