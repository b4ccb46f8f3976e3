#pragma once

#include <optional>
#include <vector>

#include "core/job.hpp"
#include "core/model_rule.hpp"

namespace perivane {

// The operations through which the engine acts on one application. A connection is made for one
// provider's turn of one refresh and used only on the engine's worker. Every operation may throw.
class TaskConnection {
 public:
  virtual ~TaskConnection() = default;
  // Every task the application shows now, running or idle.
  virtual std::vector<Job> scan() = 0;
  // The task as it stood when stopped, or nothing when there was nothing to stop.
  virtual std::optional<Job> stop(const Job& job) = 0;
  // Returning normally means the continuation prompt was sent.
  virtual void resume(const Job& job) = 0;
  // True when something on the task was changed.
  virtual bool setModel(const Job& job, const ModelRule& rule) = 0;
};

}  // namespace perivane
