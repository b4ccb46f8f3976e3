#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace perivane::app {

// SIGTERM (logout, a service manager), SIGINT (Ctrl-C) and SIGHUP (a closed terminal) end the
// program within a deadline in every state, also while its main thread waits on a bus. The
// handlers only write the signal's number to a pipe; a thread of this object's own reads it,
// asks the main thread to end as "종료" does, and gives it `deadline` to do so. Past that, or at
// once when nobody can be asked (the event loop does not run yet), it calls `lastResort`, which
// must end the process. One per process.
class Termination {
 public:
  // Called on the watching thread; must not wait for the main thread.
  using Ask = std::function<void(int signal)>;

  Termination(std::chrono::milliseconds deadline, std::function<void()> lastResort);
  // Puts the default handlers back and stops the thread.
  ~Termination();
  Termination(const Termination&) = delete;
  Termination& operator=(const Termination&) = delete;

  // Whom a signal asks to end; nobody when empty.
  void setAsk(Ask ask);
  // The program ends by its own choice ("종료"): the same deadline starts, without asking.
  void request();

 private:
  void watch();

  int readEnd_ = -1;
  int stopEvent_ = -1;
  std::chrono::milliseconds deadline_;
  std::function<void()> lastResort_;
  std::mutex mutex_;
  Ask ask_;
  std::thread thread_;
};

}  // namespace perivane::app
