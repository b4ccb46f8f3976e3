#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/main_thread.hpp"

namespace perivane::engine {

// Thrown on the worker when a step it handed to the main thread will never run: the engine is
// being destroyed, or the main thread did not take the step before the deadline. It is not a
// std::exception on purpose, so that no failure handler of a cycle mistakes it for a connector
// failure and tries to report it through another hop.
struct HopCancelled {};

// Synchronous hops from the worker to the main thread. The worker waits until the main thread
// has run the step (its exception travels back), with a deadline; closing the gate cancels
// every waiting and every later hop. A step either runs whole or not at all.
class Hops {
 public:
  Hops(MainThread& main, double deadlineSeconds);

  // Worker side. Returns the step's result or rethrows its exception; throws HopCancelled.
  template <class Step>
  auto run(Step&& step) -> std::invoke_result_t<Step&> {
    using Result = std::invoke_result_t<Step&>;
    if constexpr (std::is_void_v<Result>) {
      runStep([&] { step(); });
    } else {
      std::optional<Result> result;
      runStep([&] { result.emplace(step()); });
      return std::move(*result);
    }
  }

  // Main side, when the engine goes away: wakes every waiting worker with HopCancelled.
  void close();

 private:
  struct Gate;
  struct Call;
  void runStep(std::function<void()> step);

  MainThread& main_;
  double deadlineSeconds_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace perivane::engine
