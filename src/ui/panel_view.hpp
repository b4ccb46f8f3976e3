#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.hpp"
#include "ui/local_formats.hpp"
#include "ui/panel_input.hpp"
#include "ui/usage_chart.hpp"

namespace perivane::ui {

// The two named colours of the panel; the widgets pick the light or dark shade.
enum class Tint { mint, orange };

// The panel's own symbols; each is an SVG drawing named after the symbol.
enum class Symbol {
  shieldLeftHalfFilled,
  clock,
  checkmarkShieldFill,
  pauseCircle,
  arrowClockwise,
  gearshape,
  minusCircle,
  plus,
};
std::string_view symbolName(Symbol symbol);

// One entry of a picker: what it shows and the value it stands for.
struct PickerEntry {
  std::string label;
  std::string value;
  bool operator==(const PickerEntry&) const = default;
};

struct ControlCardView {
  std::string label;
  Symbol symbol = Symbol::pauseCircle;
  bool on = false;
  bool switchEnabled = false;
};

struct QuotaCardView {
  std::string remaining;              // "42%" or "—"
  std::optional<std::string> reset;   // "갱신 " and the reset time
  std::optional<std::string> stale;   // "3분 전 값" while the reading is stale
  std::optional<std::string> pace;    // when the threshold comes at this pace
  std::optional<std::string> weekly;  // "주간 42% 남음 · 갱신 …" when the reading has it
  WindowChart window;                 // the current 5-hour window
  WeekChart week;                     // the last seven days
};

struct ThresholdCardView {
  std::string value;  // "남은 20% 이하"
  int slider = 0;     // 0 to 99
  bool sliderEnabled = false;
  std::string usage;  // "현재 80% 사용 시 …"
};

struct RuleRowView {
  std::string boundary;                     // the rule's boundary in the locale's number format
  std::optional<std::string> unknownModel;  // the rule's model when the catalog lacks it
  std::size_t modelIndex = 0;               // into TierCardView::modelEntries of this rule
  std::vector<PickerEntry> efforts;
  std::size_t effortIndex = 0;
};

struct TierCardView {
  bool switchModels = false;
  bool locked = false;  // every editing control disabled
  std::string catalogLine;
  bool claudeNote = false;
  std::vector<PickerEntry> catalog;  // one entry per model of the catalog, in its order
  std::vector<RuleRowView> rules;    // only while switching models
  bool addEnabled = false;
  std::optional<std::string> validationError;  // shown only while switching models

  // The model picker of a rule: its unknown model first, when it has one, then the catalog.
  std::vector<PickerEntry> modelEntries(const RuleRowView& rule) const;
};

struct ConnectionRowView {
  Tint dot = Tint::orange;
  std::string message;
  bool refreshEnabled = false;
};

struct TaskRowView {
  std::string id;
  std::string title;
  Tint dot = Tint::orange;
  std::string status;
  bool release = false;  // the release button instead of the checkbox
  bool checked = false;
  bool checkboxEnabled = false;
  std::string checkboxName;  // the checkbox's hidden title
  Job job;                   // what a tick hands to the engine
};

// What every section of the panel shows for the selected provider.
struct PanelView {
  Provider provider = Provider::codex;
  bool busy = false;  // the progress indicator
  ControlCardView control;
  bool permissionCard = false;
  // Below the permission button when asking did not bring the permission: what is missing and
  // how to switch accessibility on.
  std::optional<std::string> permissionHint;
  QuotaCardView quota;
  ThresholdCardView threshold;
  TierCardView tiers;
  ConnectionRowView connection;
  std::string runningCount;  // "2개 진행 중"
  bool emptyList = false;
  std::vector<TaskRowView> rows;
  std::vector<std::string> events;  // the "최근 기록" group exists while this is not empty
  std::string footer;
  std::string loginEntry;
  std::string notificationsEntry;
  std::string loginError;  // shown while not empty
  // Seconds until the view changes with time alone (a reading turning stale, or its age going on
  // to the next minute); nothing while no such change is due.
  std::optional<double> redrawIn;
};

PanelView present(const PanelInput& in, const LocalFormats& formats);

// A whole number as text, for any double a file may hold ("—" for one that is not finite).
std::string wholeNumber(double value);
// The timer delay for a redraw due in `seconds`: a little after the moment itself, and never so
// soon that a clock standing still would keep the loop busy.
int redrawDelayMs(double seconds);

// How long ago a stale reading was taken, as the panel and the tray say it ("3분 전 값"), or
// nothing while it is fresh (or there is no age).
std::optional<std::string> staleText(std::optional<double> age, double staleAfter);
// Seconds until staleText of a reading of this age next changes.
std::optional<double> staleChangeIn(std::optional<double> age, double staleAfter);
// The forecast as the quota card says it.
std::string paceText(const engine::Pace& pace, Date now, const LocalFormats& formats);

}  // namespace perivane::ui
