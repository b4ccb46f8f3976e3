#pragma once

// A child process a test talks to line by line: its standard input and output are pipes, its
// standard error goes to a file the test can read, the environment is this process's with
// changes. Stopped by process id (politely, then for sure) and reaped on destruction.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/spawn_strings.hpp"
#include "support/test_support.hpp"

namespace perivane::testing {

class LineProcess {
 public:
  // `environment` entries replace or add variables; a value of "\x01unset" removes one.
  // `ownGroup` starts it in a process group of its own, out of reach of the terminal's Ctrl+C.
  LineProcess(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment, const std::string& errorFile,
              bool ownGroup = false)
      : errorFile_(errorFile) {
    SpawnStrings strings(arguments, environment);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int spawned = ::posix_spawn(&pid_, strings.argv()[0], &actions, &attributes,
                                      strings.argv(), strings.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + arguments.at(0));
    }
  }
  ~LineProcess() {
    stop();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("child does not read its input");
    }
  }
  // `idle` runs between short waits: a test whose own event loop must keep serving (the child
  // may be calling back into the test process) passes it.
  std::string readLine(std::chrono::milliseconds deadline,
                       const std::function<void()>& idle = nullptr) {
    // Lines may arrive several at a time; keep what follows the first.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("child did not answer in time");
      if (idle) idle();
      pollfd p{output_, POLLIN, 0};
      const int wait =
          idle ? std::min<int>(10, static_cast<int>(left.count())) : static_cast<int>(left.count());
      if (::poll(&p, 1, wait) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("child closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t end_of_line = buffer_.find('\n');
    std::string line = buffer_.substr(0, end_of_line);
    buffer_.erase(0, end_of_line + 1);
    return line;
  }
  std::string errors() const { return readFile(errorFile_); }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // The exit status once the process has ended within the deadline (reaped then); -1 for a
  // death by signal; nothing when it still runs.
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }
  void stop() {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    if (!wait(std::chrono::seconds(30))) {
      signal(SIGKILL);
      wait(std::chrono::seconds(30));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::string errorFile_;
};

}  // namespace perivane::testing
