/*
 * Finds processes by an entry in their environment, read from /proc, and ends a given list of
 * them. endProcesses() signals them all before it waits, so they share one grace period instead of
 * adding up theirs.
 */
#include "testkit/process/leftovers.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "testkit/base/files.hpp"
#include "testkit/base/wait.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::testing {

std::vector<pid_t> processesCarrying(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* item = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    // Names in /proc that are not numbers, such as "self", turn into 0 and are skipped.
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string text = readFile("/proc/" + std::string(item->d_name) + "/environ");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      // Entries are separated by null characters and compared whole: "MARK=1" matches neither
      // "MARK=12" nor "XMARK=1".
      if (text.compare(at, end - at, entry) == 0) {
        if (!processEnded(pid)) found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

void endProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
  for (const pid_t pid : pids) ::kill(pid, SIGTERM);
  waitUntil(
      [&] {
        for (const pid_t pid : pids) {
          if (!processEnded(pid)) return false;
        }
        return true;
      },
      grace);
  for (const pid_t pid : pids) {
    // The wait may have run out of time, so each process is checked again.
    if (!processEnded(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace perivane::testing
