#pragma once

// One home for the program and its peers: a temporary root holding a home folder, the
// configuration, data, cache and state folders, a Codex home and a folder for temporary files,
// given to a child through HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
// CODEX_HOME and TMPDIR. The user's own files, autostart folder and settings are never reached
// from inside.
//
// Every process started with its environment carries a mark naming the root, however it was
// started afterwards (a bus starts its services with its own environment, a browser forks
// helpers), so that whatever is left running can be found again and stopped by process id.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/temp_dir.hpp"
#include "testkit/process/child.hpp"

namespace perivane::testing {

inline constexpr const char* kSandboxVariable = "PERIVANE_SANDBOX";

class ProgramHome {
 public:
  struct Options {
    // The variable that marks every process started here.
    std::string mark = kSandboxVariable;
    // Where XDG_DATA_HOME points, when not inside the root (another file system).
    std::optional<std::string> dataHome;
    // The Codex home, below the root.
    std::string codexHome = "codex";
    // A runtime folder of its own (XDG_RUNTIME_DIR), owner-only.
    bool runtime = false;
  };

  ProgramHome() : ProgramHome(Options{}) {}
  explicit ProgramHome(Options options);
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

  const std::string& root() const { return root_.path(); }
  // Leaves the folders in place at the end.
  void keep() { root_.keep(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  std::string home() const { return root_ / "home"; }
  std::string codexHome() const { return root_ / options_.codexHome; }
  const std::string& dataHome() const { return dataHome_; }
  // The program's folder and its state file, as it finds them through XDG_DATA_HOME.
  std::string dataFolder() const { return dataHome_ + "/Perivane"; }
  std::string stateFile() const { return dataFolder() + "/state.json"; }
  void writeState(const nlohmann::json& state) const;
  // The state file as the program last wrote it; null while it is missing or unreadable.
  nlohmann::json readState() const;

  // What a child started here gets on top of this process's environment: the folders, the mark,
  // and nothing that would lead out of the home or make the program act unlike a plain launch.
  Environment environment() const;

  // The entry every process started here carries, and those that still run.
  std::string tag() const { return options_.mark + "=" + root(); }
  std::vector<pid_t> processes() const;
  // Ends whatever still carries the mark, politely first.
  void endLeftovers(std::chrono::milliseconds grace) const;

 private:
  TempDir root_;
  Options options_;
  std::string dataHome_;
};

}  // namespace perivane::testing
