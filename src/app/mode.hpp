#pragma once

#include <string>
#include <vector>

namespace perivane {

enum class Mode { selfTest, diagnoseClaude, diagnoseCodex, help, version, status, application };

// Picks the one mode of this run from the whole argument list (the program path included): a
// switch counts only as a whole element equal to it byte for byte, wherever it stands; every
// other argument is ignored. "--self-test", "--diagnose-claude" and "--diagnose" win over
// "--help" (the usage), then "--version", then "--status", which asks the running instance for
// its state.
Mode selectMode(const std::vector<std::string>& arguments);

// `--status` goes on printing every change: "--follow" anywhere in the list.
bool followRequested(const std::vector<std::string>& arguments);

// What "--help" and "--version" print on standard output (each ends in a newline).
std::string usageText();
std::string versionText();

// Read-only mode: "--safe-mode" anywhere in the list, or PERIVANE_SAFE_MODE exactly "1".
bool safeModeRequested(const std::vector<std::string>& arguments, const char* environmentValue);

}  // namespace perivane
