/*
 * Starts a process with posix_spawnp, connects its descriptors 0 to 3 and sees it to its end. The
 * constructor turns each Stream into a file action and keeps the parent's pipe ends in pipes_,
 * which send() and readLine() use. Every way of ending goes through wait(), which reaps the
 * process, sets pid_ to -1 and stores status_; after that signal() does nothing and the waiting
 * methods return the stored status. A move hands process and pipes over, so one object at a time
 * is responsible for them.
 */
#include "testkit/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include "testkit/base/files.hpp"

extern char** environ;

namespace perivane::testing {
namespace {

// This process's environment with `changes` laid over it.
std::vector<std::string> environmentFor(const Environment& changes) {
  // Keyed by name, so a changed variable replaces the inherited one instead of appearing twice.
  Environment merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Only the first '=' separates: "A=b=c" is the name "A" with the value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value == kUnset) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into the strings' own buffers, so `strings` must outlive it and stay
// unchanged. The null at the end marks the end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, ChildOptions options)
    : wholeGroup_(options.wholeGroup),
      grace_(options.grace),
      errorFile_(options.err.kind == Stream::Kind::file ? options.err.path : std::string()) {
  // posix_spawnp takes pointers to writable characters, hence copies of the constant arguments.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentFor(options.environment);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);

  // The index is the descriptor's number in the child.
  const Stream* streams[4] = {&options.in, &options.out, &options.err, &options.report};
  std::array<int, 4> childEnds{-1, -1, -1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 4; ++fd) {
    const Stream& stream = *streams[fd];
    switch (stream.kind) {
      case Stream::Kind::inherit:
        break;
      case Stream::Kind::null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
        break;
      case Stream::Kind::file:
        posix_spawn_file_actions_addopen(&actions, fd, stream.path.c_str(),
                                         fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND, 0600);
        break;
      case Stream::Kind::pipe: {
        int ends[2];
        // Close-on-exec keeps both ends out of this child and of those started later; the copy
        // that dup2 makes on `fd` does not carry the flag and stays open. A stray copy of a write
        // end in another process would hide the end of the output.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const bool childReads = fd == 0;
        childEnds[static_cast<std::size_t>(fd)] = childReads ? ends[0] : ends[1];
        pipes_[static_cast<std::size_t>(fd)] = childReads ? ends[1] : ends[0];
        posix_spawn_file_actions_adddup2(&actions, childEnds[static_cast<std::size_t>(fd)], fd);
        break;
      }
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownGroup || options.wholeGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is what
    // lets signal() address the group as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int spawned =
      ::posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent held a write end itself, reading that pipe would not report its end after the
  // child has gone.
  for (const int end : childEnds) {
    if (end >= 0) ::close(end);
  }
  if (spawned != 0) {
    // The destructor does not run for a constructor that throws, so the parent's pipe ends are
    // closed here.
    pid_ = -1;
    closeAll();
    throw std::runtime_error("cannot start " + argv.at(0));
  }
}

// The source is left with no pid and no pipes, so its destructor ends nothing and closes nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      wholeGroup_(other.wholeGroup_),
      grace_(other.grace_),
      errorFile_(std::move(other.errorFile_)),
      status_(other.status_),
      pipes_(std::exchange(other.pipes_, {-1, -1, -1, -1})),
      buffers_(std::move(other.buffers_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended and reaped before its pid is overwritten; this can take up
    // to the grace period.
    stop();
    closeAll();
    pid_ = std::exchange(other.pid_, -1);
    wholeGroup_ = other.wholeGroup_;
    grace_ = other.grace_;
    errorFile_ = std::move(other.errorFile_);
    status_ = other.status_;
    pipes_ = std::exchange(other.pipes_, {-1, -1, -1, -1});
    buffers_ = std::move(other.buffers_);
  }
  return *this;
}

Child::~Child() {
  // The pipes stay open until the process is gone, so it does not meet a closed one while shutting
  // down.
  stop();
  closeAll();
}

void Child::closeAll() {
  for (int fd = 0; fd < 4; ++fd) closePipe(fd);
}

void Child::closePipe(int fd) {
  int& end = pipes_[static_cast<std::size_t>(fd)];
  if (end >= 0) ::close(end);
  // Makes a second call do nothing; the number may by then belong to another open file.
  end = -1;
}

void Child::send(const std::string& line) {
  const std::string text = line + "\n";
  // A partial write is a failure too, as the rest of the line would be missing.
  if (pipes_[0] < 0 ||
      ::write(pipes_[0], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("child does not read its input");
  }
}

std::string Child::readLine(std::chrono::milliseconds deadline, const std::function<void()>& idle,
                            int fd) {
  // Lines may arrive several at a time; keep what follows the first.
  std::string& buffer = buffers_[static_cast<std::size_t>(fd)];
  const int from = pipes_[static_cast<std::size_t>(fd)];
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The buffer is checked before the clock, so a line that has already arrived is returned even
  // when no time is left.
  while (buffer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("child did not answer in time");
    if (idle) idle();
    pollfd p{from, POLLIN, 0};
    // With `idle` a wait lasts at most 10 ms, so that it soon runs again; with 4 ms left, the wait
    // is 4 ms. Without it, one wait covers all the time left.
    const int wait =
        idle ? std::min<int>(10, static_cast<int>(left.count())) : static_cast<int>(left.count());
    if (::poll(&p, 1, wait) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("child closed its output");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // From "one\ntwo" the call returns "one" and leaves "two" for the next call to complete.
  const std::size_t endOfLine = buffer.find('\n');
  std::string line = buffer.substr(0, endOfLine);
  buffer.erase(0, endOfLine + 1);
  return line;
}

void Child::signal(int number) const {
  // The check matters: kill() with -1 would signal every process this user may reach.
  if (pid_ > 0) ::kill(wholeGroup_ ? -pid_ : pid_, number);
}

std::optional<int> Child::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    // Tried before the clock is looked at, so a deadline of 0 is a single check, as running() uses
    // it.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // An exit with 3 gives 3; a death by SIGKILL gives -1.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (done < 0 && errno == ECHILD) {  // reaped elsewhere
      pid_ = -1;
      status_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> Child::waitOrKill(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  // wait() clears pid_ when it reaps, but the group still has to be addressed below.
  const pid_t pid = pid_;
  if (!wait(grace)) {
    signal(SIGKILL);
    while (!wait(std::chrono::seconds(60))) signal(SIGKILL);
  }
  if (wholeGroup_) ::kill(-pid, SIGKILL);  // stragglers of the group (browser helpers)
  return status_;
}

std::optional<int> Child::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  signal(SIGTERM);
  // A stopped process does not act on SIGTERM until it is continued; sent in this order, the
  // signal is already pending when it wakes.
  signal(SIGCONT);
  return waitOrKill(grace);
}

std::string Child::errors() const {
  return errorFile_.empty() ? std::string() : readFile(errorFile_);
}

ChildOptions lineOptions(Environment environment, const std::string& errorFile, bool ownGroup) {
  ChildOptions options;
  options.environment = std::move(environment);
  options.in = Stream::pipe();
  options.out = Stream::pipe();
  options.err = Stream::file(errorFile);
  options.ownGroup = ownGroup;
  return options;
}

}  // namespace perivane::testing
