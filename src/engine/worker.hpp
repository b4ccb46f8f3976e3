#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace perivane::engine {

// The engine's one worker thread: runs jobs one at a time in the order queued.
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void enqueue(std::function<void()> job);
  // Drops the jobs not yet started, lets the running one finish and joins the thread.
  void stop();
  // As stop(), waiting at most `seconds` for the running job. False when it has not finished:
  // the thread is then still running and the owner must not go away (the program ends instead).
  bool stop(double seconds);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable ended_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace perivane::engine
