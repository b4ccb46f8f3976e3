/*
 * Drives the panel without a toolkit: user commands come in, views go out through draw_. Commands
 * for the engine go through actions_ and are followed by a request to schedule_, which calls
 * drawView() for a draw; engine changes reach the same schedule through the observer. A view is
 * read afresh from the engine, then overlaid with the boundary text being typed. That draft and
 * the resting focus are tied together: a draft is not committed while its field's focus rests.
 */
#include "ui/panel_session.hpp"

#include <algorithm>

#include "engine/guard_model.hpp"
#include "ui/panel_input.hpp"

namespace perivane::ui {

PanelSession::PanelSession(engine::GuardModel& model, Shell shell, RedrawSchedule::Timer& timer)
    : model_(model),
      shell_(std::move(shell)),
      actions_(model),
      schedule_(timer, [this] { return drawView(); }) {
  // Observing starts in the body, when the members are all built, so a notification finds a
  // complete session. The returned number is needed to stop observing.
  observer_ = model_.observe([this] { schedule_.changed(); });
}

PanelSession::~PanelSession() {
  // The observer's callback holds `this`, so it must be gone before the members are.
  model_.unobserve(observer_);
}

PanelView PanelSession::present() {
  PanelInput input = readPanel(model_, provider_);
  input.launchAtLogin = shell_.launchAtLogin && shell_.launchAtLogin();
  input.loginError = loginError_;
  return ui::present(input, formats_);
}

PanelView PanelSession::view() {
  PanelView shown = present();
  // When showDraft() returns false the draft is forgotten, so later draws show the stored boundary
  // again.
  if (draft_ && !showDraft(shown, *draft_)) draft_.reset();
  return shown;
}

std::optional<double> PanelSession::drawView() {
  const PanelView shown = view();
  if (draw_) draw_(shown);
  return shown.redrawIn;
}

void PanelSession::focusMoved() {
  if (!resting_) return;
  // Copied and cleared first: commitBoundary() returns early while resting_ still names this
  // boundary field.
  const ControlId left = *resting_;
  resting_.reset();
  if (left.kind == ControlId::Kind::boundary) commitBoundary(left.rule);
}

FocusStep PanelSession::focusBeforeDraw(const PanelView& next,
                                        const std::optional<ControlId>& focused) {
  // focusStep() must see the old resting_, so the updates come after it.
  const FocusStep step = focusStep(next, focused, resting_);
  if (step == FocusStep::rest) resting_ = focused;
  if (step == FocusStep::giveBack) resting_.reset();
  return step;
}

void PanelSession::showTab(Provider provider) {
  if (provider == provider_) return;
  provider_ = provider;
  schedule_.drawNow();
}

void PanelSession::setControl(bool on) {
  actions_.setControl(provider_, on);
  answered();
}

void PanelSession::requestPermission() {
  actions_.requestPermission();
  answered();
}

void PanelSession::moveThreshold(int value) {
  actions_.moveThreshold(provider_, value);
  answered();
}

void PanelSession::refresh() {
  actions_.refresh();
  answered();
}

void PanelSession::select(const std::string& id, bool value) {
  // The engine keeps the task as the list showed it; a row gone meanwhile is not ticked.
  const std::vector<Job> rows = model_.rows(provider_);
  const auto job =
      std::find_if(rows.begin(), rows.end(), [&](const Job& row) { return row.id == id; });
  if (job != rows.end()) actions_.select(*job, value);
  answered();
}

void PanelSession::release(const std::string& id) {
  actions_.release(id);
  answered();
}

void PanelSession::setSwitchModels(bool on) {
  actions_.setSwitchModels(provider_, on);
  answered();
}

void PanelSession::loadCatalog() {
  actions_.loadCatalog(provider_);
  answered();
}

void PanelSession::editBoundary(std::size_t index, const std::string& text) {
  if (draft_ && draft_->provider == provider_ && draft_->rule == index) {
    draft_->text = text;
    return;
  }
  // present() and not view(): the base must be the stored text, without a draft laid over it. It
  // is taken when the draft begins; later edits replace just the text.
  const PanelView stored = present();
  if (index >= stored.tiers.rules.size()) return;
  draft_ = BoundaryDraft{provider_, index, text, stored.tiers.rules[index].boundary};
}

void PanelSession::commitBoundary(std::size_t index) {
  // The focus leaving a field for the neutral place is the panel's doing, not the user's: the
  // draft stays until the field has the focus back.
  if (resting_ && resting_->kind == ControlId::Kind::boundary && resting_->rule == index) return;
  if (!draft_ || draft_->provider != provider_ || draft_->rule != index) return;
  // The copy lets the draft go before the engine call, so a draw set off by the change no longer
  // finds it. Typing 30 over 20 sends 30; typing 20 back sends nothing, and the redraw shows the
  // stored text.
  const BoundaryDraft kept = *draft_;
  draft_.reset();
  if (kept.text != kept.base) actions_.setBoundary(provider_, index, kept.text, formats_);
  answered();
}

void PanelSession::dropBoundary(std::size_t index) {
  if (!draft_ || draft_->provider != provider_ || draft_->rule != index) return;
  draft_.reset();
  schedule_.drawNow();
}

void PanelSession::removeRule(std::size_t index) {
  actions_.removeRule(provider_, index);
  answered();
}

void PanelSession::chooseModel(std::size_t index, const std::string& model) {
  actions_.chooseModel(provider_, index, model);
  answered();
}

void PanelSession::chooseEffort(std::size_t index, const std::string& effort) {
  actions_.chooseEffort(provider_, index, effort);
  answered();
}

void PanelSession::addRule() {
  actions_.addRule(provider_);
  answered();
}

void PanelSession::toggleLaunchAtLogin() {
  if (!shell_.setLaunchAtLogin) return;
  // The status is read again: the entry's title may be older than the login item.
  const bool on = shell_.launchAtLogin && shell_.launchAtLogin();
  if (auto failure = shell_.setLaunchAtLogin(!on)) loginError_ = *failure;
  schedule_.drawNow();
}

void PanelSession::toggleNotifications() {
  actions_.setNotifications(!model_.prefs().notifications);
  schedule_.drawNow();
}

void PanelSession::quit() {
  // Calling an empty std::function throws, so a shell without a quit function makes this do
  // nothing.
  if (shell_.quit) shell_.quit();
}

}  // namespace perivane::ui
