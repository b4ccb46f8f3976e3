// perivane-demo: the whole job in about two minutes, on simulated applications.
//
//   perivane-demo [--headless] [--out DIR] [--records DIR] [--deadline SECONDS]
//                 [--readings-after-resume N]
//
// Starts, in a sandbox of its own (temporary home, settings and data folders, Codex home,
// session bus, accessibility bus, X server), the Codex desktop simulator with a few tasks, the
// fake `codex` tool, the Claude stand-in in Chromium and the real `perivane` with a prepared
// state file; then narrates what the program does as the usage rises to the stop threshold and
// the window resets, and photographs its window at each stage. The program's window opens on the
// user's display when there is one (the peers stay on their own X server), otherwise on a
// private X server too (--headless forces that).
//
// --out DIR        where the pictures go at the end (default: ./perivane-demo)
// --records DIR    also leave there what the system test checks: the program's state file, what
//                  the simulated applications received, the scenario, a summary
// --deadline S     give up when the job is not done S seconds after the program started
// --readings-after-resume N   watch N more readings after the resume before ending (default 1;
//                  the resumed tasks show as running from the first on)
//
// Exit status: 0 done; 1 the program did not do the job (the reason is printed); 2 bad usage or
// something missing on the machine; 3 another demo is running; 130 stopped by a signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conductor.hpp"
#include "demo_run.hpp"
#include "scenario.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"

namespace {

using namespace perivane;

volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int number) {
  stopSignal = number;
}

// One demo per user at a time: an exclusive lock on a file in the user's runtime folder. The file
// is removed when the demo ends; a demo that finds the file it locked already replaced by another
// (the previous holder removed it meanwhile) locks again.
class DemoLock {
 public:
  static std::string defaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/perivane-demo.lock";
    return "/tmp/perivane-demo-" + std::to_string(::getuid()) + ".lock";
  }

  // Nothing when another demo holds the lock; `holder` then tells its process id when known.
  static std::optional<DemoLock> acquire(const std::string& path, std::string& holder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[32] = {};
        const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (got > 0) holder.assign(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return std::nullopt;
      }
      struct stat locked {};
      struct stat named {};
      if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
          locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        const std::string pid = std::to_string(::getpid());
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
          // The number is only shown to a second demo; the lock itself holds.
        }
        return DemoLock(path, fd);
      }
      ::close(fd);
    }
    throw std::runtime_error("cannot take the lock " + path);
  }

  DemoLock(DemoLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  DemoLock& operator=(DemoLock&&) = delete;
  ~DemoLock() {
    if (fd_ < 0) return;
    // Removed while still held, so that no other demo can take the old file meanwhile.
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  DemoLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

bool executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path);
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && executable(folder + "/" + name)) return true;
  }
  return false;
}

bool accessibilityBusInstalled() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream folders(dirs != nullptr && *dirs != '\0' ? dirs
                                                             : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (std::filesystem::exists(folder + "/dbus-1/services/org.a11y.Bus.service")) return true;
  }
  return false;
}

// What the machine lacks to run the demo, named as a user would install it.
std::vector<std::string> missingRequirements() {
  std::vector<std::string> missing;
  const char* chromium = std::getenv("PERIVANE_CHROMIUM");
  const std::string browser = chromium != nullptr ? chromium : "/usr/lib/chromium/chromium";
  if (!executable(browser))
    missing.push_back("Chromium (" + browser + "; Debian package chromium)");
  if (!onPath("Xvfb")) missing.push_back("Xvfb (Debian package xvfb)");
  if (!onPath("dbus-daemon")) missing.push_back("dbus-daemon (Debian package dbus-daemon)");
  if (!accessibilityBusInstalled()) {
    missing.push_back("the accessibility bus (Debian package at-spi2-core)");
  }
  return missing;
}

// The user's display, when there is one this process can open.
std::optional<std::string> usableDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  try {
    const auto result = testing::runProcess(
        {std::string(PERIVANE_TOOLS_DIR) + "/x11-probe", "find", "Perivane", "0"}, {},
        std::chrono::seconds(10));
    if (result.exitCode == 0) return std::string(display);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

int usage(const char* message) {
  std::cerr << "perivane-demo: " << message << "\n"
            << "usage: perivane-demo [--headless] [--out DIR] [--records DIR] [--deadline SECONDS]"
               " [--readings-after-resume N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  demo::RunOptions options;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--help") {
      std::cout << "usage: perivane-demo [--headless] [--out DIR] [--records DIR] [--deadline "
                   "SECONDS] [--readings-after-resume N]\n";
      return 0;
    }
    if (flag == "--headless") {
      headless = true;
    } else if (flag == "--out" && hasValue) {
      options.out = argv[++i];
    } else if (flag == "--records" && hasValue) {
      options.records = argv[++i];
    } else if (flag == "--deadline" && hasValue) {
      options.deadline = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (flag == "--readings-after-resume" && hasValue) {
      options.readingsAfterResume = std::max(0, std::atoi(argv[++i]));
    } else {
      return usage(("unknown option " + flag).c_str());
    }
  }
  options.out = std::filesystem::absolute(options.out).string();
  if (!options.records.empty()) {
    options.records = std::filesystem::absolute(options.records).string();
  }

  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // Calls under way go on; the demo notices the signal between its steps.
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string lockPath = DemoLock::defaultPath();
  std::string holder;
  std::optional<DemoLock> lock;
  try {
    if (auto taken = DemoLock::acquire(lockPath, holder)) lock.emplace(std::move(*taken));
  } catch (const std::exception& error) {
    std::cerr << "perivane-demo: " << error.what() << "\n";
    return 2;
  }
  if (!lock) {
    std::cerr << "perivane-demo: another demo is already running"
              << (holder.empty() ? "" : " (process " + holder + ")")
              << "; only one runs at a time. Let it finish, or stop it with Ctrl+C in its "
                 "terminal. (Lock: "
              << lockPath << ")\n";
    return 3;
  }

  if (const auto missing = missingRequirements(); !missing.empty()) {
    std::cerr << "perivane-demo: this machine lacks what the demo needs:\n";
    for (const auto& item : missing) std::cerr << "  - " << item << "\n";
    std::cerr << "scripts/setup installs them; run scripts/demo, which runs it first.\n";
    return 2;
  }

  if (!headless) {
    if (auto display = usableDisplay()) options.windowDisplay = *display;
  }
  options.stopRequested = [] { return stopSignal != 0; };
  return demo::run(options, std::cout);
}
