#include "codex/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/child_environment.hpp"
#include "core/child_registry.hpp"

namespace perivane::codex {
namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends close on exec; the child gets its own copies through dup2 in the spawn actions.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeQuietly(read);
    closeQuietly(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end this process. The
// signal is blocked in this thread around the write and, when the write raised it, taken off
// again, so the write just reports EPIPE; a SIGPIPE pending from elsewhere is left alone.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly;
  sigset_t previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !alreadyPending) {
    const timespec zero{};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// True once the process has ended; it stays unreaped (a zombie) until waitpid.
bool exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // not ours to wait for any more
  }
  return info.si_pid == pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds grace)
    : grace_(grace) {
  Pipe input;
  Pipe output;

  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) fail(error, "posix_spawn");
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    fail(error, "posix_spawn");
  }
  // The tool starts with default signal handling and an empty mask, whatever this thread had.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  int error = posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  if (!error) {
    error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!error) error = posix_spawnattr_setpgroup(&attributes, 0);
  if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!error) {
    error = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  std::vector<std::string> argvStorage;
  argvStorage.reserve(arguments.size() + 1);
  argvStorage.push_back(path);
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argvStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (!error) {
    error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), childEnvironment());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error) fail(error, "posix_spawn");

  pid_ = pid;
  registerChildGroup(pid_);
  input_ = input.write;
  output_ = output.read;
  input.write = -1;
  output.read = -1;
  // The remaining ends belong to the child now; closing ours lets end-of-output and a gone
  // reader show. Both of ours are non-blocking so that every wait goes through poll.
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  finish();
}

bool ChildProcess::write(std::string_view bytes, TimePoint deadline) {
  while (!bytes.empty()) {
    const ssize_t written = writeWithoutSigpipe(input_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) fail(errno, "write");
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{input_, POLLOUT, 0};
    ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 500)));
  }
  return true;
}

void ChildProcess::finish() noexcept {
  closeQuietly(input_);
  if (pid_ > 0 && !exited(pid_)) ::kill(-pid_, SIGTERM);
  closeQuietly(output_);
  if (pid_ <= 0) return;

  const auto deadline = std::chrono::steady_clock::now() + grace_;
  auto pause = std::chrono::microseconds(100);
  while (!exited(pid_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  // The tool is not reaped yet, so its id still names its group: whatever it started goes
  // too, and the kill cannot reach an unrelated process that got the id afterwards.
  ::kill(-pid_, SIGKILL);
  // Out of the registry while the id still names this group: once reaped it may name another.
  unregisterChildGroup(pid_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace perivane::codex
