#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/provider.hpp"
#include "ui/panel_view.hpp"

namespace perivane::ui {

// What the user is holding while the panel draws again: the control that has the keyboard focus
// and a boundary field typed into but not yet kept. A draw never takes either away: the refresh
// every 30 seconds disables controls, hides rows and rewrites fields, and none of that may move
// the focus, scroll the panel or throw typed text away.

// One control of the panel.
struct ControlId {
  enum class Kind {
    tabs,
    controlSwitch,
    permission,
    slider,
    switchModels,
    loadCatalog,
    boundary,    // of `rule`
    removeRule,  // of `rule`
    model,       // of `rule`
    effort,      // of `rule`
    addRule,
    refresh,
    resume,   // the checkbox of `task`
    release,  // the release button of `task`
    events,
    eventLines,
    settings,
  };
  Kind kind = Kind::tabs;
  std::size_t rule = 0;
  std::string task;

  bool operator==(const ControlId&) const = default;
};

// Whether the view shows the control and lets the user use it.
bool usable(const PanelView& view, const ControlId& control);

// What a draw of `next` does with the keyboard focus.
enum class FocusStep {
  keep,      // nothing
  rest,      // the focused control is going (disabled, hidden or removed): the focus moves to a
             // neutral place first, so that the toolkit does not pass it on to the next control
  giveBack,  // the control whose focus rests is usable again: it gets the focus back
};

// `focused`: the control with the focus now (nothing when the focus is at the neutral place or
// outside the panel's controls); `resting`: the control whose focus rests, if any.
FocusStep focusStep(const PanelView& next, const std::optional<ControlId>& focused,
                    const std::optional<ControlId>& resting);

// A boundary field typed into: the text so far, and the field's text when typing began.
struct BoundaryDraft {
  Provider provider = Provider::codex;
  std::size_t rule = 0;
  std::string text;
  std::string base;

  bool operator==(const BoundaryDraft&) const = default;
};

// Shows the draft in its field, unless the engine's own value changed meanwhile (then the draft
// is stale and the field shows the new value). Returns whether the draft still holds.
bool showDraft(PanelView& view, const BoundaryDraft& draft);

}  // namespace perivane::ui
