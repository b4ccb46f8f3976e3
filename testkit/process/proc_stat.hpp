#pragma once

// /proc/<pid>/stat read once, for this process or any other.

#include <sys/types.h>

#include <optional>
#include <vector>

namespace perivane::testing {

struct ProcStat {
  char state = '?';  // R, S, D, Z, X, T...
  pid_t parent = 0;
  // Processor time in seconds: the process's own (user, system) and that of the children it has
  // reaped.
  double userSeconds = 0;
  double systemSeconds = 0;
  double reapedUserSeconds = 0;
  double reapedSystemSeconds = 0;
};

// Nothing once the process is gone.
std::optional<ProcStat> procStat(pid_t pid);

// True when the process has ended or is gone (a zombie awaiting its reaper counts as ended).
bool processEnded(pid_t pid);

// The processes whose parent is `pid`, zombies included.
std::vector<pid_t> childrenOf(pid_t pid);

}  // namespace perivane::testing
