#pragma once

// The fake `codex` tool (tools/fake_codex) installed as ~/.local/bin/codex of a home, where the
// program looks for the tool, playing a script that may change while the program runs: every run
// of the tool reads the script afresh, and the script is replaced at once, never seen
// half-written. Every run and every line the tool received go to its record.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/process/child.hpp"

namespace perivane::testing {

// Links <home>/.local/bin/codex to `tool` (the fake tool unless told); returns the link.
std::string installCodexTool(const std::string& home, const std::string& tool = {});

class CodexTool {
 public:
  // The script and the record live in `folder`.
  CodexTool(const std::string& home, const std::string& folder);

  // What a child needs to find the script (FAKE_CODEX_SCENARIO).
  Environment environment() const { return {{"FAKE_CODEX_SCENARIO", script_}}; }
  const std::string& scriptPath() const { return script_; }

  // The tool answers usage and model-list requests at once, with these values.
  void answer(double used, double resetsAt, const nlohmann::json& models);
  void answer(double used, double resetsAt);
  // Any script (see tools/fake_codex); the record is added.
  void write(nlohmann::json script);

  const std::string& recordPath() const { return record_; }
  // The record's lines: "start" for every run, "in <line>" for every line received, "sleeper
  // <pid>".
  std::vector<std::string> lines() const;
  int starts() const;
  std::vector<std::string> received() const;

 private:
  std::string script_;
  std::string record_;
};

}  // namespace perivane::testing
