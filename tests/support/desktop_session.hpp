#pragma once

// A private desktop for tests: its own runtime folder, an X server (Xvfb, on a display it picks
// itself) and a session bus, announced to this process and its children through the usual
// variables. Everything started here is stopped by process id on destruction.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace perivane::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv with `passFd` (if any) as descriptor 3, in its own process group when asked.
  ChildProcess(const std::vector<std::string>& argv, int passFd, bool ownGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(devnull);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    group_ = ownGroup;
  }
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), group_(o.group_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    stop();
    pid_ = o.pid_;
    group_ = o.group_;
    o.pid_ = -1;
    return *this;
  }
  ~ChildProcess() { stop(); }
  pid_t pid() const { return pid_; }

  void signal(int sig) const {
    if (pid_ > 0) ::kill(group_ ? -pid_ : pid_, sig);
  }
  // Terminates and reaps, politely first; bounded.
  void stop() {
    if (pid_ <= 0) return;
    signal(SIGCONT);
    signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        signal(SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (group_) ::kill(-pid_, SIGKILL);  // stragglers of the group (browser helpers)
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool group_ = false;
};

// Reads one line a child writes to a pipe, within a deadline.
inline std::string readLine(int fd, std::chrono::milliseconds deadline) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("child did not report in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("child closed its report pipe");
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// The configuration of a private dbus-daemon of `type` ("session" or "system") listening on
// `socketPath`, where anything may own any name and send anywhere.
inline std::string privateBusConfig(const std::string& type, const std::string& socketPath) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>" +
         type + "</type><listen>unix:path=" + socketPath +
         "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An X server (Xvfb) of its own, on a display it picks itself, apart from any session's: for a
// program's windows that must not share a display with the peers'. Stopped on destruction.
class XServer {
 public:
  explicit XServer(bool ownGroup = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    process_ = ChildProcess(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"},
        fds[1], ownGroup);
    ::close(fds[1]);
    try {
      // Built in a local first, as below (-Wrestrict at -O3).
      std::string display = ":";
      display += readLine(fds[0], std::chrono::seconds(10));
      display_ = std::move(display);
    } catch (...) {
      ::close(fds[0]);
      throw;
    }
    ::close(fds[0]);
  }
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_.pid(); }

 private:
  ChildProcess process_;
  std::string display_;
};

class DesktopSession {
 public:
  struct Options {
    // Start Xvfb; without it there is no display at all.
    bool display = true;
    // Let the bus start the services installed on the machine when they are called (the
    // accessibility bus needs this). Without it only the programs a test starts are on the bus.
    bool busActivation = true;
    // Start the X server and the bus in process groups of their own: a Ctrl+C typed at the
    // terminal then reaches only the program that started them, which stops them in order
    // (services the bus started are found through the bus, which must still be there).
    bool ownGroups = false;
    // The X screen, as Xvfb takes it: width x height x depth.
    std::string screen = "1280x1024x24";
  };

  DesktopSession() : DesktopSession(Options{}) {}
  explicit DesktopSession(Options options)
      : runtimeEnv_("XDG_RUNTIME_DIR", runtime_.path().c_str()),
        gsettingsEnv_("GSETTINGS_BACKEND", "memory"),
        displayEnv_("DISPLAY", nullptr),
        busEnv_("DBUS_SESSION_BUS_ADDRESS", nullptr),
        atBusEnv_("AT_SPI_BUS_ADDRESS", nullptr) {
    ::chmod(runtime_.path().c_str(), 0700);
    if (options.display) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      // Without -noreset the server resets whenever its last client leaves, and a program
      // started in that moment cannot connect.
      xvfb_ = ChildProcess({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen",
                            "0", options.screen},
                           fds[1], options.ownGroups);
      ::close(fds[1]);
      // Built in a local and appended rather than prefixed: GCC 12 at -O3 takes ":" + a
      // temporary, or a literal assigned to a member, for an overlapping copy (-Wrestrict).
      std::string display = ":";
      display += readLine(fds[0], std::chrono::seconds(10));
      display_ = std::move(display);
      ::close(fds[0]);
      ::setenv("DISPLAY", display_.c_str(), 1);
    }
    std::vector<std::string> bus{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3"};
    if (options.busActivation) {
      bus.push_back("--session");
      bus.push_back("--address=unix:path=" + runtime_.path() + "/bus");
    } else {
      const std::string config = runtime_.path() + "/bus.conf";
      writeFile(config, privateBusConfig("session", runtime_.path() + "/bus"));
      bus.push_back("--config-file=" + config);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    bus_ = ChildProcess(bus, fds[1], options.ownGroups);
    ::close(fds[1]);
    address_ = readLine(fds[0], std::chrono::seconds(10));
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  virtual ~DesktopSession() {
    bus_.stop();
    xvfb_.stop();
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& runtime() const { return runtime_.path(); }
  const std::string& address() const { return address_; }
  const std::string& display() const { return display_; }

 protected:
  void stopBus() { bus_.stop(); }

 private:
  TempDir runtime_;
  ScopedEnv runtimeEnv_, gsettingsEnv_, displayEnv_, busEnv_, atBusEnv_;
  ChildProcess xvfb_, bus_;
  std::string address_;
  std::string display_;
};

}  // namespace perivane::testing
