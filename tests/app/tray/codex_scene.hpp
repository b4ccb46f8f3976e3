#pragma once

// Codex as the program finds it in its home: the scripted `codex` tool in ~/.local/bin, giving
// a chosen usage, and the desktop simulator serving the IPC socket and the state database in the
// Codex home, with a chosen list of conversations.

#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "app/tray/tray_support.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/codex_peer.hpp"

namespace perivane::testing {

class CodexScene {
 public:
  CodexScene(const AppHome& home, double used, const json& conversations)
      : peer_(home), reset_(std::floor(static_cast<double>(std::time(nullptr))) + 3600) {
    peer_.tool().answer(used, reset_);
    peer_.desktop().command({{"cmd", "add"}, {"conversations", conversations}});
  }
  // What the program's environment needs on top of its home's.
  Environment environment() const { return peer_.environment(); }
  double reset() const { return reset_; }
  CodexDesktopSim& sim() { return peer_.desktop(); }

 private:
  CodexPeer peer_;
  double reset_ = 0;
};

// A state file with Codex control on at the default threshold (20 % left) and no tiers.
inline json codexControlOn(bool notifications = true) {
  json state{{"codex",
              {{"enabled", true},
               {"stopRemaining", 20},
               {"switchModels", false},
               {"rules", json::array()}}},
             {"selected", json::array()},
             {"pending", json::object()}};
  if (!notifications) state["notifications"] = false;
  return state;
}

inline json runningConversations() {
  return {{{"id", "a"}, {"title", "문서 정리"}, {"running", true}},
          {{"id", "b"}, {"title", "테스트 보강"}, {"running", true}},
          {{"id", "c"}, {"title", "쉬는 작업"}}};
}

// `perivane --status` in the program's home: its exit status, one line of output and errors.
inline ProcessResult status(const AppHome& home) {
  return runProcess({kPerivane, "--status"}, home.environment(), kDeadline);
}

// The status once `ready` holds for it (nothing when it never does within the deadline).
inline std::optional<json> statusWhen(const AppHome& home,
                                      const std::function<bool(const json&)>& ready) {
  std::optional<json> found;
  waitUntil(
      [&] {
        const ProcessResult result = status(home);
        if (result.exitCode != 0) return false;
        const json parsed = json::parse(result.out);
        if (!ready(parsed)) return false;
        found = parsed;
        return true;
      },
      kDeadline);
  return found;
}

}  // namespace perivane::testing
