/*
 * Accepts connections on a background thread and leaves them unanswered, so a client's timeouts
 * can be tested. The thread sleeps in poll on two descriptors, the listening socket and an eventfd
 * that the destructor uses to end it.
 */
#include "testkit/desktop/frozen_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace perivane::testing {

FrozenBus::FrozenBus() : path_(folder_ / "frozen_bus_socket") {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("frozen bus: cannot listen at " + path_);
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { take(); });
}

FrozenBus::~FrozenBus() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
  // The thread must have ended before taken_ is walked, because that vector has no lock.
  thread_.join();
  for (const int fd : taken_) ::close(fd);
  ::close(listener_);
  ::close(stop_);
}

void FrozenBus::take() {
  for (;;) {
    pollfd ready[] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) continue;
    if (ready[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor stays open on purpose: closing it would show the client a hang-up instead of
    // silence.
    taken_.push_back(fd);
    ++count_;
  }
}

}  // namespace perivane::testing
