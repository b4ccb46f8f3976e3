/*
 * Samples what a process holds, mostly from /proc, and the CPU time from `getrusage`.
 * `sampleProcess` takes one reading; `settledSample` repeats it until the counts are down to a
 * limit or time runs out, and `restingFigures` repeats it to keep the lowest values. `takeSample`
 * builds a series in the caller's vector, whose first entry is the limit for the later ones.
 */
#include "testkit/figures/process_figures.hpp"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/process/proc_stat.hpp"

namespace perivane::testing {
namespace {

std::string procFolder(pid_t pid) {
  return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

}  // namespace

int openDescriptorCount(pid_t pid) {
  int count = 0;
  // A folder that cannot be opened, as when the process has gone, gives 0 rather than an error.
  if (DIR* dir = ::opendir((procFolder(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    if (pid == 0) --count;  // the listing's own descriptor
  }
  return count;
}

long statusField(const std::string& name, pid_t pid) {
  std::ifstream status(procFolder(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon makes the whole field name match. `atol` skips the blanks and stops at the unit,
    // so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

ProcessFigures sampleProcess(pid_t pid) {
  ProcessFigures figures;
  figures.descriptors = openDescriptorCount(pid);
  figures.children = static_cast<int>(childrenOf(pid == 0 ? ::getpid() : pid).size());
  figures.threads = static_cast<int>(statusField("Threads", pid));
  figures.residentKiB = statusField("VmRSS", pid);
  if (pid == 0) {
    const struct mallinfo2 heap = ::mallinfo2();
    // `uordblks` leaves out the large blocks that are mapped on their own, so `hblkhd` is added.
    // Both are in bytes: 3145728 in all gives 3072 KiB.
    figures.heapKiB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  }
  return figures;
}

std::ostream& operator<<(std::ostream& out, const ProcessFigures& figures) {
  return out << figures.descriptors << " descriptors, " << figures.children << " children, "
             << figures.threads << " threads, " << figures.residentKiB << " KiB resident ("
             << figures.heapKiB << " KiB heap in use)";
}

std::string describeProcess(pid_t pid) {
  const std::string folder = procFolder(pid);
  std::ostringstream text;
  text << "descriptors:";
  if (DIR* dir = ::opendir((folder + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string path = folder + "/fd/" + entry->d_name;
      // A descriptor closed since it was listed has no target and is left out. `readlink` writes
      // no terminator, hence the zeroed buffer and the byte held back; a target is cut at 255
      // bytes.
      if (::readlink(path.c_str(), target, sizeof target - 1) < 0) continue;
      text << " " << entry->d_name << "=" << target;
    }
    ::closedir(dir);
  }
  text << "; threads:";
  if (DIR* dir = ::opendir((folder + "/task").c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(folder + "/task/" + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      text << " " << name;
    }
    ::closedir(dir);
  }
  return text.str();
}

ProcessFigures settledSample(const ProcessFigures& limit, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const ProcessFigures figures = sampleProcess();
    // Only the three counts decide; the memory figures are returned but not waited for.
    const bool settled = figures.descriptors <= limit.descriptors &&
                         figures.children <= limit.children && figures.threads <= limit.threads;
    if (settled || std::chrono::steady_clock::now() > deadline) return figures;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void takeSample(std::vector<Sample>& samples, int cycle) {
  const ProcessFigures figures =
      samples.empty() ? sampleProcess() : settledSample(samples.front().figures);
  samples.push_back({cycle, figures, describeProcess()});
}

ProcessFigures restingFigures(pid_t pid, std::chrono::milliseconds window) {
  ProcessFigures least = sampleProcess(pid);
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProcessFigures now = sampleProcess(pid);
    // Each figure has its own minimum, so the result may match no single moment: 12 descriptors
    // with 3 children, then 9 with 4, gives 9 and 3. `heapKiB` keeps the first sample's value.
    least.descriptors = std::min(least.descriptors, now.descriptors);
    least.children = std::min(least.children, now.children);
    least.threads = std::min(least.threads, now.threads);
    least.residentKiB = std::min(least.residentKiB, now.residentKiB);
  }
  return least;
}

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  // Microseconds are added before scaling and may pass one second: 1 s 700000 µs user and 0 s
  // 600000 µs system give 2.3.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace perivane::testing
