#include "core/policy.hpp"

#include <gtest/gtest.h>

#include "core/guard_error.hpp"

namespace perivane {
namespace {

TEST(PolicyTest, PresetTiersAreBuiltOnce) {
  EXPECT_EQ(ModelRule::defaults(), ModelRule::defaults());
  EXPECT_EQ(Policy::codex().rules, Policy::codex().rules);
}

}  // namespace
}  // namespace perivane
