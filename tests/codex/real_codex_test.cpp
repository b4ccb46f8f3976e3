// Against the pinned real `codex` CLI (installed by scripts/setup). These must run, not skip:
// a missing tool is a failure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "codex/model_catalog.hpp"
#include "codex/usage.hpp"
#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/tool_home.hpp"
#include "testkit/process/leftovers.hpp"

namespace perivane::codex {
namespace {

const std::string kRealCodex = PERIVANE_REAL_CODEX;

class RealCodexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kRealCodex.c_str(), X_OK), 0)
        << kRealCodex << " is missing; run scripts/setup";
  }
  void TearDown() override {
    EXPECT_TRUE(testing::noChildProcesses());
    if (home_) {
      EXPECT_TRUE(perivane::testing::processesCarrying("HOME=" + home_->path()).empty());
    }
  }
  void useRealTool() { home_.emplace(kRealCodex); }

  std::optional<testing::ToolHome> home_;
  // The real tool keeps its state in the temporary home, not the user's.
  perivane::testing::ScopedEnv codexHome_{"CODEX_HOME", nullptr};
};

TEST_F(RealCodexTest, CatalogIsTheToolsModelList) {
  useRealTool();
  const auto catalog = codexCatalog();
  ASSERT_FALSE(catalog.empty());
  for (const auto& model : catalog) {
    EXPECT_FALSE(model.id.empty());
    EXPECT_FALSE(model.name.empty());
    EXPECT_FALSE(model.efforts.empty()) << model.id;
  }
  // The pinned version lists its default model first.
  EXPECT_EQ(catalog.front().id, "gpt-6.1-sol");
  const auto sol = std::find_if(catalog.begin(), catalog.end(),
                                [](const ModelChoice& m) { return m.id == "gpt-6.1-sol"; });
  ASSERT_NE(sol, catalog.end());
  EXPECT_EQ(sol->name, "GPT-6.1-Sol");
  EXPECT_EQ(sol->efforts,
            (std::vector<std::string>{"low", "medium", "high", "xhigh", "max", "ultra"}));
}

TEST_F(RealCodexTest, UsageNeedsALogin) {
  useRealTool();
  try {
    readQuota();
    ADD_FAILURE() << "the tool read usage without a login";
  } catch (const GuardError& error) {
    EXPECT_EQ(error.message(), kRequestFailed);
  }
}

}  // namespace
}  // namespace perivane::codex
