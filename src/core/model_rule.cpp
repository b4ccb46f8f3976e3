#include "core/model_rule.hpp"

namespace perivane {

const std::vector<ModelRule>& ModelRule::defaults() {
  static const std::vector<ModelRule> rules{
      ModelRule{Uuid::random(), 50.0, "gpt-6.1-sol", "high"},
      ModelRule{Uuid::random(), 20.0, "gpt-6-luna", "high"},
  };
  return rules;
}

}  // namespace perivane
