#pragma once

namespace perivane {

// The environment a child process of the program starts with: the program's own without the
// tokens of its own launch (a child that found them could take the focus that the desktop gave
// this program's window).
//
// The program fixes it once, first thing in main() and before any thread starts, so that a child
// never inherits what changed later and a spawn never reads the live environment while another
// thread changes it. Without that call (tests and tools, which set variables between cases) each
// call takes the environment as it is then.
void fixChildEnvironment();
// Valid until the next call on the same thread.
char* const* childEnvironment();

}  // namespace perivane
