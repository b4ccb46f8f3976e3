#include "app/termination.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace perivane::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// What request() writes: no signal's number.
constexpr unsigned char kOwnRequest = 0;
volatile sig_atomic_t writeEnd = -1;

void onSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe already holds a request to end; dropping this one loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
  errno = saved;
}

void setHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

Termination::Termination(std::chrono::milliseconds deadline, std::function<void()> lastResort)
    : deadline_(deadline), lastResort_(std::move(lastResort)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  readEnd_ = fds[0];
  writeEnd = fds[1];
  thread_ = std::thread([this] { watch(); });
  ::pthread_setname_np(thread_.native_handle(), "perivane.signal");
  setHandlers(onSignal);
}

Termination::~Termination() {
  setHandlers(SIG_DFL);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  thread_.join();
  ::close(writeEnd);
  writeEnd = -1;
  ::close(readEnd_);
  ::close(stopEvent_);
}

void Termination::setAsk(Ask ask) {
  std::lock_guard lock(mutex_);
  ask_ = std::move(ask);
}

void Termination::request() {
  const unsigned char byte = kOwnRequest;
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
}

void Termination::watch() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> endBy;
  for (;;) {
    int timeout = -1;
    if (endBy) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*endBy - Clock::now());
      if (left.count() <= 0) {
        lastResort_();
        ::_exit(1);  // lastResort ends the process; this is only its backstop
      }
      timeout = static_cast<int>(left.count());
    }
    pollfd ready[] = {{readEnd_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    if (::poll(ready, 2, timeout) < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    if (ready[0].revents == 0) continue;
    unsigned char byte = 0;
    std::optional<int> signal;
    while (::read(readEnd_, &byte, 1) == 1) signal = byte;
    if (!signal || endBy) continue;  // the end is under way already
    endBy = Clock::now() + deadline_;
    if (*signal == kOwnRequest) continue;
    std::lock_guard lock(mutex_);
    if (ask_) {
      ask_(*signal);
    } else {
      lastResort_();
      ::_exit(1);
    }
  }
}

}  // namespace perivane::app
