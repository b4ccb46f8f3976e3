#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/pending_job.hpp"

namespace perivane::engine {

// What lets an action on a task (an interrupt, a resume, a model change) go out, until the program
// starts to end. A record is stored "attempting" before its action; should the end come in
// between, the action is never sent, and the main thread learns which record to put back as it was.
class ActionGate {
 public:
  // A record stored for an action not sent yet, and the record as it was before.
  struct Intent {
    std::string key;
    std::optional<PendingJob> previous;
  };

  // Main thread, in the step that stores the "attempting" record.
  void expect(Intent intent);
  // Main thread: the record was put back by the cycle itself (its save failed).
  void drop(const std::string& key);
  // Worker, right before the action: false once the gate is closed. A true answer counts the
  // expected action as sent, whatever comes of it.
  bool enter();
  // Main thread, when the program starts to end: no action goes out from now on. Gives the
  // intent whose action was never sent, if any.
  std::optional<Intent> close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::optional<Intent> intent_;
};

}  // namespace perivane::engine
