#pragma once

// The real tray program (its crash-test build, perivane-crashpoints) in a home of its own, with
// the Codex desktop simulator and the fake `codex` tool as its peers, started, killed and started
// again by a harness that watches what the program announces and what the peers received.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/file_system.hpp"
#include "core/preferences.hpp"
#include "core/state_file.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/home/program_home.hpp"
#include "testkit/peers/codex_answers.hpp"
#include "testkit/peers/codex_peer.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/proc_stat.hpp"

namespace perivane::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kCrashpoints = PERIVANE_CRASHPOINTS_BINARY;
// Generous: the machine is shared, and nothing here is a measurement.
inline constexpr auto kDeadline = 90s;

inline double wallClock() {
  return systemClock().now().unixSeconds;
}

inline json codexModels() {
  return json::array({codexModel("gpt-6.1-sol", "Sol"), codexModel("gpt-6-luna", "Luna")});
}

// One home for the program and its peers. `dataFolder` is where XDG_DATA_HOME points; the
// program keeps its files in dataFolder/Perivane.
class CrashWorld {
 public:
  explicit CrashWorld(std::optional<std::string> dataFolder = std::nullopt)
      : home_(ProgramHome::Options{.mark = kSandboxVariable,
                                   .dataHome = std::move(dataFolder),
                                   .codexHome = "codex",
                                   .runtime = false}),
        codex_(home_) {}
  ~CrashWorld() { program_.reset(); }
  CrashWorld(const CrashWorld&) = delete;
  CrashWorld& operator=(const CrashWorld&) = delete;

  CodexDesktopSim& sim() { return codex_.desktop(); }
  // Where the program keeps its files, as this process sees them.
  std::string folder() const { return view_ + home_.dataFolder(); }
  const std::string& dataFolder() const { return home_.dataHome(); }
  // The program is started through `wrapper` (its arguments come first, the program last).
  void wrapWith(std::vector<std::string> wrapper) { wrapper_ = std::move(wrapper); }
  // The program's files are read through `prefix` (a mount namespace of the program's own is
  // seen through /proc/PID/root).
  void viewThrough(std::string prefix) { view_ = std::move(prefix); }
  std::string stateFile() const { return folder() + "/" + kStateFileName; }
  const std::string& root() const { return home_.root(); }

  // The fake tool answers every usage read with these figures from its next run on.
  void usage(double used, double resetsAt) { codex_.tool().answer(used, resetsAt, codexModels()); }

  void writeState(const Preferences& prefs) { writeStateFile(posixFileSystem(), folder(), prefs); }
  void writeCatalogs(const Catalogs& catalogs) {
    writeCatalogFile(posixFileSystem(), folder(), catalogs);
  }
  // The state file as it is on disk now; nothing while it is missing or unreadable.
  std::optional<Preferences> readState() const {
    return readStateFile(posixFileSystem(), folder(), systemClock().now());
  }

  // The program's environment here; `crashAt` names the point where it stops itself.
  Environment environment(const std::string& crashAt = {}) const {
    Environment environment = home_.environment();
    environment.merge(codex_.environment());
    environment.insert_or_assign("QT_QPA_PLATFORM", "offscreen");
    // No session bus and no accessibility bus: the program runs as a lone instance, and its
    // Claude turn fails at once.
    environment.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus"));
    environment.insert_or_assign("AT_SPI_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus"));
    environment.insert_or_assign("DISPLAY", kUnset);
    environment.insert_or_assign("PERIVANE_TEST_EVENTS", home_ / "events.txt");
    environment.insert_or_assign("PERIVANE_TEST_REFRESH_SECONDS", "0.5");
    environment.insert_or_assign("PERIVANE_CRASH_AT", crashAt.empty() ? kUnset : crashAt);
    return environment;
  }

  // Starts the program; `crashAt` names the point where it stops itself to be killed.
  void launch(const std::string& crashAt = {},
              const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> environment = this->environment(crashAt);
    for (const auto& [name, value] : changes) environment[name] = value;
    program_.reset();
    launchedAt_ = events().size();
    std::vector<std::string> arguments = wrapper_;
    arguments.push_back(kCrashpoints);
    program_ = std::make_unique<Child>(
        arguments, lineOptions(environment, home_ / ("perivane-" + std::to_string(launches_++))));
  }
  // Lets a save held at a "hold:" point go on.
  void release() { writeFile(home_ / "events.txt.release", ""); }
  Child* program() { return program_.get(); }
  // What the program wrote to standard error, in all its runs.
  std::string programErrors() const {
    std::string text;
    for (int i = 0; i < launches_; ++i) text += readFile(home_ / ("perivane-" + std::to_string(i)));
    return text;
  }
  int launches() const { return launches_; }

  // Kills the program at once, as a crash would, and reaps it.
  void kill() {
    if (!program_) return;
    program_->signal(SIGKILL);
    program_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
    program_.reset();
  }
  // Ends the program as a session's end would, and reaps it.
  void stop() { program_.reset(); }
  // Until the program stands stopped: it announces a crash point just before it stops itself
  // there. False when it is gone or never stops.
  bool waitUntilStopped() {
    if (!program_) return false;
    const pid_t pid = program_->pid();
    return waitUntil(
        [&] {
          const std::optional<ProcStat> stat = procStat(pid);
          return !stat || stat->state == 'T' || stat->state == 't';
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
  }

  // Asks the program to end (SIGTERM) where it stands, lets a stopped one go on, and reaps it;
  // its exit status.
  std::optional<int> terminate() {
    if (!program_) return std::nullopt;
    program_->signal(SIGTERM);
    program_->signal(SIGCONT);
    const auto status =
        program_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
    program_.reset();
    return status;
  }

  // What the program announced so far, one line each, across all its runs.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(home_ / "events.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The ends of refreshes announced since event line `from`.
  int idlesSince(std::size_t from) const {
    const auto lines = events();
    int count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) count += lines[i] == "idle" ? 1 : 0;
    return count;
  }
  std::size_t launchedAt() const { return launchedAt_; }
  // What the program announced and wrote to standard error, for a failure's message.
  std::string report() const {
    std::string text = "\nannounced:\n";
    for (const auto& line : events()) {
      if (line != "idle") text += "  " + line + "\n";
    }
    return text + "standard error:\n" + programErrors();
  }
  // The state of record `id` as the program last announced it since event line `from`.
  std::optional<std::string> announcedRecord(const std::string& id, std::size_t from) const {
    const auto lines = events();
    const std::string prefix = "record " + id + " ";
    std::optional<std::string> state;
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) state = lines[i].substr(prefix.size());
    }
    return state;
  }
  bool announced(const std::string& line, std::size_t from = 0) const {
    const auto lines = events();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i] == line) return true;
    }
    return false;
  }
  bool announcedContaining(const std::string& text, std::size_t from = 0) const {
    const auto lines = events();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return true;
    }
    return false;
  }

  // How many requests of `method` each conversation received.
  std::map<std::string, int> requests(const std::string& method) {
    return sim().requestsPerConversation(method);
  }
  bool running(const std::string& id) { return sim().conversationRunning(id); }

 private:
  ProgramHome home_;
  CodexPeer codex_;
  std::vector<std::string> wrapper_;
  std::string view_;
  std::unique_ptr<Child> program_;
  std::size_t launchedAt_ = 0;
  int launches_ = 0;
};

}  // namespace perivane::testing
