#pragma once

#include <sys/types.h>

namespace perivane {

// The process groups of the program's children that are alive now, so that a program that must
// end at once (its main thread or worker stuck past the end's deadline) still takes them along.
// Each child leads a group of its own. Thread-safe; not for signal handlers.
void registerChildGroup(pid_t group);
void unregisterChildGroup(pid_t group);
// Kills every registered group (SIGKILL) and reaps the leaders, waiting at most `seconds` in
// all; what they started is reaped by whoever inherits it once this process has ended.
void killChildGroups(double seconds);

}  // namespace perivane
