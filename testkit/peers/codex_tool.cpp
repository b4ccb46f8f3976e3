/*
 * Links a tool into a home and keeps the JSON script that the fake one plays. Both forms of
 * answer() build a script and hand it to write(), which replaces the file as a whole. lines()
 * reads the record from disk at each call, and starts() and received() filter what it returns.
 */
#include "testkit/peers/codex_tool.hpp"

#include <filesystem>

#include "testkit/base/files.hpp"
#include "testkit/base/locations.hpp"
#include "testkit/peers/codex_answers.hpp"

namespace perivane::testing {

std::string installCodexTool(const std::string& home, const std::string& tool) {
  const std::string link = home + "/.local/bin/codex";
  std::filesystem::create_directories(home + "/.local/bin");
  // Throws if the link already exists, so a home can be given a tool only once.
  std::filesystem::create_symlink(tool.empty() ? toolsDir() + "/fake-codex" : tool, link);
  return link;
}

CodexTool::CodexTool(const std::string& home, const std::string& folder)
    : script_(folder + "/fake-codex-script.json"), record_(folder + "/fake-codex-record.txt") {
  installCodexTool(home);
  write(nlohmann::json::object());
}

void CodexTool::answer(double used, double resetsAt, const nlohmann::json& models) {
  write(answeringScript(used, resetsAt, models));
}

void CodexTool::answer(double used, double resetsAt) {
  write(answeringScript(used, resetsAt));
}

void CodexTool::write(nlohmann::json script) {
  // Set last, so that a "record" of the caller's own cannot lead the tool away from the file
  // lines() reads.
  script["record"] = record_;
  replaceFile(script_, script.dump());
}

std::vector<std::string> CodexTool::lines() const {
  return readLines(record_);
}

int CodexTool::starts() const {
  int count = 0;
  for (const auto& line : lines()) count += line == "start" ? 1 : 0;
  return count;
}

std::vector<std::string> CodexTool::received() const {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.starts_with("in ")) result.push_back(line.substr(3));
  }
  return result;
}

}  // namespace perivane::testing
