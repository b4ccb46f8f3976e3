#include "codex/codex_home.hpp"

#include <cstdlib>

#include "core/home.hpp"

namespace perivane::codex {

std::string computeCodexHome() {
  if (const char* home = std::getenv("CODEX_HOME")) return home;
  const auto home = homeDirectory();
  // With no home at all there is no Codex home either; the empty path fails to list.
  if (!home) return {};
  return *home + "/.codex";
}

const std::string& codexHome() {
  // A function-local static is initialised exactly once even when threads race to it.
  static const std::string home = computeCodexHome();
  return home;
}

}  // namespace perivane::codex
