#include "ui/held_controls.hpp"

#include <algorithm>

namespace perivane::ui {
namespace {

const TaskRowView* taskRow(const PanelView& view, const std::string& id) {
  const auto it = std::find_if(view.rows.begin(), view.rows.end(),
                               [&](const TaskRowView& row) { return row.id == id; });
  return it == view.rows.end() ? nullptr : &*it;
}

bool ruleUsable(const PanelView& view, std::size_t rule) {
  return view.tiers.switchModels && !view.tiers.locked && rule < view.tiers.rules.size();
}

}  // namespace

bool usable(const PanelView& view, const ControlId& control) {
  using Kind = ControlId::Kind;
  switch (control.kind) {
    case Kind::tabs:
    case Kind::settings:
      return true;
    case Kind::controlSwitch:
      return view.control.switchEnabled;
    case Kind::permission:
      return view.permissionCard;
    case Kind::slider:
      return view.threshold.sliderEnabled;
    case Kind::switchModels:
    case Kind::loadCatalog:
      return !view.tiers.locked;
    case Kind::boundary:
    case Kind::removeRule:
    case Kind::model:
    case Kind::effort:
      return ruleUsable(view, control.rule);
    case Kind::addRule:
      return view.tiers.switchModels && view.tiers.addEnabled;
    case Kind::refresh:
      return view.connection.refreshEnabled;
    case Kind::resume: {
      const TaskRowView* row = taskRow(view, control.task);
      return row != nullptr && !row->release && row->checkboxEnabled;
    }
    case Kind::release: {
      const TaskRowView* row = taskRow(view, control.task);
      return row != nullptr && row->release;
    }
    case Kind::events:
    case Kind::eventLines:
      return !view.events.empty();
  }
  return false;
}

FocusStep focusStep(const PanelView& next, const std::optional<ControlId>& focused,
                    const std::optional<ControlId>& resting) {
  if (focused) return usable(next, *focused) ? FocusStep::keep : FocusStep::rest;
  if (resting && usable(next, *resting)) return FocusStep::giveBack;
  return FocusStep::keep;
}

bool showDraft(PanelView& view, const BoundaryDraft& draft) {
  // On another tab the draft waits; a rule that is gone takes its draft along.
  if (view.provider != draft.provider) return true;
  if (draft.rule >= view.tiers.rules.size()) return false;
  std::string& shown = view.tiers.rules[draft.rule].boundary;
  if (shown != draft.base) return false;
  shown = draft.text;
  return true;
}

}  // namespace perivane::ui
