/*
 * Pairs the scripted tool with a desktop simulator that can be replaced.
 */
#include "testkit/peers/codex_peer.hpp"

namespace perivane::testing {

CodexPeer::CodexPeer(const ProgramHome& home, bool startNow, bool ownGroup)
    : codexHome_(home.codexHome()), ownGroup_(ownGroup), tool_(home.home(), home.root()) {
  if (startNow) startDesktop();
}

CodexDesktopSim& CodexPeer::startDesktop() {
  // The old simulator must end first, since the new one uses the same socket path.
  desktop_.reset();
  desktop_ = std::make_unique<CodexDesktopSim>(codexHome_, std::string(), ownGroup_);
  return *desktop_;
}

}  // namespace perivane::testing
