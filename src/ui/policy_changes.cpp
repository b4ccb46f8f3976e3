/*
 * Edits a Policy in place for the panel's controls and checks little beyond the rule index;
 * validation is left to the engine. Entered boundaries and thresholds are stored as whole numbers
 * through roundHalfAway(), and choosing a model also sets its effort.
 */
#include "ui/policy_changes.hpp"

#include <algorithm>
#include <cmath>

namespace perivane::ui {

double roundHalfAway(double value) {
  // + 0.0: "-0" (or -0.4) is stored as 0, not as a negative zero.
  return std::round(value) + 0.0;
}

void moveThreshold(Policy& policy, double value) {
  // The old threshold is kept because the rules are compared with it after it is overwritten. With
  // a threshold of 20, rules at 20 and 50 and a value of 33.5, the threshold and the first rule
  // become 34 and the second stays.
  const double old = policy.stopRemaining;
  const double rounded = roundHalfAway(value);
  policy.stopRemaining = rounded;
  for (ModelRule& rule : policy.rules) {
    if (rule.aboveRemaining == old) rule.aboveRemaining = rounded;
  }
}

void setBoundary(Policy& policy, std::size_t index, double value) {
  if (index >= policy.rules.size()) return;
  policy.rules[index].aboveRemaining = roundHalfAway(value);
}

void removeRule(Policy& policy, std::size_t index) {
  if (index >= policy.rules.size()) return;
  policy.rules.erase(policy.rules.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string preferredEffort(const std::vector<std::string>& efforts) {
  if (std::find(efforts.begin(), efforts.end(), "high") != efforts.end()) return "high";
  return efforts.empty() ? std::string() : efforts.front();
}

void chooseModel(Policy& policy, std::size_t index, const std::string& model,
                 const std::vector<ModelChoice>& choices) {
  if (index >= policy.rules.size()) return;
  const auto entry = std::find_if(choices.begin(), choices.end(),
                                  [&](const ModelChoice& choice) { return choice.id == model; });
  ModelRule& rule = policy.rules[index];
  rule.model = model;
  // The former effort is dropped, since the new model may not offer it.
  rule.effort = entry == choices.end() ? std::string() : preferredEffort(entry->efforts);
}

void chooseEffort(Policy& policy, std::size_t index, const std::string& effort) {
  if (index >= policy.rules.size()) return;
  policy.rules[index].effort = effort;
}

double newBoundary(const Policy& policy) {
  if (policy.rules.empty()) return policy.stopRemaining;
  std::vector<double> points{policy.stopRemaining, 100.0};
  for (const ModelRule& rule : policy.rules) points.push_back(rule.aboveRemaining);
  // A number that is no number has no place on the scale (and would break the sort).
  std::erase_if(points, [](double point) { return !std::isfinite(point); });
  // With a threshold of 20 and rules at 20 and 50 the points are 20, 20, 50 and 100; the widest
  // gap is 50 to 100, so the new rule goes to 75.
  std::sort(points.begin(), points.end());
  bool found = false;
  double lo = 0, hi = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double gap = points[i] - points[i - 1];
    // Strictly wider only: of equally wide gaps the lowest, met first, wins.
    if (gap >= 2 && (!found || gap > hi - lo)) {
      found = true;
      lo = points[i - 1];
      hi = points[i];
    }
  }
  if (!found) return policy.stopRemaining;
  // A gap of at least 2 keeps the rounded middle strictly inside it: 20 and 22 give 21.
  return std::floor((lo + hi) / 2);
}

void addRule(Policy& policy, const std::vector<ModelChoice>& choices) {
  if (choices.empty()) return;
  ModelRule rule;
  rule.aboveRemaining = newBoundary(policy);
  rule.model = choices.front().id;
  rule.effort = preferredEffort(choices.front().efforts);
  policy.rules.push_back(std::move(rule));
}

}  // namespace perivane::ui
