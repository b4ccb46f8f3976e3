#pragma once

// A temporary home whose ~/.local/bin/codex links to a chosen tool (the scripted fake or the
// real CLI), with HOME pointing at it for the scope, and counts of what an exchange may leave.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/processes.hpp"
#include "support/test_support.hpp"

namespace perivane::codex::testing {

inline const std::string kFakeCodex = std::string(PERIVANE_TOOLS_DIR) + "/fake-codex";

class ToolHome {
 public:
  explicit ToolHome(const std::string& tool) : home_("HOME", dir_.path().c_str()) {
    std::filesystem::create_directories(dir_ / ".local/bin");
    std::filesystem::create_symlink(tool, binary());
  }
  std::string binary() const { return dir_ / ".local/bin/codex"; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  perivane::testing::TempDir dir_;
  perivane::testing::ScopedEnv home_;
};

// The fake tool in a fresh home, playing `scenario`; it records every start and received line.
class FakeCodex {
 public:
  explicit FakeCodex(nlohmann::json scenario)
      : home_(kFakeCodex), scriptEnv_("FAKE_CODEX_SCENARIO", (home_ / "scenario.json").c_str()) {
    scenario["record"] = record();
    perivane::testing::writeFile(home_ / "scenario.json", scenario.dump());
  }
  std::string record() const { return home_ / "record.txt"; }
  // The record's lines: "start", "in <line received>", "sleeper <pid>".
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  int starts() const {
    int count = 0;
    for (const auto& line : lines()) count += line == "start";
    return count;
  }
  std::vector<std::string> received() const {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      if (line.starts_with("in ")) result.push_back(line.substr(3));
    }
    return result;
  }
  const ToolHome& home() const { return home_; }

 private:
  ToolHome home_;
  perivane::testing::ScopedEnv scriptEnv_;
};

// True when this process has no child at all, running or unreaped. Reaps nothing that is
// ours to wait for: a child found here is already a failure.
inline bool noChildProcesses() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace perivane::codex::testing
