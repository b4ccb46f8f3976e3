#pragma once

// Finding processes through /proc: whether one has ended, and which ones a test's peers left.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace perivane::testing {

// True when the process has ended or is gone (a zombie awaiting its reaper counts as ended).
inline bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// The running processes of this user whose environment at start held `entry` ("NAME=value"),
// this process excepted.
inline std::vector<pid_t> processesCarrying(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* item = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream environ("/proc/" + std::string(item->d_name) + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)),
                           std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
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

}  // namespace perivane::testing
