#include "engine/action_gate.hpp"

#include <utility>

namespace perivane::engine {

void ActionGate::expect(Intent intent) {
  std::lock_guard lock(mutex_);
  intent_ = std::move(intent);
}

void ActionGate::drop(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (intent_ && intent_->key == key) intent_.reset();
}

bool ActionGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  intent_.reset();
  return true;
}

std::optional<ActionGate::Intent> ActionGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return std::exchange(intent_, std::nullopt);
}

bool ActionGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace perivane::engine
