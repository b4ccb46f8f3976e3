#include <exception>

#include "claude/claude_desktop.hpp"
#include "engine/guard_model.hpp"
#include "engine/real_connectors.hpp"

namespace perivane::engine {

bool GuardModel::trusted() const {
  return connectors_.trusted();
}

void GuardModel::requestPermission() {
  // Not gated by `busy`: the request changes no engine state, and the serial worker runs it
  // after any cycle already queued.
  worker_.enqueue([this] {
    try {
      guarded([&] { connectors_.requestPermission(); });
    } catch (const std::exception&) {
      // The permission card stays up, which says all there is to say.
    } catch (const HopCancelled&) {
    }
    postToMain([this] {
      // Still not trusted after asking: the panel says what is missing.
      permissionRefused_ = !connectors_.trusted();
      changed();
    });
  });
}

void RealConnectors::requestPermission() {
  claude::ClaudeDesktop::requestPermission(accessibility_);
  readTrust();
}

}  // namespace perivane::engine
