#pragma once

// A temporary home whose ~/.local/bin/codex links to a chosen tool (the scripted fake or the
// real CLI), with HOME pointing at it for the scope; and the fake tool in such a home, playing
// one script.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/scoped_env.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/peers/codex_tool.hpp"

namespace perivane::testing {

class ToolHome {
 public:
  // An empty `tool` links the fake tool.
  explicit ToolHome(const std::string& tool = {});
  ToolHome(const ToolHome&) = delete;
  ToolHome& operator=(const ToolHome&) = delete;
  std::string binary() const { return dir_ / ".local/bin/codex"; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  ScopedEnv home_;
};

// The fake tool in a fresh home (HOME set for the scope), playing `scenario`
// (FAKE_CODEX_SCENARIO set for the scope); write() replaces the script.
class FakeCodex {
 public:
  explicit FakeCodex(nlohmann::json scenario);
  std::string record() const { return tool_.recordPath(); }
  std::vector<std::string> lines() const { return tool_.lines(); }
  int starts() const { return tool_.starts(); }
  std::vector<std::string> received() const { return tool_.received(); }
  void write(nlohmann::json scenario) { tool_.write(std::move(scenario)); }
  const std::string& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  CodexTool tool_;
  ScopedEnv scriptEnv_;
};

// True when this process has no child at all, running or unreaped. Reaps nothing that is ours to
// wait for: a child found here is already a failure.
bool noChildProcesses();

}  // namespace perivane::testing
