#include <cstdio>
#include <string>
#include <vector>

#include "app/mode.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  switch (perivane::selectMode(arguments)) {
    case perivane::Mode::selfTest:
    case perivane::Mode::diagnoseClaude:
    case perivane::Mode::diagnoseCodex:
    case perivane::Mode::application:
      break;
  }
  std::fputs("이 실행 모드는 아직 준비되지 않았습니다\n", stderr);
  return 1;
}
