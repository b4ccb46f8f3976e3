#pragma once

#include <string>
#include <vector>

#include "core/uuid.hpp"

namespace perivane {

// One usage tier: while more than aboveRemaining percent of the 5-hour window remains, use model
// with effort (an empty effort names none).
struct ModelRule {
  Uuid id = Uuid::random();
  double aboveRemaining = 0;
  std::string model;
  std::string effort;

  // The preset tiers, built once per run so that every use sees the same two ids.
  static const std::vector<ModelRule>& defaults();

  bool operator==(const ModelRule&) const = default;
};

}  // namespace perivane
