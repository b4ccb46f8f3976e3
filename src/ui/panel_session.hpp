#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/provider.hpp"
#include "ui/held_controls.hpp"
#include "ui/local_formats.hpp"
#include "ui/panel_actions.hpp"
#include "ui/panel_commands.hpp"
#include "ui/panel_view.hpp"
#include "ui/redraw_schedule.hpp"

namespace perivane::engine {
class GuardModel;
}

namespace perivane::ui {

// What the panel asks of the tray application.
struct Shell {
  std::function<bool()> launchAtLogin;  // the login item's status, read at every draw
  std::function<std::optional<std::string>(bool on)> setLaunchAtLogin;  // failure text or nothing
  std::function<void()> quit;
};

// The panel's state apart from any toolkit: the selected tab, the last launch-at-login failure,
// the boundary being typed and the control whose focus rests while a draw disabled it; when the
// panel draws again (RedrawSchedule) and what it then shows (view()); and every control's
// command, carried to the engine for the selected application. The widgets only draw what
// view() gives and report what the user did. Main thread only; `model` outlives the session.
class PanelSession final : public PanelCommands {
 public:
  // `timer` serves the session's redraw schedule; its expiry must reach timerExpired().
  PanelSession(engine::GuardModel& model, Shell shell, RedrawSchedule::Timer& timer);
  ~PanelSession() override;
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  // Called with the view whenever the panel is due to draw. Set once, before the first draw.
  void setDraw(std::function<void(const PanelView&)> draw) { draw_ = std::move(draw); }
  // Draws now.
  void draw() { schedule_.drawNow(); }
  void timerExpired() { schedule_.expired(); }

  // What the panel shows now: the engine's state for the selected application, with the
  // boundary being typed in its field.
  PanelView view();
  Provider provider() const { return provider_; }

  // The user moved the keyboard focus (not a draw): nothing waits to be given back, and a field
  // whose focus rested counts as left (its draft is kept, as leaving it always does).
  void focusMoved();
  // Before a draw of `next` while `focused` has the focus (nothing: the neutral place or no
  // control): what to do with it. Remembers the control whose focus comes to rest, and forgets
  // it once it is given back.
  FocusStep focusBeforeDraw(const PanelView& next, const std::optional<ControlId>& focused);
  const std::optional<ControlId>& resting() const { return resting_; }
  const std::optional<BoundaryDraft>& draft() const { return draft_; }

  // PanelCommands.
  void showTab(Provider provider) override;
  void setControl(bool on) override;
  void requestPermission() override;
  void moveThreshold(int value) override;
  void refresh() override;
  void select(const std::string& id, bool value) override;
  void release(const std::string& id) override;
  void setSwitchModels(bool on) override;
  void loadCatalog() override;
  void editBoundary(std::size_t index, const std::string& text) override;
  void commitBoundary(std::size_t index) override;
  void dropBoundary(std::size_t index) override;
  void removeRule(std::size_t index) override;
  void chooseModel(std::size_t index, const std::string& model) override;
  void chooseEffort(std::size_t index, const std::string& effort) override;
  void addRule() override;
  void toggleLaunchAtLogin() override;
  void toggleNotifications() override;
  void quit() override;

 private:
  PanelView present();
  std::optional<double> drawView();
  // A control's command may change nothing in the engine (refused in safe mode or while busy):
  // the next draw shows the engine's value again either way.
  void answered() { schedule_.changed(); }

  engine::GuardModel& model_;
  Shell shell_;
  PanelActions actions_;
  LocalFormats formats_;
  RedrawSchedule schedule_;
  std::function<void(const PanelView&)> draw_;
  int observer_ = -1;
  Provider provider_ = Provider::codex;
  std::string loginError_;
  std::optional<BoundaryDraft> draft_;
  std::optional<ControlId> resting_;
};

}  // namespace perivane::ui
