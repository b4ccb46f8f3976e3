#pragma once

// A sandbox for the real program and its peers: one temporary root holding a home folder, the
// configuration, data, cache and state folders, a Codex home and a folder for temporary files,
// announced to this process, and so to every child it starts afterwards, through HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, CODEX_HOME and TMPDIR. The
// user's own files, autostart folder and settings are never reached from inside.
//
// Every process started inside inherits the variable PERIVANE_SANDBOX naming the root, however it
// was started (a bus starts its services with its own environment, a browser forks helpers), so
// that whatever is left running can be found again and stopped by process id.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/processes.hpp"
#include "support/test_support.hpp"

namespace perivane::testing {

inline constexpr const char* kSandboxVariable = "PERIVANE_SANDBOX";

// Ends each process, politely first and for sure after `grace`.
inline void endProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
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
    if (!processEnded(pid)) ::kill(pid, SIGKILL);
  }
}

class Sandbox {
 public:
  Sandbox() {
    for (const char* folder : {"home", "config", "data", "cache", "state", "codex", "tmp"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    // Reaching the user's display needs its authority file, which is looked for in the home
    // folder when the variable is not set; the file is only read.
    if (const char* home = std::getenv("HOME"); home != nullptr && !std::getenv("XAUTHORITY")) {
      const std::string authority = std::string(home) + "/.Xauthority";
      if (::access(authority.c_str(), R_OK) == 0) set("XAUTHORITY", authority.c_str());
    }
    set(kSandboxVariable, root().c_str());
    set("HOME", (root_ / "home").c_str());
    set("XDG_CONFIG_HOME", (root_ / "config").c_str());
    set("XDG_DATA_HOME", (root_ / "data").c_str());
    set("XDG_CACHE_HOME", (root_ / "cache").c_str());
    set("XDG_STATE_HOME", (root_ / "state").c_str());
    set("CODEX_HOME", (root_ / "codex").c_str());
    set("TMPDIR", (root_ / "tmp").c_str());
    // What would lead out of the sandbox, or make the program act unlike a plain launch.
    for (const char* name : {"WAYLAND_DISPLAY", "PERIVANE_SAFE_MODE", "DESKTOP_STARTUP_ID",
                             "XDG_ACTIVATION_TOKEN", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"}) {
      set(name, nullptr);
    }
  }
  ~Sandbox() {
    // Whatever an orderly stop missed is ended before its files go.
    endProcesses(processes(), std::chrono::seconds(5));
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_.path(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  std::string home() const { return root_ / "home"; }
  std::string codexHome() const { return root_ / "codex"; }
  // The program's folder and its state file, as it finds them through XDG_DATA_HOME.
  std::string dataFolder() const { return root_ / "data/Perivane"; }
  std::string stateFile() const { return dataFolder() + "/state.json"; }
  // The entry every process started inside carries.
  std::string tag() const { return std::string(kSandboxVariable) + "=" + root(); }
  // Processes started inside that still run.
  std::vector<pid_t> processes() const { return processesCarrying(tag()); }

 private:
  void set(const char* name, const char* value) {
    variables_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  TempDir root_;
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace perivane::testing
