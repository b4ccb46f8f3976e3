#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/model_choice.hpp"
#include "core/policy.hpp"

namespace perivane::ui {

// What the panel's controls do to a policy, before the engine validates and stores it. A change
// that names a rule by a position the list no longer has does nothing.

// Rounds to the nearest whole number, halves away from zero (33.5 gives 34, -0.5 gives -1);
// never gives a negative zero ("-0" gives 0).
double roundHalfAway(double value);

// The threshold slider: the stop threshold becomes `value` rounded, and every rule that sat
// exactly on the old threshold moves with it, so the lowest tier stays on the threshold.
void moveThreshold(Policy& policy, double value);

// The boundary field of rule `index`: the entered number, rounded.
void setBoundary(Policy& policy, std::size_t index, double value);

void removeRule(Policy& policy, std::size_t index);

// The effort a newly chosen model gets: "high" when it offers it, else its first, else none.
std::string preferredEffort(const std::vector<std::string>& efforts);

// The model picker of rule `index`: the model and, in the same change, the effort that the
// model's catalog entry prefers (none when the catalog does not know the model).
void chooseModel(Policy& policy, std::size_t index, const std::string& model,
                 const std::vector<ModelChoice>& choices);

void chooseEffort(Policy& policy, std::size_t index, const std::string& effort);

// Where a new rule goes: the middle (rounded down) of the widest gap of at least 2 between the
// stop threshold, 100 and the existing boundaries, the lowest of equally wide gaps; the stop
// threshold itself when the policy has no rule yet or no such gap exists.
double newBoundary(const Policy& policy);

// Appends a rule at newBoundary() with the first choice's model and preferred effort. Does
// nothing when the catalog is empty.
void addRule(Policy& policy, const std::vector<ModelChoice>& choices);

}  // namespace perivane::ui
