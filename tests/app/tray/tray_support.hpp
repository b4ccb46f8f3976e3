#pragma once

// The tray application driven from outside, as a desktop would: a private X server and session
// bus, the fake desktop (tray watcher and notification daemon) on that bus, the real program in
// a home of its own (no Codex, no Claude: its readings just fail), and its window seen through
// the X server.

#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/base/test_support.hpp"
#include "testkit/desktop/desktop_session.hpp"
#include "testkit/home/program_home.hpp"
#include "testkit/peers/fake_desktop.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/run.hpp"

namespace perivane::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kPerivane = PERIVANE_BINARY;
inline const std::string kProbe = std::string(PERIVANE_TOOLS_DIR) + "/x11-probe";
inline constexpr const char* kToolTip = "Perivane · ChatGPT + Claude · 5시간 한도";
inline constexpr const char* kNoTrayNotice =
    "트레이를 찾지 못했습니다: 창을 닫으면 최소화됩니다. 트레이가 나타나면 아이콘이 표시됩니다.";
// Generous: the machine is shared, and nothing here is a measurement.
inline constexpr auto kDeadline = 30s;

// The program's home, as the tray tests start it: on the session's X server, with nothing from
// the test's own environment that would make it act unlike a plain launch.
class AppHome : public ProgramHome {
 public:
  Environment environment() const {
    Environment environment = ProgramHome::environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    return environment;
  }
  // Starts the program here; `changes` go on top of the home's environment.
  std::unique_ptr<Child> launch(std::vector<std::string> arguments = {},
                                const Environment& changes = {}) {
    Environment environment = this->environment();
    for (const auto& [name, value] : changes) environment[name] = value;
    arguments.insert(arguments.begin(), kPerivane);
    return std::make_unique<Child>(
        arguments,
        lineOptions(environment, *this / ("perivane-" + std::to_string(launches_++) + ".err")));
  }

 private:
  int launches_ = 0;
};

inline json probe(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kProbe};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProcessResult result = runProcess(argv, {}, kDeadline);
  if (result.exitCode != 0) return json{{"error", result.err + result.out}};
  return json::parse(result.out);
}

// The windows titled "Perivane" of process `pid` (0: of any process).
inline std::vector<unsigned long> windowsOf(pid_t pid) {
  return probe({"find", "Perivane", std::to_string(pid)})["windows"];
}

// The program's window, once it has one that is shown.
inline std::optional<unsigned long> shownWindowOf(pid_t pid) {
  std::optional<unsigned long> found;
  waitUntil(
      [&] {
        for (const unsigned long window : windowsOf(pid)) {
          if (probe({"state", std::to_string(window)})["mapped"] == true) {
            found = window;
            return true;
          }
        }
        return false;
      },
      kDeadline);
  return found;
}

// Every window titled "Perivane" on the display and its state, for a failure's message.
inline std::string describeWindows() {
  const json found = probe({"find", "Perivane", "0"});
  std::string text = found.dump();
  for (const json& window : found.value("windows", json::array())) {
    text += ' ';
    text += probe({"state", std::to_string(window.get<unsigned long>())}).dump();
  }
  return text;
}

inline json windowState(unsigned long window) {
  return probe({"state", std::to_string(window)});
}

inline bool waitForMapped(unsigned long window, bool mapped) {
  return waitUntil([&] { return windowState(window)["mapped"] == mapped; }, kDeadline);
}

// What the window did when asked to close, as a window manager would ask.
inline std::string closeWindow(unsigned long window) {
  return probe({"close", std::to_string(window), "10000"})["result"];
}

inline bool stderrHas(Child& process, const std::string& text) {
  return waitUntil([&] { return process.errors().find(text) != std::string::npos; }, kDeadline);
}

// A desktop without bus activation (nothing but the programs a test starts answers on the bus)
// and a fake desktop on it.
struct TraySession {
  explicit TraySession(std::vector<std::string> desktopOptions = {},
                       std::string screen = "1280x1024x24")
      : session(DesktopSession::Options{true, false, false, std::move(screen)}),
        desktop(home.root(), desktopOptions) {}
  DesktopSession session;
  AppHome home;
  FakeDesktop desktop;
};

}  // namespace perivane::testing
