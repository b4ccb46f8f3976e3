#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/diagnosis.hpp"
#include "app/mode.hpp"
#include "app/self_test.hpp"
#include "claude/atspi/atspi_accessibility.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  switch (perivane::selectMode(arguments)) {
    case perivane::Mode::selfTest:
      return perivane::runSelfTest(std::cout, std::cerr);
    case perivane::Mode::diagnoseClaude: {
      perivane::claude::AtspiAccessibility accessibility;
      return perivane::runClaudeDiagnosis(accessibility, std::cout, std::cerr);
    }
    case perivane::Mode::diagnoseCodex:
      return perivane::runCodexDiagnosis(std::cout, std::cerr);
    case perivane::Mode::application:
      break;
  }
  std::fputs("트레이 애플리케이션은 이 빌드에 아직 포함되지 않았습니다\n", stderr);
  return 1;
}
