/*
 * Runs a program until its output ends or the deadline passes, gathering standard output and error
 * apart, then reaps it. One poll loop drains both pipes: reading one to its end first could block
 * a child that has filled the other.
 */
#include "testkit/process/run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace perivane::testing {

ProcessResult runProcess(const std::vector<std::string>& arguments, const Environment& environment,
                         std::chrono::milliseconds deadline) {
  ChildOptions options;
  options.environment = environment;
  options.out = Stream::pipe();
  options.err = Stream::pipe();
  Child child(arguments, options);

  ProcessResult result;
  const auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{child.pipeEnd(1), POLLIN, 0}, {child.pipeEnd(2), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      // Killed here because waitOrKill() below would otherwise give the process up to an hour.
      child.signal(SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up without data included; the read then gives 0 and
      // marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[16384];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        child.closePipe(i + 1);
        // poll() ignores a negative descriptor, so the loop goes on with the other pipe alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Its output has ended; the process itself ends with it (or was killed).
  const auto status = child.waitOrKill(std::chrono::hours(1));
  if (!result.timedOut) result.exitCode = status.value_or(-1);
  return result;
}

}  // namespace perivane::testing
