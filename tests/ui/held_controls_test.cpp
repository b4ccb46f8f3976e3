// What a draw may not take from the user: the control with the keyboard focus and a boundary
// being typed. The rule as a table, on views a refresh really makes.

#include "ui/held_controls.hpp"

#include <gtest/gtest.h>

namespace perivane::ui {
namespace {

using Kind = ControlId::Kind;

ControlId control(Kind kind, std::size_t rule = 0, std::string task = {}) {
  return ControlId{kind, rule, std::move(task)};
}

TaskRowView taskRow(std::string id, bool release, bool enabled) {
  TaskRowView row;
  row.id = std::move(id);
  row.release = release;
  row.checkboxEnabled = enabled;
  return row;
}

// Idle with control off: every control usable. Two tiers, task "a" tickable, task "u" uncertain.
PanelView idle() {
  PanelView view;
  view.control.switchEnabled = true;
  view.threshold.sliderEnabled = true;
  view.tiers.switchModels = true;
  view.tiers.addEnabled = true;
  view.tiers.rules.resize(2);
  view.connection.refreshEnabled = true;
  view.rows = {taskRow("a", false, true), taskRow("u", true, true)};
  view.events = {"오전 4:31  기록"};
  return view;
}

// The same while a refresh runs: what the panel disables while busy.
PanelView busy() {
  PanelView view = idle();
  view.busy = true;
  view.control.switchEnabled = false;
  view.threshold.sliderEnabled = false;
  view.tiers.locked = true;
  view.tiers.addEnabled = false;
  view.connection.refreshEnabled = false;
  for (TaskRowView& row : view.rows) row.checkboxEnabled = false;
  return view;
}

TEST(HeldControlsTest, WhatEachViewLetsTheUserUse) {
  struct Case {
    ControlId control;
    bool idle;
    bool busy;
  };
  const Case cases[] = {
      {control(Kind::tabs), true, true},
      {control(Kind::settings), true, true},
      {control(Kind::controlSwitch), true, false},
      {control(Kind::slider), true, false},
      {control(Kind::switchModels), true, false},
      {control(Kind::loadCatalog), true, false},
      {control(Kind::boundary, 1), true, false},
      {control(Kind::boundary, 2), false, false},  // no third rule
      {control(Kind::removeRule, 0), true, false},
      {control(Kind::model, 0), true, false},
      {control(Kind::effort, 1), true, false},
      {control(Kind::addRule), true, false},
      {control(Kind::refresh), true, false},
      {control(Kind::resume, 0, "a"), true, false},
      {control(Kind::resume, 0, "u"), false, false},  // shows the release button instead
      {control(Kind::resume, 0, "gone"), false, false},
      // The release button stays usable while busy: the very control a refresh used to hand
      // the focus to.
      {control(Kind::release, 0, "u"), true, true},
      {control(Kind::release, 0, "a"), false, false},
      {control(Kind::events), true, true},
      {control(Kind::eventLines), true, true},
      {control(Kind::permission), false, false},  // the Codex tab has no permission card
  };
  const PanelView whenIdle = idle();
  const PanelView whenBusy = busy();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.control.kind));
    SCOPED_TRACE(c.control.task);
    EXPECT_EQ(usable(whenIdle, c.control), c.idle);
    EXPECT_EQ(usable(whenBusy, c.control), c.busy);
  }
  PanelView off = idle();
  off.tiers.switchModels = false;
  EXPECT_FALSE(usable(off, control(Kind::boundary, 0)));
  EXPECT_FALSE(usable(off, control(Kind::addRule)));
  off.events.clear();
  EXPECT_FALSE(usable(off, control(Kind::events)));
}

TEST(HeldControlsTest, ADrawRestsTheFocusOfWhatItTakesAwayAndGivesItBack) {
  const ControlId tick = control(Kind::resume, 0, "a");
  const ControlId field = control(Kind::boundary, 0);
  const ControlId release = control(Kind::release, 0, "u");
  PanelView gone = idle();
  gone.rows = {taskRow("u", true, true)};
  PanelView nowUncertain = idle();
  nowUncertain.rows = {taskRow("a", true, true), taskRow("u", true, true)};
  struct Case {
    const char* what;
    PanelView next;
    std::optional<ControlId> focused;
    std::optional<ControlId> resting;
    FocusStep step;
  };
  const Case cases[] = {
      {"a refresh starts on a focused checkbox", busy(), tick, std::nullopt, FocusStep::rest},
      {"a refresh starts on a field being typed in", busy(), field, std::nullopt, FocusStep::rest},
      {"a refresh starts on the release button", busy(), release, std::nullopt, FocusStep::keep},
      {"control turned off while busy", busy(), control(Kind::controlSwitch), std::nullopt,
       FocusStep::rest},
      {"the refresh goes on", busy(), std::nullopt, tick, FocusStep::keep},
      {"the refresh ended", idle(), std::nullopt, tick, FocusStep::giveBack},
      {"the field is editable again", idle(), std::nullopt, field, FocusStep::giveBack},
      {"the focused row left the list", gone, tick, std::nullopt, FocusStep::rest},
      {"the resting row left the list", gone, std::nullopt, tick, FocusStep::keep},
      {"the focused checkbox became a release button", nowUncertain, tick, std::nullopt,
       FocusStep::rest},
      {"nothing held", busy(), std::nullopt, std::nullopt, FocusStep::keep},
      {"an idle redraw", idle(), tick, std::nullopt, FocusStep::keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(focusStep(c.next, c.focused, c.resting), c.step);
  }
}

TEST(HeldControlsTest, ADraftShowsUntilTheEnginesValueChanges) {
  PanelView view = idle();
  view.tiers.rules[0].boundary = "50";
  view.tiers.rules[1].boundary = "20";
  struct Case {
    const char* what;
    Provider tab;
    BoundaryDraft draft;
    bool holds;
    std::string first;
  };
  const Case cases[] = {
      {"half typed", Provider::codex, {Provider::codex, 0, "4", "50"}, true, "4"},
      {"emptied", Provider::codex, {Provider::codex, 0, "", "50"}, true, ""},
      {"the engine moved the boundary meanwhile",
       Provider::codex,
       {Provider::codex, 0, "4", "45"},
       false,
       "50"},
      {"the rule is gone", Provider::codex, {Provider::codex, 5, "4", "50"}, false, "50"},
      {"typed on the other tab", Provider::codex, {Provider::claude, 0, "4", "50"}, true, "50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelView shown = view;
    shown.provider = c.tab;
    EXPECT_EQ(showDraft(shown, c.draft), c.holds);
    EXPECT_EQ(shown.tiers.rules[0].boundary, c.first);
    EXPECT_EQ(shown.tiers.rules[1].boundary, "20");
  }
}

}  // namespace
}  // namespace perivane::ui
