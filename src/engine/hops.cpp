#include "engine/hops.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <semaphore>

namespace perivane::engine {

// The main thread's side of a hop takes no lock: it claims the call, runs it, marks it done and
// signals a semaphore, so it never waits for the worker to be scheduled.
struct Hops::Call {
  enum Stage { queued, running, done, abandoned };
  std::atomic<int> stage{queued};
  std::function<void()> step;
  std::exception_ptr error;
  std::counting_semaphore<> signal{0};
};

// Only the worker and close() take the mutex.
struct Hops::Gate {
  std::mutex mutex;
  std::atomic<bool> closed{false};
  std::shared_ptr<Call> current;
};

Hops::Hops(MainThread& main, double deadlineSeconds)
    : main_(main), deadlineSeconds_(deadlineSeconds), gate_(std::make_shared<Gate>()) {}

void Hops::close() {
  std::lock_guard lock(gate_->mutex);
  gate_->closed = true;
  if (gate_->current) gate_->current->signal.release();
}

void Hops::runStep(std::function<void()> step) {
  auto call = std::make_shared<Call>();
  call->step = std::move(step);
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->closed) throw HopCancelled{};
    gate_->current = call;
  }
  struct Forget {
    Gate& gate;
    ~Forget() {
      std::lock_guard lock(gate.mutex);
      gate.current.reset();
    }
  } forget{*gate_};

  // The posted step owns the gate and the call, never the engine: when it is run after the
  // worker gave up on it, it finds the call abandoned and touches nothing else.
  main_.post([gate = gate_, call] {
    if (gate->closed) return;
    int expected = Call::queued;
    if (!call->stage.compare_exchange_strong(expected, Call::running)) return;
    try {
      call->step();
    } catch (...) {
      call->error = std::current_exception();
    }
    call->stage = Call::done;
    call->signal.release();
  });

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(deadlineSeconds_));
  for (;;) {
    call->signal.try_acquire_until(deadline);
    if (call->stage == Call::done) break;
    if (!gate_->closed && std::chrono::steady_clock::now() < deadline) continue;
    // Closed or out of time: a step still queued is given up; one that has started on the main
    // thread always finishes there, and is waited for.
    int expected = Call::queued;
    if (call->stage.compare_exchange_strong(expected, Call::abandoned)) throw HopCancelled{};
    call->signal.acquire();
  }
  if (call->error) std::rethrow_exception(call->error);
}

}  // namespace perivane::engine
