/*
 * Picks one mode from the arguments and hands control to it, passing its result back as the exit
 * status. The desktop application is what remains when no other mode was asked for.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/diagnosis.hpp"
#include "app/mode.hpp"
#include "app/self_test.hpp"
#include "app/shell/application.hpp"
#include "app/shell/status_query.hpp"
#include "claude/atspi/atspi_accessibility.hpp"
#include "core/child_environment.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, and before the desktop's launch tokens can change.
  perivane::fixChildEnvironment();
  const std::vector<std::string> arguments(argv, argv + argc);
  switch (perivane::selectMode(arguments)) {
    case perivane::Mode::selfTest:
      return perivane::runSelfTest(std::cout, std::cerr);
    // The braces are required: later case labels may not jump past the initialization of
    // accessibility.
    case perivane::Mode::diagnoseClaude: {
      perivane::claude::AtspiAccessibility accessibility;
      return perivane::runClaudeDiagnosis(accessibility, std::cout, std::cerr);
    }
    case perivane::Mode::diagnoseCodex:
      return perivane::runCodexDiagnosis(std::cout, std::cerr);
    case perivane::Mode::help:
      std::cout << perivane::usageText() << std::flush;
      return 0;
    case perivane::Mode::version:
      std::cout << perivane::versionText() << std::flush;
      return 0;
    case perivane::Mode::status:
      return perivane::app::runStatusQuery(argc, argv);
    case perivane::Mode::application:
      break;
  }
  // Reached through the break above alone. getenv may give null here, which safeModeRequested
  // accepts.
  return perivane::app::runApplication(
      argc, argv, perivane::safeModeRequested(arguments, std::getenv("PERIVANE_SAFE_MODE")));
}
