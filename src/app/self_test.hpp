#pragma once

#include <ostream>

namespace perivane {

// The built-in checks of the quota arithmetic, the usage parsers, the tier policy, the
// preferences migration and the Claude task discovery, on fixed inputs. Touches no application,
// socket, process or file. Returns the exit status: 0 when every check holds, 1 at the first
// that does not ("FAIL: " on `err`), 2 when an operation under test fails where a value is needed
// (its description on `err`, no "FAIL: " line).
int runSelfTest(std::ostream& out, std::ostream& err);

}  // namespace perivane
