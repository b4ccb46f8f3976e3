/*
 * Reads the run's mode and its two modifiers from the argument list by exact comparison, and
 * supplies the usage and version texts.
 */
#include "app/mode.hpp"

#include <algorithm>
#include <cstring>

#include "ui/texts.hpp"

namespace perivane {
namespace {

bool holds(const std::vector<std::string>& arguments, const char* flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace

Mode selectMode(const std::vector<std::string>& arguments) {
  // The order of these tests is the precedence: "--help --diagnose" gives diagnoseCodex, whichever
  // comes first on the command line.
  if (holds(arguments, "--self-test")) return Mode::selfTest;
  if (holds(arguments, "--diagnose-claude")) return Mode::diagnoseClaude;
  if (holds(arguments, "--diagnose")) return Mode::diagnoseCodex;
  if (holds(arguments, "--help")) return Mode::help;
  if (holds(arguments, "--version")) return Mode::version;
  if (holds(arguments, "--status")) return Mode::status;
  return Mode::application;
}

bool followRequested(const std::vector<std::string>& arguments) {
  return holds(arguments, "--follow");
}

bool safeModeRequested(const std::vector<std::string>& arguments, const char* environmentValue) {
  if (holds(arguments, "--safe-mode")) return true;
  // The null test must come first, since strcmp may not be given null. "true" or "10" does not
  // turn the mode on.
  return environmentValue != nullptr && std::strcmp(environmentValue, "1") == 0;
}

std::string usageText() {
  return ui::text::kUsage;
}

std::string versionText() {
  return std::string(ui::text::kVersionPrefix) + PERIVANE_VERSION + "\n";
}

}  // namespace perivane
