#include "engine/hops.hpp"

#include <chrono>
#include <exception>

namespace perivane::engine {

struct Hops::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

struct Hops::Call {
  enum class Stage { queued, running, done, abandoned };
  std::function<void()> step;
  Stage stage = Stage::queued;
  std::exception_ptr error;
};

Hops::Hops(MainThread& main, double deadlineSeconds)
    : main_(main), deadlineSeconds_(deadlineSeconds), gate_(std::make_shared<Gate>()) {}

void Hops::close() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->closed = true;
  }
  gate_->changed.notify_all();
}

void Hops::runStep(std::function<void()> step) {
  auto call = std::make_shared<Call>();
  call->step = std::move(step);
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->closed) throw HopCancelled{};
  }
  // The posted step owns the gate and the call, never the engine: when it is run after the
  // worker gave up on it, it finds the call abandoned and touches nothing else.
  main_.post([gate = gate_, call] {
    {
      std::lock_guard lock(gate->mutex);
      if (call->stage != Call::Stage::queued || gate->closed) return;
      call->stage = Call::Stage::running;
    }
    try {
      call->step();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(gate->mutex);
      call->stage = Call::Stage::done;
    }
    gate->changed.notify_all();
  });

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds_);
  std::unique_lock lock(gate_->mutex);
  for (;;) {
    if (call->stage == Call::Stage::done) break;
    // A step that has started on the main thread always finishes there; only a step that is
    // still queued may be given up.
    if (call->stage == Call::Stage::queued &&
        (gate_->closed || std::chrono::steady_clock::now() >= deadline)) {
      call->stage = Call::Stage::abandoned;
      throw HopCancelled{};
    }
    if (call->stage == Call::Stage::running) {
      gate_->changed.wait(lock);
    } else {
      gate_->changed.wait_until(lock, deadline);
    }
  }
  lock.unlock();
  if (call->error) std::rethrow_exception(call->error);
}

}  // namespace perivane::engine
