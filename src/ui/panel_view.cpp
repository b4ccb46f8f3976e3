/*
 * Turns a PanelInput into the texts, flags and picker positions the widgets draw. present() builds
 * the cards one after another from the same input; the card builders only read that input and do
 * not depend on each other. Job titles, model names and efforts pass through oneLine() before they
 * become labels, while picker values keep the raw string so that they can be handed back
 * unchanged. Figures that are missing or not finite become a placeholder text.
 */
#include "ui/panel_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/one_line.hpp"
#include "ui/texts.hpp"

namespace perivane::ui {
namespace {

ControlCardView controlCard(const PanelInput& in) {
  ControlCardView card;
  card.on = in.policy.enabled;
  // The follower label wins over safe mode, and both win over on or off. The symbol below follows
  // the policy alone, whatever the label says.
  card.label = in.follower   ? text::kFollower
               : in.safeMode ? text::kSafeMode
                             : (in.policy.enabled ? text::kControlOn : text::kControlOff);
  card.symbol = in.policy.enabled ? Symbol::checkmarkShieldFill : Symbol::pauseCircle;
  // While busy, control can still be turned off, never on.
  card.switchEnabled = !in.safeMode && !in.follower && (!in.busy || in.policy.enabled);
  return card;
}

QuotaCardView quotaCard(const PanelInput& in, const LocalFormats& formats) {
  QuotaCardView card;
  const std::optional<double> remaining = in.quota ? in.quota->remaining() : std::nullopt;
  card.remaining = remaining && std::isfinite(*remaining)
                       ? wholeNumber(std::floor(*remaining)) + "%"
                       : std::string(text::kNoFigure);
  if (in.quota && in.quota->reset) {
    card.reset = text::kResetPrefix + formats.resetTime(*in.quota->reset);
  }
  if (in.quota) card.stale = staleText(in.readingAge, in.staleAfter);
  if (in.quota && in.pace) card.pace = paceText(*in.pace, in.now, formats);
  // The weekly window is shown, never used for control.
  if (in.quota && in.quota->secondary && std::isfinite(*in.quota->secondary)) {
    // `secondary` is the used share in percent: 37.5 used leaves 62.5, shown as 62, and more than
    // 100 used shows 0.
    const double left = std::max(0.0, 100.0 - *in.quota->secondary);
    card.weekly = text::kWeeklyPrefix + wholeNumber(std::floor(left)) + text::kWeeklySuffix;
    if (in.quota->secondaryReset) {
      *card.weekly += text::kStatusSeparator + std::string(text::kResetPrefix) +
                      formats.resetTime(*in.quota->secondaryReset);
    }
  }
  const std::optional<Date> reset = in.quota ? in.quota->reset : std::nullopt;
  card.window = windowChart(in.history, in.provider, reset, in.policy.stopRemaining, in.pace,
                            in.now, formats);
  card.week = weekChart(in.history, in.provider, in.policy.stopRemaining, in.now, formats);
  return card;
}

ThresholdCardView thresholdCard(const PanelInput& in) {
  ThresholdCardView card;
  const double stop = in.policy.stopRemaining;
  card.value = text::kThresholdPrefix + wholeNumber(std::trunc(stop)) + text::kThresholdSuffix;
  // Casting a non-finite double to int is undefined, hence the test. The slider ends at 99, so a
  // stored 100 sits at 99 while the text above still says 100.
  card.slider = std::isfinite(stop) ? static_cast<int>(std::clamp(std::trunc(stop), 0.0, 99.0)) : 0;
  card.sliderEnabled = !in.busy && !in.policy.enabled;
  card.usage = text::kUsagePrefix + wholeNumber(std::trunc(100.0 - stop)) + text::kUsageSuffix;
  return card;
}

std::size_t indexOf(const std::vector<PickerEntry>& entries, const std::string& value,
                    std::size_t offset = 0) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value == value) return i + offset;
  }
  return offset;
}

TierCardView tierCard(const PanelInput& in, const LocalFormats& formats) {
  TierCardView card;
  const Policy& policy = in.policy;
  card.switchModels = policy.switchModels;
  card.locked = in.busy || policy.enabled;
  card.catalogLine = in.catalogMessage ? oneLine(*in.catalogMessage) : text::kCatalogHint;
  card.claudeNote = in.provider == Provider::claude;
  card.addEnabled = !card.locked && !in.choices.empty();
  card.catalog.reserve(in.choices.size());
  for (const ModelChoice& choice : in.choices) {
    card.catalog.push_back({oneLine(choice.name), choice.id});
  }
  // With model switching off, the rows and the validation text stay empty, but the catalog and its
  // line are already filled.
  if (!policy.switchModels) return card;
  if (in.validationError) card.validationError = oneLine(*in.validationError);
  for (const ModelRule& rule : policy.rules) {
    RuleRowView row;
    row.boundary = formats.number(rule.aboveRemaining);
    const auto entry =
        std::find_if(in.choices.begin(), in.choices.end(),
                     [&](const ModelChoice& choice) { return choice.id == rule.model; });
    // The index counts positions in modelEntries(): a model missing from the catalog is put first
    // there, hence 0, while for a known model nothing is put first and its place in the choices is
    // its place in the picker.
    if (entry == in.choices.end()) {
      row.unknownModel = rule.model;
      row.modelIndex = 0;
    } else {
      row.modelIndex = static_cast<std::size_t>(entry - in.choices.begin());
    }
    static const std::vector<std::string> none;
    const std::vector<std::string>& efforts = entry == in.choices.end() ? none : entry->efforts;
    row.efforts.push_back({text::kDefaultEffort, ""});
    // An effort the model does not offer gets its own entry after the default, so the picker can
    // show the stored value. With efforts low and high and a stored effort of max, the list is
    // default, max, low, high and the index is 1. An empty effort matches the default at 0.
    if (!rule.effort.empty() &&
        std::find(efforts.begin(), efforts.end(), rule.effort) == efforts.end()) {
      row.efforts.push_back({text::kUnknownPrefix + oneLine(rule.effort), rule.effort});
    }
    for (const std::string& effort : efforts) row.efforts.push_back({oneLine(effort), effort});
    row.effortIndex = indexOf(row.efforts, rule.effort);
    card.rules.push_back(std::move(row));
  }
  return card;
}

TaskRowView taskRow(const PanelInput& in, const TaskInput& task) {
  TaskRowView row;
  const Job& job = task.job;
  row.id = job.id;
  row.title = oneLine(job.title);
  row.dot = job.active ? Tint::mint : Tint::orange;
  if (job.active) {
    row.status = text::kRunning;
    if (job.model && !job.model->empty()) {
      row.status += text::kStatusSeparator + oneLine(*job.model);
    }
  } else {
    row.status = text::kWaiting;
  }
  row.release = task.uncertain;
  row.checked = task.selected;
  row.checkboxEnabled = !in.busy;
  row.checkboxName = row.title + text::kResumeSuffix;
  row.job = job;
  return row;
}

}  // namespace

std::string wholeNumber(double value) {
  if (!std::isfinite(value)) return text::kNoFigure;
  // The largest double has 309 digits before the point, so a sign and the terminator fit too.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value + 0.0);  // + 0.0: no "-0"
  return buffer;
}

int redrawDelayMs(double seconds) {
  // Clamped before the cast, which keeps the result within int: 0 seconds gives 250 ms, 10 seconds
  // give 10050 ms, and two hours are cut to one.
  return static_cast<int>(std::clamp(seconds * 1000.0 + 50.0, 250.0, 3'600'000.0));
}

std::optional<std::string> staleText(std::optional<double> age, double staleAfter) {
  // An age equal to the limit still counts as fresh. With a limit of 60, an age of 185 seconds
  // gives 3 minutes.
  if (!age || !std::isfinite(*age) || !(*age > staleAfter)) return std::nullopt;
  return wholeNumber(std::floor(*age / 60)) + text::kStaleSuffix;
}

std::optional<double> staleChangeIn(std::optional<double> age, double staleAfter) {
  if (!age || !std::isfinite(*age) || *age < 0) return std::nullopt;
  // With a limit of 60, an age of 45 turns stale in 15 seconds. Once stale, the wait runs to the
  // next full minute: 185 is 5 past the minute, so 55 remain.
  if (!(*age > staleAfter)) return staleAfter - *age;
  return 60 - std::fmod(*age, 60.0);
}

std::string paceText(const engine::Pace& pace, Date now, const LocalFormats& formats) {
  if (pace.kind == engine::Pace::Kind::resetFirst) return text::kResetFirst;
  return text::kPacePrefix + formats.shortTime(pace.at, now) + text::kPaceSuffix;
}

std::string_view symbolName(Symbol symbol) {
  switch (symbol) {
    case Symbol::shieldLeftHalfFilled:
      return "shield.lefthalf.filled";
    case Symbol::clock:
      return "clock";
    case Symbol::checkmarkShieldFill:
      return "checkmark.shield.fill";
    case Symbol::pauseCircle:
      return "pause.circle";
    case Symbol::arrowClockwise:
      return "arrow.clockwise";
    case Symbol::gearshape:
      return "gearshape";
    case Symbol::minusCircle:
      return "minus.circle";
    case Symbol::plus:
      return "plus";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new symbol is not handled.
  return {};
}

std::vector<PickerEntry> TierCardView::modelEntries(const RuleRowView& rule) const {
  std::vector<PickerEntry> entries;
  entries.reserve(catalog.size() + 1);
  // This entry must stay first: tierCard() sets modelIndex to 0 for it.
  if (rule.unknownModel)
    entries.push_back({text::kUnknownPrefix + oneLine(*rule.unknownModel), *rule.unknownModel});
  entries.insert(entries.end(), catalog.begin(), catalog.end());
  return entries;
}

PanelView present(const PanelInput& in, const LocalFormats& formats) {
  PanelView view;
  view.provider = in.provider;
  view.busy = in.busy;
  view.control = controlCard(in);
  view.permissionCard = in.provider == Provider::claude && !in.trusted;
  // The hint depends on the card, so a refused request is not mentioned for another provider or
  // once the permission is there.
  if (view.permissionCard && in.permissionRefused) view.permissionHint = text::kPermissionMissing;
  view.quota = quotaCard(in, formats);
  view.threshold = thresholdCard(in);
  view.tiers = tierCard(in, formats);
  view.connection.dot = in.quota ? Tint::mint : Tint::orange;
  view.connection.message = in.message ? oneLine(*in.message) : text::kCheckingConnection;
  view.connection.refreshEnabled = !in.busy;
  view.runningCount = std::to_string(in.running) + text::kRunningSuffix;
  view.emptyList = in.rows.empty();
  view.rows.reserve(in.rows.size());
  for (const TaskInput& task : in.rows) view.rows.push_back(taskRow(in, task));
  view.events = in.events;
  view.footer = in.checked
                    ? text::kCheckedPrefix + formats.checkTime(*in.checked) + text::kCheckedSuffix
                    : std::string(text::kFirstCheckHint);
  view.loginEntry = in.launchAtLogin ? text::kLaunchAtLoginOff : text::kLaunchAtLoginOn;
  view.notificationsEntry = in.notifications ? text::kNotificationsOff : text::kNotificationsOn;
  // Without a quota the card has no stale text, so there is no change of it to wait for.
  if (in.quota) view.redrawIn = staleChangeIn(in.readingAge, in.staleAfter);
  view.loginError = in.loginError;
  return view;
}

}  // namespace perivane::ui
