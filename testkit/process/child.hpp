#pragma once

// One child process as the harness starts it: an argument vector, this process's environment with
// changes laid over it, each standard stream (and descriptor 3, where a peer reports its display
// or bus address) sent nowhere, inherited, to a pipe or to a file, optionally in a process group
// of its own. Stopped by process id, politely first and for sure after a grace period, and always
// reaped.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace perivane::testing {

// A value in an environment overlay that removes the variable instead.
inline constexpr const char* kUnset = "\x01unset";
using Environment = std::map<std::string, std::string>;

// Where one of the child's descriptors goes.
struct Stream {
  enum class Kind { null, inherit, pipe, file };
  Kind kind = Kind::null;
  std::string path;  // the file, appended to (or read from, for standard input)

  static Stream none() { return {}; }
  static Stream inherit() { return {Kind::inherit, {}}; }
  static Stream pipe() { return {Kind::pipe, {}}; }
  static Stream file(std::string path) { return {Kind::file, std::move(path)}; }
};

struct ChildOptions {
  Environment environment;
  Stream in;
  Stream out;
  Stream err;
  // Descriptor 3, for a peer that reports there (Xvfb -displayfd 3, dbus-daemon --print-address=3).
  Stream report = Stream::inherit();
  // A process group of its own, out of reach of the terminal's Ctrl+C.
  bool ownGroup = false;
  // Signals reach the whole group, and what is left of it is killed once the leader is reaped
  // (a browser's helpers). Implies ownGroup.
  bool wholeGroup = false;
  // How long stop() waits after SIGTERM before SIGKILL.
  std::chrono::milliseconds grace = std::chrono::seconds(30);
};

class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, ChildOptions options = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // What the child wrote to standard error, when that goes to a file.
  std::string errors() const;
  // The exit status once reaped (-1 for a death by signal).
  std::optional<int> status() const { return status_; }

  // Writes one line to standard input (a pipe).
  void send(const std::string& line);
  // The next line on descriptor `fd` (1, 2 or 3, each a pipe). `idle` runs between short waits:
  // a harness whose own event loop must keep serving (the child may call back into it) passes it.
  std::string readLine(std::chrono::milliseconds deadline,
                       const std::function<void()>& idle = nullptr, int fd = 1);
  // The parent's end of the pipe on descriptor `fd` (0 to 3), -1 when there is none.
  int pipeEnd(int fd) const { return pipes_[static_cast<std::size_t>(fd)]; }
  void closePipe(int fd);

  void signal(int number) const;
  // The exit status once the process has ended within the deadline (reaped then); nothing while
  // it still runs.
  std::optional<int> wait(std::chrono::milliseconds deadline);
  bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }
  // Lets the process end by itself within `grace` (after a "quit" of its own protocol), then
  // kills it; reaped either way.
  std::optional<int> waitOrKill(std::chrono::milliseconds grace);
  // SIGTERM (and SIGCONT for one that was stopped), SIGKILL after `grace`; reaped.
  std::optional<int> stop(std::chrono::milliseconds grace);
  std::optional<int> stop() { return stop(grace_); }
  // SIGKILL at once, as a crash would end it; reaped.
  std::optional<int> kill() { return waitOrKill(std::chrono::milliseconds(0)); }

 private:
  void closeAll();

  pid_t pid_ = -1;
  bool wholeGroup_ = false;
  std::chrono::milliseconds grace_{0};
  std::string errorFile_;
  std::optional<int> status_;
  std::array<int, 4> pipes_{-1, -1, -1, -1};
  std::array<std::string, 4> buffers_;
};

// A child the harness talks to line by line: standard input and output are pipes, standard error
// goes to `errorFile`.
ChildOptions lineOptions(Environment environment, const std::string& errorFile,
                         bool ownGroup = false);

}  // namespace perivane::testing
