#include "soak_options.hpp"

#include <cstdlib>

namespace perivane::soak {
namespace {

const char* const kUsage =
    "usage: perivane-soak [--minutes 60] [--period 600] [--rest 35] [--keep]\n"
    "Runs the built program at its own 30-second pace against the peers of the tests and\n"
    "measures what it holds. --period shortens each stretch (stop, resume, fault, Claude away)\n"
    "and --rest each sample, for a short proof run (e.g. --minutes 2 --period 36 --rest 8).\n"
    "--keep keeps the sandbox folder.\n";

std::optional<double> positive(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(value > 0)) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parseSoakOptions(const std::vector<std::string>& arguments) {
  SoakOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {std::nullopt, kUsage, true};
    if (argument == "--keep") {
      options.keep = true;
      continue;
    }
    double* target = argument == "--minutes"  ? &options.minutes
                     : argument == "--period" ? &options.periodSeconds
                     : argument == "--rest"   ? &options.restSeconds
                                              : nullptr;
    if (target == nullptr) return {std::nullopt, "unknown option " + argument + "\n" + kUsage};
    const auto value = i + 1 < arguments.size() ? positive(arguments[i + 1]) : std::nullopt;
    if (!value) return {std::nullopt, argument + " takes a positive number\n" + kUsage};
    *target = *value;
    ++i;
  }
  return {options, {}};
}

}  // namespace perivane::soak
