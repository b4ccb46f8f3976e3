#pragma once

// Codex as the program finds it in a home: the scripted `codex` tool in ~/.local/bin and the
// desktop simulator serving the IPC socket and the state database of the Codex home.

#include <memory>
#include <string>

#include "testkit/home/program_home.hpp"
#include "testkit/peers/codex_desktop_sim.hpp"
#include "testkit/peers/codex_tool.hpp"

namespace perivane::testing {

class CodexPeer {
 public:
  // The tool's script and record live in the home's root. The simulator starts at once unless
  // told to wait for startDesktop(); `ownGroup` keeps it out of reach of the terminal's Ctrl+C.
  explicit CodexPeer(const ProgramHome& home, bool startNow = true, bool ownGroup = false);

  CodexTool& tool() { return tool_; }
  CodexDesktopSim& desktop() { return *desktop_; }
  bool desktopStarted() const { return desktop_ != nullptr; }
  // Starts the simulator again (after a kill), with no conversations.
  CodexDesktopSim& startDesktop();
  void stopDesktop() { desktop_.reset(); }
  // What the program's environment needs on top of its home's.
  Environment environment() const { return tool_.environment(); }

 private:
  std::string codexHome_;
  bool ownGroup_;
  CodexTool tool_;
  std::unique_ptr<CodexDesktopSim> desktop_;
};

}  // namespace perivane::testing
