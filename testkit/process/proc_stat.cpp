/*
 * Takes a process's state, parent and processor time from /proc. procStat() parses the text of one
 * stat file, and processEnded() and childrenOf() are built on it. Each call is a snapshot: a
 * process may end right after it.
 */
#include "testkit/process/proc_stat.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "testkit/base/files.hpp"

namespace perivane::testing {

std::optional<ProcStat> procStat(pid_t pid) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name is in parentheses and may hold anything; the fields after it are plain.
  const auto close = text.rfind(')');
  // The state follows the parenthesis and one space: in "7 (a) b) S 1" the last ')' leads to "S".
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // Counted from the state (field 3): the parent is field 4, utime to cstime fields 14 to 17.
  if (values.size() < 15) return std::nullopt;
  // Times are counted in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ProcStat stat;
  // An index is the field number less 3, so field 14 is values[11].
  stat.state = values[0][0];
  stat.parent = static_cast<pid_t>(std::atol(values[1].c_str()));
  stat.userSeconds = std::stod(values[11]) / tick;
  stat.systemSeconds = std::stod(values[12]) / tick;
  stat.reapedUserSeconds = std::stod(values[13]) / tick;
  stat.reapedSystemSeconds = std::stod(values[14]) / tick;
  return stat;
}

bool processEnded(pid_t pid) {
  const auto stat = procStat(pid);
  // A zombie keeps its entry in /proc until it is reaped, so the presence of the entry does not
  // prove that it runs.
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    const auto stat = procStat(candidate);
    // A process that has gone since it was listed gives no stat and is left out.
    if (stat && stat->parent == pid) children.push_back(candidate);
  }
  ::closedir(proc);
  return children;
}

}  // namespace perivane::testing
