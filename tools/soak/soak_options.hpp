#pragma once

// What the hour-long run is told on its command line.

#include <optional>
#include <string>
#include <vector>

namespace perivane::soak {

struct SoakOptions {
  double minutes = 60;
  // One stretch: a stop, a resume, one fault and one Claude absence. Shorter stretches (with a
  // shorter rest) prove the run itself in a few minutes; they measure less.
  double periodSeconds = 600;
  // How long each sample looks for the least of each figure: more than the program's 30-second
  // pace, so that it holds a quiet moment between two cycles.
  double restSeconds = 35;
  bool keep = false;
};

// The options, or the text to print when they are wrong or help was asked for (`help` says which).
struct ParsedOptions {
  std::optional<SoakOptions> options;
  std::string message;
  bool help = false;
};
ParsedOptions parseSoakOptions(const std::vector<std::string>& arguments);

}  // namespace perivane::soak
