// perivane-soak: the hour-long run (scripts/soak-hour). Exits 0 when nothing grew, 1 when a
// figure grew or the run failed, 2 on wrong options.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "soak_options.hpp"
#include "soak_run.hpp"

int main(int argc, char** argv) {
  const auto parsed =
      perivane::soak::parseSoakOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.help ? stdout : stderr);
    return parsed.help ? 0 : 2;
  }
  try {
    return perivane::soak::runSoak(*parsed.options) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "perivane-soak: %s\n", error.what());
    return 1;
  }
}
