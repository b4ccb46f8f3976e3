#pragma once

// What a long-running process must not accumulate, read from /proc for this process or any other:
// open descriptors, child processes (running or ended but not reaped), threads, resident memory;
// and the processor time it and its reaped children have used.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace perivane::testing {

struct ProcessFigures {
  int descriptors = 0;
  int children = 0;
  int threads = 0;
  long residentKiB = 0;
  // What the allocator has handed out and not had back: sharper than the resident size, which
  // also holds freed memory the allocator keeps. This process's only (0 for another).
  long heapKiB = 0;
};

// 0 means this process.
ProcessFigures sampleProcess(pid_t pid = 0);
std::ostream& operator<<(std::ostream& out, const ProcessFigures& figures);

int openDescriptorCount(pid_t pid = 0);
// A field of /proc/<pid>/status ("Threads", "VmRSS"), as a number; -1 when missing.
long statusField(const std::string& name, pid_t pid = 0);

// What the process holds, by name: its descriptors' targets and its threads' names. For the
// message of a check that found more than before.
std::string describeProcess(pid_t pid = 0);

// A sample of this process once no count is above `limit`'s, or the last one after a generous
// wait: a cycle's last descriptors close, and the bus library's idle worker threads end, a moment
// after the cycle itself. What is really kept stays above the limit for good.
ProcessFigures settledSample(const ProcessFigures& limit,
                             std::chrono::seconds patience = std::chrono::seconds(30));

struct Sample {
  int cycle = 0;
  ProcessFigures figures;
  std::string held;  // describeProcess() at the time
};

// Appends the sample of `cycle`: the first as it stands, a later one once settled at or below the
// first.
void takeSample(std::vector<Sample>& samples, int cycle);

// The least of each count and of the resident size of process `pid` over `window`, sampled every
// 200 ms: a stretch longer than the program's pace holds a quiet moment between two cycles (a
// cycle holds a tool, its pipes and the threads of its exchanges for a moment).
ProcessFigures restingFigures(pid_t pid, std::chrono::milliseconds window);

// CPU time (user and system) of this process, or of its children that have been reaped.
double cpuSeconds(int who = RUSAGE_SELF);

}  // namespace perivane::testing
