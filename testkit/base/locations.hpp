#pragma once

// Where the build put the program and its peers, as the kit was configured.

#include <string>

namespace perivane::testing {

// The folder of the peer programs (simulators, fake tools).
const std::string& toolsDir();
// The source tree (the Claude stand-in's launcher lives there).
const std::string& sourceDir();
// The tray program itself.
const std::string& perivaneProgram();

}  // namespace perivane::testing
