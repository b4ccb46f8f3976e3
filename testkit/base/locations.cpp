/*
 * Hands out paths fixed at compile time by macros, each made into a string on first use and valid
 * until the program ends.
 */
#include "testkit/base/locations.hpp"

namespace perivane::testing {

const std::string& toolsDir() {
  static const std::string path = PERIVANE_KIT_TOOLS_DIR;
  return path;
}

const std::string& sourceDir() {
  static const std::string path = PERIVANE_KIT_SOURCE_DIR;
  return path;
}

const std::string& perivaneProgram() {
  static const std::string path = PERIVANE_KIT_BINARY;
  return path;
}

}  // namespace perivane::testing
