#include "engine/worker.hpp"

#include <pthread.h>

#include <chrono>

namespace perivane::engine {

Worker::Worker() : thread_([this] { run(); }) {
  // Shown by debuggers and `top -H`; names are limited to 15 characters.
  ::pthread_setname_np(thread_.native_handle(), "perivane.worker");
}

Worker::~Worker() {
  stop();
}

void Worker::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Worker::stop() {
  while (!stop(3600)) {
  }
}

bool Worker::stop(double seconds) {
  std::deque<std::function<void()>> dropped;
  bool finished = false;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    wake_.notify_one();
    finished =
        ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished_; });
  }
  if (finished && thread_.joinable()) thread_.join();
  return finished;
}

void Worker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        finished_ = true;
        ended_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job reports its own failures; nothing may escape and end the process.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace perivane::engine
